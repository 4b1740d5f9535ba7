// Every file call of a small life fails in turn, with each error, once or for good; and every
// request for budgeted memory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "foundation/time.h"
#include "support/fault_sweep.h"
#include "support/footage.h"
#include "support/host_code.h"
#include "support/recorder.h"

namespace fv::test {
namespace {

constexpr int kShards = 4;

struct CallName {
  FileCall call;
  const char* name;
  int shards = 1;  // for the calls that a life makes often
};
// Every kind of file call that a life makes. A life syncs no file and copies none: the server alias
// file and the copies of locked dats, which do, have tests of their own that fail those calls.
constexpr CallName kCalls[] = {
    {FileCall::kOpen, "Open"},           {FileCall::kRead, "Read", kShards},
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

struct FileFault {
  CallName call;
  ErrorName error;
  bool forGood = false;
  int shard = 0;  // takes every call.shards-th step from this one on
};

void PrintTo(const FileFault& fault, std::ostream* out) {
  *out << fault.call.name << " " << fault.error.name << (fault.forGood ? " for good" : " once")
       << " " << fault.shard;
}

std::vector<FileFault> AllFileFaults() {
  std::vector<FileFault> faults;
  for (const CallName& call : kCalls) {
    for (const ErrorName& error : kErrors) {
      for (const bool forGood : {false, true}) {
        for (int shard = 0; shard < call.shards; ++shard) {
          faults.push_back({call, error, forGood, shard});
        }
      }
    }
  }
  return faults;
}

// One kind of file call fails in turn at each of its steps, once or from then on.
class FileCallSweepTest : public testing::TestWithParam<FileFault> {};

TEST_P(FileCallSweepTest, KeepsThePromise) {
  const FileFault fault = GetParam();
  const auto arm = [&](FakePlatform& platform, const std::string& root, int skip) {
    platform.Inject({.call = fault.call.call,
                     .pathContains = root,
                     .error = fault.error.error,
                     .skip = skip,
                     .times = fault.forGood ? Fault::kForever : 1});
  };
  SweepFailures({.arm = arm}, fault.shard, fault.call.shards);
}

std::string NameOf(const testing::TestParamInfo<FileFault>& info) {
  const FileFault& fault = info.param;
  std::string name = std::string(fault.call.name) + "_" + fault.error.name +
                     (fault.forGood ? "_ForGood" : "_Once");
  return fault.call.shards > 1 ? name + "_" + std::to_string(fault.shard) : name;
}

INSTANTIATE_TEST_SUITE_P(Faults, FileCallSweepTest, testing::ValuesIn(AllFileFaults()), NameOf);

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
// How much of each I-block is taken depends on how far the writer has got, but frames never hold
// more than the budget less its reserve (6 of 8 MiB), so all that these I-blocks can bring fits in
// one dat.
TEST(MemoryLimitTest, FramesThatFillTheBudgetLeaveTheirSectionsRoom) {
  constexpr int kIBlocks = 6;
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

// A channel that may keep two dats records a clip, then one that it pre-records, while memory is
// refused once at each step in turn. The second clip fits in one dat, so whatever the shortage
// costs it, the first clip stays.
TEST(PreRecordShortageTest, CostsNoEarlierClipOfAChannelWithASizeLimit) {
  constexpr int kIBlocks = 6;
  constexpr int32_t kTwoDatsMb = 96;
  bool fired = true;
  for (int skip = 0; fired; ++skip) {
    SCOPED_TRACE(testing::Message() << "after " << skip << " steps");
    FakePlatform platform;
    Recorder recorder;
    recorder.host.Set("MinSizeLimit_MB", kTwoDatsMb);
    recorder.channels[0].sizeLimitMb = kTwoDatsMb;
    ASSERT_TRUE(recorder.Start()) << recorder.LogText();
    const Footage first = RecordClip(recorder.Library(), Channel(0), kIBlocks, StartingAt(0));
    ASSERT_FALSE(first.empty());

    CameraOptions options = StartingAt(600);
    options.preRecording = true;
    platform.RefuseMemory(skip, 1);
    {
      Camera camera(recorder.Library(), Channel(0), options);
      if (camera.Input() != nullptr) {
        camera.Record(kIBlocks / 2);
        camera.Input()->SetPreRecording(0);
        camera.Record(kIBlocks / 2);
      }
      camera.Close();
    }
    fired = platform.FaultsFired() > 0;
    platform.ClearFaults();
    ASSERT_EQ(recorder->StopService(), 1);

    ASSERT_TRUE(recorder.Start());
    ASSERT_TRUE(recorder.AwaitRepair());
    const Footage played = Player(recorder.Library(), Channel(0)).PlayForward();
    const HostCode host;
    EXPECT_THAT(played, testing::IsSupersetOf(first)) << recorder.LogText();
    ASSERT_EQ(recorder->StopService(), 1);
    if (testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace fv::test
