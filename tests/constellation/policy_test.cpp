// The decisions that need neither a client nor a thread.

#include <gmock/gmock.h>

#include "constellation/congestion_monitor.h"
#include "constellation/day_table.h"
#include "constellation/document_ledger.h"
#include "constellation/recycle_selection.h"
#include "constellation/retry_queue.h"
#include "constellation/settings.h"
#include "host/parameters.h"
#include "support/fake_platform.h"
#include "support/observed_hub.h"

namespace fv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(SettingsTest, ValuesOutOfRangeBecomeTheDefaults) {
  const auto from = [](int32_t condition, int32_t cacheMb) {
    const CnSettings settings = CnSettings::From(
        {.ConstellationRecycleCondition = condition, .ConstellationFileCacheSize_MB = cacheMb});
    return std::tuple(settings.recycleCondition, settings.fileCacheEnabled, settings.fileCacheDats);
  };
  // 98 and 98304 are the highest values taken. The dat count follows from the size at 48 MB each:
  // 98304 / 48 = 2048, and 768 / 48 = 16.
  EXPECT_EQ(from(98, 98304), std::tuple(98, true, 2048u));
  EXPECT_EQ(from(99, 98305), std::tuple(11, true, 256u));
  EXPECT_EQ(from(10, 768), std::tuple(10, true, 16u));
  // A condition of 9 is just too low and becomes 11. A size of -1 turns the cache off, and the dat
  // count still holds its default.
  EXPECT_EQ(from(9, -1), std::tuple(11, false, 256u));
}

TEST(DayTableTest, WindowsCountRecordedHoursOnly) {
  const RecordedHour first{20170131, 22};
  const RecordedHour second{20170131, 23};
  const RecordedHour third{20170205, 0};
  CnDayTable table;
  // Added out of order, since the windows below must depend on time and not on the order of
  // adding. Adding an hour twice changes nothing and returns false.
  for (const RecordedHour& hour : {third, first, second}) EXPECT_TRUE(table.AddHour(hour));
  EXPECT_FALSE(table.AddHour(second));

  EXPECT_EQ(table.EndOfNthHourAfter(first.StartMs() + 1, 1), second.EndMs());
  // Only one recorded hour follows hour 23, so asking for the sixth stops at the last one there
  // is. The empty days between do not count.
  EXPECT_EQ(table.EndOfNthHourAfter(first.StartMs() + 1, 6), third.EndMs());
  // With no later hour the result is one past the end of the hour itself. The search backwards
  // mirrors this with one before its start.
  EXPECT_EQ(table.EndOfNthHourAfter(third.StartMs() + 1, 6), third.EndMs() + 1);
  EXPECT_EQ(table.StartOfNthHourBefore(third.StartMs() + 1, 1), second.StartMs());
  EXPECT_EQ(table.StartOfNthHourBefore(third.StartMs() + 1, 6), first.StartMs());
  EXPECT_EQ(table.StartOfNthHourBefore(first.EndMs() - 1, 6), first.StartMs() - 1);
  // From 23:00 on 31 January to 00:00 on 5 February is 1 + 4 * 24 = 97 hours, negative because the
  // later hour is given first.
  EXPECT_EQ(CnHoursBetween(third, second), -97);
}

TEST(RecycleSelectionTest, MarksTheChannelsOverTheirLimitAndTheLongest) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> limitAndRetention;
    std::string marks;
  };
  // A channel is marked when its retention exceeds its limit. Among those with limit 0 the longest
  // are marked as well, ties included, but only from 24 hours on: 24 is marked and 23 is not. In
  // the fourth case the 90 hours stay unmarked, being within their limit of 100 while others are
  // marked.
  const Case cases[] = {
      {{{10, 11}, {10, 10}}, "R-"},
      {{{0, 30}, {0, 30}, {0, 29}}, "RR-"},
      {{{0, 23}, {0, 0}}, "--"},
      {{{10, 11}, {0, 24}, {100, 90}}, "RR-"},
      {{{10, 11}, {100, 90}}, "R-"},
      {{{0, 23}, {100, 90}, {100, 24}}, "-R-"},  // within its limit, but nothing else is marked
  };
  for (const Case& each : cases) {
    std::vector<CnChannelSpan> rows;
    for (const auto& [limit, retention] : each.limitAndRetention) {
      rows.push_back({.limitHours = limit, .retentionHours = retention});
    }
    EXPECT_EQ(MarkChannelsToTrim(rows, /*recycleOn=*/true), each.marks != "--");
    std::string marks;
    for (const CnChannelSpan& row : rows) marks += row.marked ? 'R' : '-';
    EXPECT_EQ(marks, each.marks);
  }
}

TEST(CongestionMonitorTest, ReportsEachChangeAndRepeatsEveryQuarterHour) {
  test::FakePlatform platform;
  test::ObservedHub reports;
  CongestionMonitor monitor(reports.Hub());
  // Returns the total of warnings so far, so an unchanged number means that the call gave none.
  const auto warningsAfter = [&](size_t pending) {
    monitor.SetPending(pending);
    return reports.CountReports(NotifyKind::kBackEndCongestion);
  };
  EXPECT_EQ(warningsAfter(16), 0u);
  // The levels begin at 17 and 33 pending. Moving within a level, as from 17 to 32, gives no
  // warning.
  EXPECT_EQ(warningsAfter(17), 1u);
  EXPECT_EQ(warningsAfter(32), 1u);
  EXPECT_EQ(warningsAfter(33), 2u);
  platform.Advance(kMsPerQuarter);
  // 40 is still the second level, so this warning comes only from the quarter hour that passed.
  // The same call straight after it stays silent, and the fall to 16 is logged without a warning.
  EXPECT_EQ(warningsAfter(40), 3u);
  EXPECT_EQ(warningsAfter(40), 3u);
  EXPECT_EQ(warningsAfter(16), 3u);
  EXPECT_THAT(reports.LogText(), AllOf(HasSubstr("(level=2/33)"), HasSubstr("is not congested")));
}

TEST(RetryQueueTest, WaitsLongerAfterEachFailedRoundAndTakesNoMoreThanItHolds) {
  constexpr ChannelKey kOther{5, 1, 0};
  CnRetryQueue queue;
  const auto section = [](int64_t datId, const ChannelKey& channel = {7, 3, 1}) {
    return CnMsgSection{.channel = channel, .datId = datId};
  };
  // This lies 4096 ms before the wrap. The first two delays add up to 3000, so the third, of 4000,
  // crosses it, and a plain comparison of ticks would go wrong there.
  uint32_t now = 0xFFFFF000;  // the tick count wraps on the way
  ASSERT_TRUE(queue.Add(section(1487325600000), now));
  ASSERT_TRUE(queue.Add(ChannelHour{{7, 3, 1}, {20170217, 11}}, now));
  ASSERT_TRUE(queue.Add(section(1487329200000, kOther), now));

  std::vector<uint32_t> offeredAt;
  const auto refuse = [&](const CnDocument&) {
    offeredAt.push_back(now);
    return false;
  };
  const auto always = [] { return true; };
  using Round = CnRetryQueue::Round;
  std::vector<uint32_t> expected;
  // The delay doubles from one second up to 32 and then stays at 60. Each round is tried one
  // millisecond early as well, to pin the exact moment it falls due.
  for (const uint32_t delayMs : {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}) {
    now += delayMs - 1;
    EXPECT_EQ(queue.RetryDue(now, refuse, always), Round::kNotDue);
    now += 1;
    EXPECT_EQ(queue.RetryDue(now, refuse, always), Round::kRefused);
    expected.push_back(now);
  }
  // Three documents wait, yet each round offered only one: the first refusal ends the round.
  EXPECT_EQ(offeredAt, expected);

  // Drops only the section at 10:00 of this channel. Its overview of hour 11 is later, and the
  // other channel is not touched.
  queue.DropUpTo({{7, 3, 1}, {20170217, 10}});
  std::vector<CnDocument> inserted;
  now += 60000;
  const auto insert = [&](const CnDocument& document) {
    inserted.push_back(document);
    return true;
  };
  // The condition turns false after the first insert, so the round ends with one document still
  // waiting. That one follows in the next round, and neither is inserted twice.
  EXPECT_EQ(queue.RetryDue(now, insert, [&] { return inserted.empty(); }), Round::kDone);
  EXPECT_EQ(queue.DelayMs(), 60000u);  // a round cut short says nothing of the database
  now += 60000;
  EXPECT_EQ(queue.RetryDue(now, insert, always), Round::kDone);
  EXPECT_THAT(inserted, ElementsAre(CnDocument(ChannelHour{{7, 3, 1}, {20170217, 11}}),
                                    CnDocument(section(1487329200000, kOther))));
  EXPECT_EQ(queue.DelayMs(), 1000u);

  // The queue is empty by now, so exactly kCapacity documents fit. Equal ones are not merged: the
  // same section takes a new place each time.
  for (size_t i = 0; i < CnRetryQueue::kCapacity; ++i) ASSERT_TRUE(queue.Add(section(1), now));
  EXPECT_FALSE(queue.Add(section(1), now));
}

// It holds only what may still be asked: a recorder that runs for months must not keep every dat.
TEST(DocumentLedgerTest, ForgetsSettledDatsAndTrimmedHours) {
  constexpr ChannelKey kChannel{7, 3, 1};
  constexpr ChannelKey kOther{5, 1, 0};
  constexpr int64_t kTen = 1487325600000;  // 2017-02-17 10:00
  const auto dat = [](const ChannelKey& channel, int64_t datId) {
    return ZaFileInfo{.seq = 1, .clock = ZaTimeFromUNIXEpoch(datId), .chdef = channel};
  };
  CnDocumentLedger ledger;
  for (const auto& [channel, hours] : {std::pair{kChannel, 3}, std::pair{kOther, 1}}) {
    for (int64_t hour = 0; hour < hours; ++hour) {
      ledger.NoteSection({.channel = channel, .datId = kTen + hour * kMsPerHour, .datSeq = 1});
    }
  }
  ledger.NoteHourMissing({kChannel, {20170217, 11}});
  // Four dats, three of one channel at 10:00, 11:00 and 12:00 and one of the other, plus the
  // missing hour.
  ASSERT_EQ(ledger.Size(), 5u);
  EXPECT_TRUE(ledger.IsLost(dat(kChannel, kTen + kMsPerHour)));  // its overview was given up

  ledger.Forget(dat(kChannel, kTen));
  EXPECT_EQ(ledger.Size(), 4u);
  ledger.ForgetUpTo({kChannel, {20170217, 11}});
  // Hour 11 is included, so its dat and its missing overview both go. Left are the dat of 12:00
  // and the one of the other channel.
  EXPECT_EQ(ledger.Size(), 2u);
  // A dat that the ledger no longer holds counts as lost, so only a dat about which nothing more
  // will be asked may be forgotten.
  EXPECT_TRUE(ledger.IsLost(dat(kChannel, kTen)));
  EXPECT_FALSE(ledger.IsLost(dat(kChannel, kTen + 2 * kMsPerHour)));
  EXPECT_TRUE(ledger.HasAllDocuments(dat(kOther, kTen), 1));
}

}  // namespace
}  // namespace fv
