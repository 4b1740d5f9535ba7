// The index's thread runs out of memory while it takes in a day's first clips.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "foundation/time.h"
#include "support/footage.h"
#include "support/host_code.h"
#include "support/recorder.h"
#include "system/heap/failing_heap.h"

namespace fv::test {
namespace {

constexpr ChannelKey kChannel = Channel(0);
constexpr int kIBlocksPerClip = 4;

class IndexThreadTest : public testing::TestWithParam<Duration> {};

// Each allocation of the thread fails in turn, once or for good. The day has no idx file until the
// second clip brings one, and a clip whose close returned 1 plays after a clean restart whatever
// was lost on the way.
TEST_P(IndexThreadTest, NoFailedAllocationCostsAConfirmedClip) {
  int lives = 0;
  bool fired = true;
  for (int skip = 0; fired; ++skip) {
    SCOPED_TRACE(testing::Message() << "after " << skip << " allocations");
    Recorder recorder;
    ASSERT_TRUE(recorder.Start());
    Footage confirmed;
    FailAllocationsOn("fv-index", skip, GetParam());
    for (const int minute : {0, 10}) {
      Camera camera(recorder.Library(), kChannel,
                    {.start = ZaTimeAddSpan64(kFootageStart, minute * kMsPerMinute)});
      const bool taken = camera.Record(kIBlocksPerClip) && camera.Close();
      const HostCode host;
      if (taken)
        confirmed.insert(confirmed.end(), camera.Recorded().begin(), camera.Recorded().end());
    }
    EXPECT_EQ(recorder->StopService(), 1);
    StopFailingAllocations();
    fired = AnAllocationFailed();

    ASSERT_TRUE(recorder.Start());
    ASSERT_TRUE(recorder.AwaitRepair());
    EXPECT_THAT(Player(recorder.Library(), kChannel).PlayForward(),
                testing::IsSupersetOf(confirmed));
    if (testing::Test::HasFailure()) return;
    lives += fired;
  }
  EXPECT_GT(lives, 0);
  std::cout << lives << " lives with failures\n";
}

INSTANTIATE_TEST_SUITE_P(Heap, IndexThreadTest,
                         testing::Values(Duration::kOnce, Duration::kForGood));

}  // namespace
}  // namespace fv::test
