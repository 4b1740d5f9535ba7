/*
 * Checks the lookups by time, day and dat number, and the reading of single sections, against dats
 * whose contents the tests know. Each test records its dats through the table fixture and then
 * asks the index directly. The last part is a model test: it keeps a plain list of the dats that
 * should exist, applies random steps to both list and index, and compares them after each step.
 */
#include <random>

#include "index/main/table_fixture.h"

namespace fv::test {
namespace {

using enum Direction;
using testing::ElementsAre;
using testing::IsEmpty;

using LookupTest = TableTest;

TEST_F(LookupTest, TimeRangesCountByWholeQuarters) {
  Record({.start = March(2, 10, 5)});
  Record({.start = March(2, 10, 20), .location = 1});
  Record({.start = March(2, 12)});
  Record({.start = March(4)});
  // Dats 0 to 3 start at 10:05, 10:20 and 12:00 on day 2 and at midnight on day 4. A range is
  // widened to the quarters it touches, but its end must reach a full second into a quarter to
  // count it: 10:15:00.500 still gives dat 0 alone, 10:15:01 adds dat 1. A range that ends before
  // it begins finds nothing.
  const struct {
    _ZATIME begin;
    _ZATIME end;
    std::optional<DatIdRange> dats;
  } cases[] = {
      {March(2, 10, 14), March(2, 10, 14), DatIdRange{0, 0}},
      {March(2), March(2, 10, 15), DatIdRange{0, 0}},
      {March(2), March(2, 10, 15, 0, 500), DatIdRange{0, 0}},
      {March(2), March(2, 10, 15, 1), DatIdRange{0, 1}},
      {March(2, 10, 15), March(4), DatIdRange{1, 2}},
      {March(1), March(9), DatIdRange{0, 3}},
      {March(2, 10, 30), March(2, 12), std::nullopt},
      {March(1), March(1, 23), std::nullopt},
      {March(5), March(6), std::nullopt},
      {March(9), March(1), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<DatSelection> found = Index().CalcDatIdRange(c.begin, c.end);
    // Just the matching range is compared, and a lookup without a result stays distinct from the
    // range {0, 0}.
    EXPECT_EQ(found ? std::optional(found->matching) : std::nullopt, c.dats)
        << ToString(c.begin) << " to " << ToString(c.end);
  }
}

TEST_F(LookupTest, RecordDaysAreSortedUniqueAndShiftedByTheBias) {
  Record({.start = March(5, 23, 30)});
  Record({.start = March(2, 0, 30)});
  Record({.start = March(5, 23, 10)});
  Record({.start = March(9, 12), .deviceId = 2});
  const std::span one(&kChannel, 1);

  // An empty list asks for all channels, and a zero time sets no lower bound.
  EXPECT_THAT(m_table->GetRecordDays({}, {}, 0), ElementsAre(March(2), March(5), March(9)));
  // The bias is in minutes and is added before the day is taken: 23:30 and 23:10 on day 5 both
  // become day 6, while 0:30 on day 2 stays there.
  EXPECT_THAT(m_table->GetRecordDays(one, {}, 60), ElementsAre(March(2), March(6)));
  // 23:30 lands exactly on midnight and belongs to day 6, whereas 23:10 becomes 23:40 and stays on
  // day 5.
  EXPECT_THAT(m_table->GetRecordDays(one, {}, 30), ElementsAre(March(2), March(5), March(6)));
  // Here 0:30 on day 2 becomes 23:45 on day 1.
  EXPECT_THAT(m_table->GetRecordDays(one, {}, -45), ElementsAre(March(1), March(5)));
  EXPECT_THAT(m_table->GetRecordDays({}, March(5, 23), 60), ElementsAre(March(6), March(9)));
  EXPECT_THAT(m_table->GetRecordDays({}, March(10), 0), IsEmpty());
}

// A section of 20 s from 10:14:50 reaches into the quarter hour of 10:15, and one from 23:59:50
// into the next day; once their dats are gone, neither counts.
TEST_F(LookupTest, WhatARemovedDatReachedNoLongerCounts) {
  const DatBuilder early = Record({.start = March(2, 10, 14, 50), .sections = 1, .stepMs = 20'000});
  const DatBuilder late = Record({.start = March(2, 23, 59, 50), .sections = 1, .stepMs = 20'000});
  Record({.start = March(4), .sections = 1});
  const auto recorded = [&](const _ZATIME& begin, const _ZATIME& end) -> bool {
    return m_table->HasRecord({}, begin, end).at(0);
  };
  // Each of the two ranges is covered by nothing but the tail of one section, so each answer
  // depends on one dat.
  const auto answers = [&] {
    return std::vector<bool>{recorded(March(2, 10, 15), March(2, 10, 29)),
                             recorded(March(3), March(3, 0, 14))};
  };
  EXPECT_THAT(answers(), ElementsAre(true, true));
  EXPECT_THAT(m_table->GetRecordDays({}, {}, 0), ElementsAre(March(2), March(3), March(4)));

  Remove(early);
  EXPECT_THAT(answers(), ElementsAre(false, true));
  Remove(late);
  EXPECT_THAT(answers(), ElementsAre(false, false));
  // Day 2 goes as well, since both of its dats are removed.
  EXPECT_THAT(m_table->GetRecordDays({}, {}, 0), ElementsAre(March(4)));
}

// With the calendar 10:15 behind, the section of 10:14:50 to 10:15:10 runs past its midnight.
TEST_F(LookupTest, ASectionRunsIntoTheNextDayOfTheShiftedCalendar) {
  Record({.start = March(2, 10, 14, 50), .sections = 1, .stepMs = 20'000});
  EXPECT_THAT(m_table->GetRecordDays({}, {}, -615), ElementsAre(March(1), March(2)));
  // A quarter hour further back the section lies at 23:44:50 to 23:45:10, wholly on day 1.
  EXPECT_THAT(m_table->GetRecordDays({}, {}, -630), ElementsAre(March(1)));
  // The lower bound is in unshifted time: 10:15 on day 2 is midnight of the shifted day 2, which
  // leaves out day 1 although the section began there.
  EXPECT_THAT(m_table->GetRecordDays({}, March(2) + 615 * kMsPerMinute, -615),
              ElementsAre(March(2)));
}

TEST_F(LookupTest, ItemsCachedForAnEarlierServerIdFollowTheChannel) {
  Record({.sections = 1});
  const DatBuilder leaving = Record({.start = March(1, 11), .sections = 1, .location = 1});
  Record({.start = March(1, 12), .sections = 1});
  // The array names the channel by server id 3, while the index belongs to the current id.
  CIdxItemArray items(m_env->itemStorage, {3, kChannel.deviceId, kChannel.streamId});
  ASSERT_TRUE(Index().BuildCache(0, kForward, CacheUse::kUse, items, nullptr));
  Remove(leaving);
  // The first call may have left its items in the cache. If the removal missed those kept for this
  // array, dat 1 would turn up again.
  ASSERT_TRUE(Index().BuildCache(0, kForward, CacheUse::kUse, items, nullptr));
  EXPECT_EQ(KeysOf(items), (Keys{{0, 0}, {2, 0}}));
}

TEST_F(LookupTest, AnotherChannelsDatIsNotFoundAndBreaksNoFile) {
  for (uint16_t i = 0; i < 3; ++i) Record({.start = March(1, 10, i), .deviceId = 1 + i % 2});
  CIdxItemArray items(m_env->itemStorage, kChannel);
  ZaFileInfo broken;
  for (const Direction direction : {kForward, kBackward}) {
    // The channel has dats 0 and 2. Number 1 lies between them but is the other channel's, and 3
    // does not exist.
    for (const uint64_t datId : {1, 3}) {
      EXPECT_FALSE(Index().BuildCache(datId, direction, CacheUse::kUse, items, &broken));
    }
  }
  // Asking for a dat that is not there is no sign of damage, so no file may be named.
  EXPECT_EQ(broken, ZaFileInfo());
}

TEST_F(LookupTest, AWalkEntersADayWhoseOnlyQuarterOverflowsAnArray) {
  Record({.start = March(1), .sections = 1});
  // Twelve dats of three sections within the first quarter hour are 36 items, more than one array
  // takes, so the walk has to go on from the middle of the quarter. With the two outer days that
  // makes 38.
  for (uint16_t i = 0; i < 12; ++i) Record({.start = March(2, 0, i), .sections = 3});
  Record({.start = March(3), .sections = 1});
  EXPECT_EQ(Walk(kChannel, kForward, CacheUse::kBypass).size(), 38u);
  EXPECT_EQ(Walk(kChannel, kBackward, CacheUse::kBypass).size(), 38u);
}

TEST_F(LookupTest, ASectionIsReadWithItsTablesAndCheckedAgainstItsItem) {
  const DatBuilder dat = Record({});
  // The newest item is section 1 of the dat, which is why the comparison uses that section.
  const IdxItem item = Index().GetNewestItems()->Last();
  const WrittenSection written = MakeSection(dat, 1);
  const auto frames = pools.largeArrayPool->Get();
  IdxItemHead head;
  ZaFileInfo broken;
  ASSERT_TRUE(Index().ReadSectionInfo(item, head, nullptr, frames.get(), &broken));
  EXPECT_EQ(head.section, dat.Items()[1]);
  ASSERT_EQ(frames->EntryCount(), 4u);
  EXPECT_EQ(frames->EntryAt<FrameEntry>(3), written.frameTable->EntryAt<FrameEntry>(3));

  // Having no room is the caller's trouble: the read fails but must not blame the file.
  CZa4DwordArray withoutRoom(*pools.blockAllocator, 0);
  EXPECT_FALSE(Index().ReadSectionInfo(item, head, &withoutRoom, nullptr, &broken));
  EXPECT_EQ(broken, ZaFileInfo());

  const ZaFileInfo idx = IdxFilesOnDisk().front();
  // The file now gives a duration one greater than the item in memory. Such a contradiction does
  // count against the file, and it is named.
  PatchFile(PathOf(idx), item.idxPos + 100, AsBytes(item.duration + 1));
  EXPECT_FALSE(Index().ReadSectionInfo(item, head, nullptr, nullptr, &broken));
  EXPECT_EQ(broken, idx);
}

// Records, steps the clock, recycles and restarts at random, and compares with a list of dats.
class ModelTest : public TableTest, public testing::WithParamInterface<uint32_t> {
 protected:
  // Gives 0 to sides - 1, so `sides` must be positive.
  int Roll(int sides) { return static_cast<int>(m_random() % sides); }

  void RecordOne() {
    // One step in twelve goes back by up to 599 minutes, one in ten of the rest leaps by up to
    // 899, and the others advance by 1 to 9. The later rolls are drawn only if the earlier ones
    // miss.
    const int64_t stepMinutes = Roll(12) == 0   ? -Roll(600)
                                : Roll(10) == 0 ? Roll(900)
                                                : 1 + Roll(9);
    m_now = ZaTimeApplySpan64(m_now, stepMinutes * kMsPerMinute);
    // Values in braces are evaluated in order, so a seed always gives the same recipe. Roll(5) / 4
    // is 1 only for a roll of 4, which sends one dat in five to device 2.
    m_dats.push_back(Record({.start = m_now,
                             .sections = 1 + Roll(5),
                             .location = Roll(2),
                             .deviceId = 1 + Roll(5) / 4}));
  }

  void RecycleOne() {
    const int location = Roll(2);
    // Dats are appended as they are recorded, so the first match is the oldest of that location.
    // The other location may keep older ones, which leaves gaps in the numbering.
    const auto oldest = std::ranges::find_if(
        m_dats, [&](const DatBuilder& dat) { return dat.Dat().locationID == location; });
    if (oldest == m_dats.end()) return;
    // Has to come before the erase, which ends the life of the dat that `oldest` points to.
    Remove(*oldest);
    m_dats.erase(oldest);
  }

  void Compare(const ChannelKey& channel) {
    Keys expected;
    for (const DatBuilder& dat : m_dats) {
      if (dat.Dat().chdef != channel) continue;
      for (int32_t i = 0; i < std::ssize(dat.Items()); ++i) expected.push_back({dat.Dat().seq, i});
    }
    // One roll serves both directions, so a step compares either cached or uncached walks.
    const CacheUse cacheUse = Roll(2) == 0 ? CacheUse::kUse : CacheUse::kBypass;
    ASSERT_EQ(Walk(channel, kForward, cacheUse), expected);
    ASSERT_EQ(Walk(channel, kBackward, cacheUse), expected);
    if (expected.empty()) return;

    const Keys oldest = KeysOf(*Index(channel).GetOldestItems());
    const Keys newest = KeysOf(*Index(channel).GetNewestItems());
    // Checked first because the comparisons below read as many keys from `expected` as the arrays
    // hold.
    ASSERT_LE(std::max(oldest.size(), newest.size()), expected.size());
    ASSERT_TRUE(std::equal(oldest.begin(), oldest.end(), expected.begin()));
    // Compared from the back: the newest items must be the end of the list, without a gap.
    ASSERT_TRUE(std::equal(newest.rbegin(), newest.rend(), expected.rbegin()));
  }

  // Seeded by the test parameter, so a failing run can be repeated.
  std::mt19937 m_random{GetParam()};
  _ZATIME m_now = March(10);
  std::vector<DatBuilder> m_dats;
};

TEST_P(ModelTest, TheIndexListsExactlyTheDatsThatExist) {
  // The assertions in Compare leave only that function, so the loop itself has to look for a
  // failure and stop.
  for (int step = 0; step < 250 && !HasFailure(); ++step) {
    SCOPED_TRACE(step);
    const int roll = Roll(40);
    if (roll == 0) {
      Restart();
    } else if (roll < 4) {
      m_table->CheckAll();
    } else if (roll < (step < 130 ? 10 : 30)) {
      RecycleOne();
    } else {
      RecordOne();
    }
    // Both channels are compared after each step, since they share idx files and a change to one
    // must not disturb the other.
    Compare(kChannel);
    Compare(kOtherChannel);
  }
  EXPECT_EQ(reports.CountReports(NotifyKind::kReport), 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest, testing::Values(1, 2, 3));

}  // namespace
}  // namespace fv::test
