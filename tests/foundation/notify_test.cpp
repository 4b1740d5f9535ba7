/*
 * Tests the hub through which reports travel: each is logged, delivered to a callback where its
 * kind allows, and folded into a lasting status. The same hub passes on file notices, tracks busy
 * markers and keeps the set of channels short of retention. The observed hub supplies the log text
 * and the received reports, and a fake clock drives the timed cases.
 */
#include "foundation/notify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/fake_platform.h"
#include "support/observed_hub.h"
#include "support/wait.h"

namespace fv {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::FieldsAre;
using enum ZaNotifyKind;

// Its two numbers appear as 13.251 in the log. As and At are used on it per call to vary the kind
// or the location.
constexpr ReportSite kSite{13, 251};

class NotifyTest : public ::testing::Test {
 protected:
  FakePlatform m_fake;
  ObservedHub m_observed;
  CZaNotify& m_hub = m_observed.Hub();
};

TEST_F(NotifyTest, EveryReportIsLoggedAndAllButKindZeroDelivered) {
  m_hub.Notify(kSite.As(kLogOnly), "%d", 1);
  m_hub.Notify(kSite);
  // The text contains a conversion on purpose: it must come out literally and never be used as a
  // format string.
  m_hub.Error(kSite.As(kWarning), errors::kInvalidParameter, "%n");

  EXPECT_EQ(m_observed.LogText(),
            "[0 @ 13.251] 1\n"
            "[1 @ 13.251]\n"
            "[2 @ 13.251] (error_code = 1) invalid parameter: \"%n\"\n");
  EXPECT_THAT(m_observed.Reports(),
              ElementsAre(FieldsAre(kReport, 13, 251), FieldsAre(kWarning, 13, 251)));
  EXPECT_THAT(m_hub.GetLastError(),
              FieldsAre(ErrorCategory::kMisuse, 1, "invalid parameter: \"%n\""));
}

TEST_F(NotifyTest, ThrottledKindIsDeliveredOncePerInterval) {
  // Reports fall at 0, 1,800,000, 3,600,000 and 3,601,000 ms. Only the first and third are
  // delivered, so the interval is longer than 1,800,000 ms, yet all four are logged.
  for (const uint32_t pauseMs : {0, 1'800'000, 1'800'000, 1000}) {
    m_fake.Advance(pauseMs);
    m_hub.Notify(kSite.As(kChannelLimit));
  }
  EXPECT_EQ(m_observed.CountReports(kChannelLimit), 2u);
  EXPECT_EQ(std::ranges::count(m_observed.LogText(), '\n'), 4);
}

TEST_F(NotifyTest, StatusKeepsTheFirstErrorAndBrokenFile) {
  const ZaLocationInfo locations[] = {MakeLocation("/a"), MakeLocation("/b")};
  const ZaLocationRecord records[] = {{u"A"}, {u"B"}};
  m_hub.SetLocations(locations, records);
  // Ignored, because recording is not enabled yet. After that 7 is kept and 8 no longer replaces
  // it.
  m_hub.RecordFirstEvent({.seq = 6});
  EXPECT_FALSE(m_hub.GetStatus());

  m_hub.EnableFirstBroken();
  m_hub.RecordFirstEvent({.seq = 7});
  m_hub.RecordFirstEvent({.seq = 8});
  // Location 1 carries record "B"; the later error at location 0 must not displace it.
  m_hub.Notify(kSite.As(kError).At(1));
  m_hub.Notify(kSite.As(kError).At(0));
  const StickyStatus status = m_hub.GetStatus().value();
  EXPECT_TRUE(status.errorSeen && !status.warningSeen);
  EXPECT_EQ(ToUtf8(status.firstErrorAt.record.text), "B");
  EXPECT_EQ(status.firstBrokenSeq, 7u);
}

TEST_F(NotifyTest, FileNoticeKeepsItsPathAcrossTheNextSetUp) {
  const ZaLocationInfo locations[] = {MakeLocation("/a")};
  m_hub.SetLocations(locations);
  m_hub.PostFileNotice({.locationID = 0, .seq = 5}, "/a/five");
  // Only location 0 exists, so this notice is dropped.
  m_hub.PostFileNotice({.locationID = 1}, "/nowhere");
  // Clears the locations, perhaps before the first notice has been delivered, so a notice must not
  // depend on them for its path.
  m_hub.SetLocations({});
  EXPECT_THAT(m_observed.FileNotices(), ElementsAre(FieldsAre(ZaFileInfo{.seq = 5}, "/a/five")));
}

TEST_F(NotifyTest, NoReportIsLostWhileCallbacksChangeAndTheLogCloses) {
  constexpr int kThreads = 4;
  constexpr int kReportsEach = 500;
  const ZaNotifyCallback count = [](uint32_t, uint32_t, void* counter, void*) {
    // A plain int without a lock, so the exact total relies on the hub never running two callbacks
    // at once.
    ++*static_cast<int*>(counter);
  };
  int counters[2] = {};
  ASSERT_TRUE(m_hub.SetNotifyCallback(count, &counters[0], nullptr));
  {
    std::vector<std::jthread> reporters;
    for (int i = 0; i < kThreads; ++i) {
      reporters.emplace_back([&] {
        for (int n = 0; n < kReportsEach; ++n) m_hub.Notify(kSite, "%d", n);
      });
    }
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(m_hub.SetNotifyCallback(count, &counters[i % 2], nullptr));
      if (i == 10) m_hub.Log(0)->Close();
    }
  }
  // The reporters were joined at the end of the scope, but deliveries may lag behind them.
  // Removing the callback must wait for these before the counters are read: 4 * 500 = 2000.
  ASSERT_TRUE(m_hub.SetNotifyCallback(nullptr, nullptr, nullptr));
  EXPECT_EQ(counters[0] + counters[1], kThreads * kReportsEach);
}

TEST_F(NotifyTest, CallbackCannotReplaceItself) {
  std::atomic<bool> refused = false;
  const ZaNotifyCallback replace = [](uint32_t, uint32_t, void* hub, void* flag) {
    *static_cast<std::atomic<bool>*>(flag) =
        !static_cast<CZaNotify*>(hub)->SetNotifyCallback(nullptr, nullptr, nullptr);
  };
  ASSERT_TRUE(m_hub.SetNotifyCallback(replace, &m_hub, &refused));
  m_hub.Notify(kSite);
  // Delivery may happen on another thread after Notify returns, hence the wait and the atomic
  // flag.
  EXPECT_TRUE(WaitUntil([&] { return refused.load(); }));
}

TEST_F(NotifyTest, LongestBusyMarkerBeyondTheLimitIsFound) {
  {
    const auto older = m_hub.MarkBusy(BusySlot::kRecycle, 2);
    m_fake.Advance(100'000);
    const auto newer = m_hub.MarkBusy(BusySlot::kDatWrite, 0);
    EXPECT_FALSE(m_hub.Busy().FindBlocked(200'000));
    m_fake.Advance(300'000);
    // Now the older marker has stood for 400,000 and the newer for 300,000. Both exceed the limit,
    // and the longest is the one reported.
    EXPECT_THAT(m_hub.Busy().FindBlocked(200'000).value(),
                FieldsAre(BusySlot::kRecycle, 2, ::testing::Ge(400'000u)));
  }
  // Both markers ended with their scope, so even a limit of 0 finds nothing.
  EXPECT_FALSE(m_hub.Busy().FindBlocked(0));
}

TEST_F(NotifyTest, RetentionShortfallIsLoggedOnlyForChannelsInTheSet) {
  const channel_info row{.channel = {1, 2, 3}};
  const _ZATIME first(2017, 2, 17, 10, 0, 0, 0);
  // The channel is not in the set and kNever does not add it, so this call leaves no trace in the
  // log. The next one adds it without logging.
  m_hub.IrcUnfulfilled(true, kSite, IrcInsert::kNever, row, first, {});
  m_hub.IrcUnfulfilled(false, kSite, IrcInsert::kIfAbsent, row, first, {.sizeMb = 96});
  m_hub.IrcUnfulfilled(true, kSite, IrcInsert::kNever, row, first + 1, {.lackMs = 5});
  // The third call raises the count to 2 and moves the last time, but its unset size does not
  // overwrite the 96 stored earlier, though its log line shows -1.
  EXPECT_THAT(m_hub.IrcSet().Find(row.channel).value(),
              FieldsAre(::testing::_, first, first + 1, 2, 96, 0));

  m_hub.IrcFulfilled(true, kSite, row.channel);
  EXPECT_FALSE(m_hub.IrcSet().Find(row.channel));
  EXPECT_EQ(m_observed.LogText(),
            "[0 @ 13.251] (X) IRC UnfulFilled ch(1 2 3), size(-1 MB), timeSpan(-1 Hours), "
            "lack(5 Ms)\n"
            "[0 @ 13.251] (O) IRC FulFilled ch(1 2 3)\n");
}

}  // namespace
}  // namespace fv
