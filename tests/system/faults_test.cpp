// Every file call of a small life fails in turn, and every request for budgeted memory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/time.h"
#include "support/fault_sweep.h"
#include "support/footage.h"
#include "support/recorder.h"

namespace fv::test {
namespace {

constexpr int kShards = 4;

// Takes every kShards-th step, from its parameter on.
class FaultSweepTest : public testing::TestWithParam<int> {
 protected:
  void SweepFileCalls(Fault fault) {
    const auto arm = [&](FakePlatform& platform, const std::string& root, int skip) {
      fault.pathContains = root;
      fault.skip = skip;
      platform.Inject(fault);
    };
    SweepFailures({.arm = arm, .mayCostADat = fault.error == SystemError::kDeviceFailure},
                  GetParam(), kShards);
  }

  void SweepMemory(int times) {
    const auto arm = [=](FakePlatform& platform, const std::string&, int skip) {
      platform.RefuseMemory(skip, times);
    };
    SweepFailures({.arm = arm}, GetParam(), kShards);
  }
};

TEST_P(FaultSweepTest, OneFileCallFails) { SweepFileCalls({}); }

TEST_P(FaultSweepTest, TheDiskFailsForGood) { SweepFileCalls({.times = Fault::kForever}); }

TEST_P(FaultSweepTest, DescriptorsRunOutForGood) {
  SweepFileCalls(
      {.call = FileCall::kOpen, .error = SystemError::kOutOfResources, .times = Fault::kForever});
}

TEST_P(FaultSweepTest, MemoryIsRefusedOnce) { SweepMemory(1); }

TEST_P(FaultSweepTest, MemoryIsRefusedForGood) { SweepMemory(Fault::kForever); }

INSTANTIATE_TEST_SUITE_P(Shard, FaultSweepTest, testing::Range(0, kShards));

// A section that finds no memory is abandoned with its dat, and a new dat costs the oldest one.
TEST(MemoryLimitTest, FramesThatFillTheBudgetLeaveTheirSectionsRoom) {
  constexpr int kIBlocks = 12;
  constexpr CameraOptions kGreedy{.frameBytes = 60'000, .frameStepMs = 5, .framesPerIBlock = 200};
  Recorder recorder;
  recorder.host.Set("MaxMemoryUsed", 8);
  ASSERT_TRUE(recorder.Start());

  Camera camera(recorder.Library(), Channel(0), kGreedy);
  for (int i = 0; i < kIBlocks; ++i) {
    EXPECT_FALSE(camera.Record(1));
    camera.JumpTo(kFootageStart + (i + 1) * kMsPerSecond);
  }
  EXPECT_TRUE(camera.Close());
  ASSERT_EQ(recorder->StopService(), 1);

  EXPECT_EQ(FileNames(recorder.Root(), ".d").size(), 1U);
  ASSERT_TRUE(recorder.Start());
  EXPECT_THAT(camera.Recorded(), testing::Not(testing::IsEmpty()));
  EXPECT_EQ(Player(recorder.Library(), Channel(0)).PlayForward(), camera.Recorded());
}

}  // namespace
}  // namespace fv::test
