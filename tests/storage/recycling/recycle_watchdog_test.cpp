/*
 * Checks that a background watch reports a disk call that hangs and a repair that makes no
 * progress. The fake repair counts how often it is asked, which lets the tests wait for a round
 * instead of guessing at times, and the clock is moved by hand.
 */
#include "storage/recycling/recycle_watchdog.h"

#include <atomic>
#include <mutex>

#include "storage/recycling/recycling_fixture.h"
#include "support/wait.h"

namespace fv::test {
namespace {

struct FakeRepair : RepairMonitor {
  std::optional<int> CheckProgress() override {
    ++rounds;
    return stalledOn;
  }

  // Read from the watching thread without a lock, so set it before the start.
  std::optional<int> stalledOn;
  std::atomic<int> rounds = 0;
};

struct Watchdog : ::testing::Test, RecyclingFixture {
  // repair is destroyed before the base class with recycle, which still asks it, so the watching
  // must end first.
  ~Watchdog() override { recycle.Stop(); }

  bool AwaitError() {
    return WaitUntil([this] { return reports.CountReports(NotifyKind::kError) > 0; });
  }

  FakeRepair repair;
};

TEST_F(Watchdog, ReportsADiskThatHangsUnderTheRecycleLock) {
  AddLocation();
  const ChannelKey channel = AddChannel(1);
  peers.repairMonitor = &repair;
  ASSERT_TRUE(Start());
  const ZaLocationRecord record[] = {{u"disk-A"}};
  hub.SetLocations(locations, record);

  std::once_flag hang;
  platform.Observe([&](FileCall call, const std::string&) {
    if (call != FileCall::kAllocate) return;
    // Plays the hang inside the disk call. After 60 seconds a further round must pass without an
    // error; after 121 in all the error must come. It happens once, since another allocation would
    // move the clock again.
    std::call_once(hang, [&] {
      platform.Advance(60'000);
      const int seen = repair.rounds;
      EXPECT_TRUE(WaitUntil([&] { return repair.rounds > seen; }));
      EXPECT_EQ(reports.CountReports(NotifyKind::kError), 0u);
      platform.Advance(61'000);
      EXPECT_TRUE(AwaitError());
    });
  });
  RecordDat(channel);
  // The observer refers to hang, a local that is gone before the fixture is.
  platform.Observe(nullptr);

  EXPECT_THAT(reports.LogText(), HasSubstr("recording blocked(5): 0<" + Root() + "> uuid=disk-A"));
  EXPECT_THAT(reports.LogText(), HasSubstr("monotonic tick error("));
}

TEST_F(Watchdog, ReportsAStalledRepairEvenOnALocationItDoesNotKnow) {
  repair.stalledOn = 5;
  RecycleWatchdog watchdog(hub);
  ASSERT_TRUE(watchdog.Start(&repair));
  ASSERT_TRUE(AwaitError());
  EXPECT_THAT(reports.LogText(), HasSubstr("repair blocked: 5<> uuid="));

  // Only a stop and a start make it watch again.
  ASSERT_TRUE(watchdog.Start(&repair));
  watchdog.Stop();
  // The second Start succeeded but set off no further round.
  EXPECT_EQ(repair.rounds, 1);
  ASSERT_TRUE(watchdog.Start(&repair));
  watchdog.Stop();
  EXPECT_EQ(repair.rounds, 2);
}

}  // namespace
}  // namespace fv::test
