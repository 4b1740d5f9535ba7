// Every file call of a small life fails in turn, with each error, once or for good; and every
// request for budgeted memory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "foundation/time.h"
#include "support/fault_sweep.h"
#include "support/footage.h"
#include "support/recorder.h"

namespace fv::test {
namespace {

constexpr int kShards = 4;

struct CallName {
  FileCall call;
  const char* name;
};
// Every kind of file call that a life makes. A life syncs no file and copies none: the server alias
// file and the copies of locked dats, which do, have tests of their own that fail those calls.
constexpr CallName kCalls[] = {
    {FileCall::kOpen, "Open"},           {FileCall::kRead, "Read"},
    {FileCall::kWrite, "Write"},         {FileCall::kWritePieces, "WritePieces"},
    {FileCall::kAllocate, "Allocate"},   {FileCall::kErase, "Erase"},
    {FileCall::kRename, "Rename"},       {FileCall::kDelete, "Delete"},
    {FileCall::kList, "List"},           {FileCall::kStat, "Stat"},
    {FileCall::kDiskSpace, "DiskSpace"}, {FileCall::kLock, "Lock"},
    {FileCall::kClose, "Close"},
};

struct ErrorName {
  SystemError error;
  const char* name;
};
constexpr ErrorName kErrors[] = {
    {SystemError::kDeviceFailure, "DeviceFails"},
    {SystemError::kDiskFull, "DiskIsFull"},
    {SystemError::kOutOfResources, "DescriptorsRunOut"},
    {SystemError::kAccessDenied, "AccessIsDenied"},
};

void PrintTo(const CallName& call, std::ostream* out) { *out << call.name; }
void PrintTo(const ErrorName& error, std::ostream* out) { *out << error.name; }

using FileFault = std::tuple<CallName, ErrorName, bool /*forGood*/>;

// One kind of file call fails in turn at each of its steps, once or from then on.
class FileCallSweepTest : public testing::TestWithParam<FileFault> {};

TEST_P(FileCallSweepTest, KeepsThePromise) {
  const auto [call, error, forGood] = GetParam();
  const auto arm = [&](FakePlatform& platform, const std::string& root, int skip) {
    platform.Inject({.call = call.call,
                     .pathContains = root,
                     .error = error.error,
                     .skip = skip,
                     .times = forGood ? Fault::kForever : 1});
  };
  SweepFailures({.arm = arm}, 0, 1);
}

std::string NameOf(const testing::TestParamInfo<FileFault>& info) {
  const auto& [call, error, forGood] = info.param;
  return std::string(call.name) + "_" + error.name + (forGood ? "_ForGood" : "_Once");
}

INSTANTIATE_TEST_SUITE_P(Faults, FileCallSweepTest,
                         testing::Combine(testing::ValuesIn(kCalls), testing::ValuesIn(kErrors),
                                          testing::Bool()),
                         NameOf);

// Takes every kShards-th step, from its parameter on.
class MemorySweepTest : public testing::TestWithParam<int> {
 protected:
  void SweepMemory(int times) {
    const auto arm = [=](FakePlatform& platform, const std::string&, int skip) {
      platform.RefuseMemory(skip, times);
    };
    SweepFailures({.arm = arm}, GetParam(), kShards);
  }
};

TEST_P(MemorySweepTest, MemoryIsRefusedOnce) { SweepMemory(1); }

TEST_P(MemorySweepTest, MemoryIsRefusedForGood) { SweepMemory(Fault::kForever); }

INSTANTIATE_TEST_SUITE_P(Shard, MemorySweepTest, testing::Range(0, kShards));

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
