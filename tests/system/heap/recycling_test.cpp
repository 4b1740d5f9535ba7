// A dat that recycling takes while memory runs out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "storage/recycling/recycling_fixture.h"
#include "system/heap/failing_heap.h"

namespace fv::test {
namespace {

constexpr int kDats = 4;

// A full volume of one channel's dats.
struct FullVolume : RecyclingFixture {
  FullVolume() {
    AddLocation(kDats + 1);  // one file is the channel's reserved spare
    FV_CHECK(Start());
    for (int i = 0; i < kDats; ++i) recorded.push_back(RecordDat(channel).seq);
  }

  const ChannelKey channel = AddChannel(1);
  std::vector<uint64_t> recorded;
};

// Fails the `skip`-th request and returns whether any failed, once `request` is done.
using Shortage = bool (*)(FullVolume& volume, int skip, const std::function<void()>& request);

bool HeapRunsOut(FullVolume&, int skip, const std::function<void()>& request) {
  FailAllocations(skip, Duration::kOnce);
  request();
  StopFailingAllocations();
  return AnAllocationFailed();
}

bool BudgetRunsOut(FullVolume& volume, int skip, const std::function<void()>& request) {
  volume.platform.RefuseMemory(skip, 1);
  request();
  const bool refused = volume.platform.FaultsFired() > 0;
  volume.platform.ClearFaults();
  return refused;
}

class RecyclingTest : public testing::TestWithParam<Shortage> {};

// The index is told of every dat that leaves the tables, so it never takes one with a later dat's
// removal: a recorded dat that is still on the disk is newer than every removal. (A dat whose
// file was taken before the failure may leave an erased file, which repair deletes.)
TEST_P(RecyclingTest, ADatLeavesTheTablesOnlyWithItsRemovalPosted) {
  bool failed = true;
  for (int skip = 0; failed; ++skip) {
    SCOPED_TRACE(testing::Message() << "request " << skip << " fails");
    FullVolume volume;
    failed = GetParam()(volume, skip, [&] {
      try {
        static_cast<void>(volume.recycle.PrepareDatFile(kNow, volume.channel, /*longName=*/true));
      } catch (...) {
        ADD_FAILURE() << "an exception left the recycle control";
      }
    });

    for (int i = 0; i <= kDats; ++i) {
      ASSERT_TRUE(volume.recycle.PrepareDatFile(kNow, volume.channel, /*longName=*/true));
    }
    const std::vector<uint64_t> removed = volume.told.RemovedSeqs();
    ASSERT_FALSE(removed.empty());
    EXPECT_TRUE(std::ranges::is_sorted(removed));
    const std::vector<uint64_t> onDisk = volume.SeqsOnDisk(".d");
    const auto wasSkipped = [&](uint64_t dat) {
      return std::ranges::find(volume.recorded, dat) != volume.recorded.end() &&
             dat < removed.back();
    };
    EXPECT_TRUE(std::ranges::none_of(onDisk, wasSkipped))
        << testing::PrintToString(onDisk) << " after removals " << testing::PrintToString(removed);
  }
}

INSTANTIATE_TEST_SUITE_P(Memory, RecyclingTest, testing::Values(HeapRunsOut, BudgetRunsOut));

}  // namespace
}  // namespace fv::test
