#include "host/resource_setup.h"

#include <gmock/gmock.h>

#include "support/host_fixture.h"

namespace fv::test {
namespace {

class ResourceSetupTest : public ::testing::Test, public HostFixture {};

TEST_F(ResourceSetupTest, SizesFollowTheCapacityParameters) {
  const auto inWholeBlocks = [](size_t bytes) { return (bytes + 65519) / 65520 * 65520; };
  EXPECT_EQ(pools.bufPool->Capacity(), 16U);
  EXPECT_EQ(pools.largeArrayPool->Capacity(), 32U);
  EXPECT_EQ(pools.bufPool->Get()->Capacity(), inWholeBlocks(1577392));
  EXPECT_EQ(pools.largeArrayPool->Get()->Capacity(), inWholeBlocks(393216 * 4));

  parameters.MinDurationInSection = 100;
  parameters.MaxMemoryUsed = 4096;
  BuildPools();
  EXPECT_EQ(pools.bufPool->Get()->Capacity(), inWholeBlocks(16128928));
  EXPECT_EQ(parameters.MaxChunkAllocCount, 65536);
}

TEST_F(ResourceSetupTest, AParameterThatCannotWorkIsNamed) {
  const std::pair<std::string, int32_t> cases[] = {
      {"MaxChannelCount", 0},       {"MaxChannelCount", 1 << 29}, {"MaxBitrate", -1},
      {"MaxBitrate", INT32_MAX},    {"MaxIFrameInterval", 0},     {"MaxIFrameInterval", 16384},
      {"MinDurationInSection", 0},  {"MaxMemoryUsed", 0},         {"MaxMemoryUsed", INT32_MAX},
      {"ReminderBufferSize", 2048}, {"ReminderBufferSize", 0}};
  for (const auto& [name, value] : cases) {
    Parameters changed;
    changed.*std::ranges::find(ParameterTable(), name, &ParameterRow::name)->field = value;
    EXPECT_FALSE(BuildSharedPools(hub, changed, pools)) << name << " = " << value;
    EXPECT_EQ(hub.GetLastError().text, "invalid parameter: \"" + name + "\"");
  }
}

TEST_F(ResourceSetupTest, IdleMemoryIsMeasuredHoldsUpALowerLimitAndCanBeGivenBack) {
  constexpr int64_t kTaken = 4 << 20;
  const FvMemoryFigures before = memory.Measure();
  {
    const auto buffer = pools.reminderBufferPool->Get();
    std::vector<Block> blocks(48);
    for (Block& block : blocks) block = pools.blockAllocator->Alloc();
    EXPECT_EQ(memory.Measure().allocated, kTaken);
    EXPECT_EQ(memory.Describe().allocated, "Alloc: 3.00 + 0.00 + 1.00 = 4.00(MB)");
  }
  EXPECT_EQ(memory.Measure().used, before.used);

  DropRecordingPools(pools);
  parameters.MaxMemoryUsed = 2;
  memory.Compact(-1);
  EXPECT_FALSE(BuildSharedPools(hub, parameters, pools));
  EXPECT_EQ(hub.GetLastError().text, "memory usage exceeds constraint: 2 MB");

  memory.Compact(50);
  EXPECT_EQ(memory.Measure().allocated, 0);
  EXPECT_EQ(memory.Measure().peakAllocated, kTaken);
  EXPECT_TRUE(BuildSharedPools(hub, parameters, pools));
}

}  // namespace
}  // namespace fv::test
