/*
 * Drives the removal of dats through OnDatItemsChanged and checks what the table does with its
 * index files, its in-memory windows, the key list and the time span verdict. The tests record
 * dats through the fixture, remove some of them, then look at the result by walking the channel,
 * listing the disk or reading the log. Removing a dat also drops the older dats at its location,
 * so the tests expect survivors only after it or elsewhere.
 */
#include "index/main/table_fixture.h"

namespace fv::test {
namespace {

using testing::IsEmpty;
using testing::SizeIs;

using RemovalTest = TableTest;

// Dat numbers run on across these calls: the unindexed dat has 0, the recorded ones 1 to 6, and
// the one for device 2 has 7. Removing 5 at location 0 takes 3 and 4 along, while 2 stays because
// it lies at location 1.
TEST_F(RemovalTest, NamesGhostRecycledAndRogueAndSparesOtherLocations) {
  const DatBuilder unindexed = MakeDat({});
  std::vector<DatBuilder> dats;
  for (uint16_t i = 0; i < 6; ++i) {
    dats.push_back(Record({.start = March(1, 10, i), .sections = 1, .location = i == 1}));
  }
  Remove(unindexed);
  Remove(dats[0]);
  Remove(dats[4]);
  Remove(MakeDat({.deviceId = 2}));

  EXPECT_EQ(Walk(), (Keys{{2, 0}, {6, 0}}));
  for (const char* line : {"ch(7 1 0) ghost 0 <0>", "ch(7 1 0) recycled 1 <0>",
                           "ch(7 1 0) rogue 5 <0> 3", "ch(7 2 0) 0 ghost 7"}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
}

TEST_F(RemovalTest, TheLastDatTakesItsFileAndChannelAlongButSectionNumbersGoOn) {
  const DatBuilder dat = Record({});
  ASSERT_TRUE(m_table->CheckAll());
  // The hand-over clears the pending key list, so the list that CheckAll returns after the removal
  // can only come from the removal itself.
  m_table->OnKeyListHandedOver();
  const size_t spares = SeqsOnDisk(".t").size();

  Remove(dat);
  EXPECT_THAT(IdxFilesOnDisk(), IsEmpty());
  EXPECT_THAT(SeqsOnDisk(".t"), SizeIs(spares + 1));
  EXPECT_THAT(m_table->ListChannels(), IsEmpty());
  EXPECT_EQ(m_table->CheckAll().value().Find(kChannel), nullptr);

  // The first dat had number 0. The new one gets 1 although the channel's index was gone in
  // between.
  Record({.sections = 1});
  EXPECT_EQ(Walk(), (Keys{{1, 0}}));
}

TEST_F(RemovalTest, AFailureInMidDatChangesNothingAndTheNextRemovalCatchesUp) {
  // All in one slot. The first load takes dats 0 to 3, so dat 3's successor is read from the file.
  std::vector<DatBuilder> dats;
  for (uint16_t i = 0; i < 7; ++i) dats.push_back(Record({.start = March(1, 10, i)}));
  // Takes dats 0 to 2, leaving four dats of two sections each, the 8 keys expected below.
  Remove(dats[2]);

  platform.Inject({.call = FileCall::kRead, .pathContains = ".i"});
  Remove(dats[3]);
  EXPECT_EQ(platform.FaultsFired(), 1);
  EXPECT_THAT(Walk(kChannel, Direction::kForward, CacheUse::kBypass), SizeIs(8));

  // Dat 3 is still indexed after the failed removal, so this one takes both 3 and 4. The restart
  // then shows that the files on disk agree.
  Remove(dats[4]);
  Restart();
  EXPECT_EQ(Walk(), (Keys{{5, 0}, {5, 1}, {6, 0}, {6, 1}}));
}

TEST_F(RemovalTest, AnItemOfARecycledDatFailsWithoutBlamingItsFile) {
  const DatBuilder dat = Record({});
  // Keeps the channel alive once the first dat is removed. Without a second dat Index() would find
  // no index and throw.
  Record({.start = March(1, 11)});
  const IdxItem stale = Index().GetNewestItems()->First();
  Remove(dat);

  IdxItemHead head;
  EXPECT_FALSE(Index().ReadSectionInfo(stale, head, nullptr, nullptr, nullptr));
  EXPECT_EQ(reports.CountReports(NotifyKind::kReport), 0u);
}

TEST_F(RemovalTest, TheKeyListFollowsTheOldestDatUntilItIsHandedOver) {
  const DatBuilder dat = MakeDat({});
  ASSERT_TRUE(Post(dat, 0));
  EXPECT_EQ(m_table->CheckAll().value().Find(kChannel)->lastSection, 0u);
  // Asking does not use the list up: it is offered again until OnKeyListHandedOver.
  EXPECT_TRUE(m_table->CheckAll()) << "not handed over yet";
  m_table->OnKeyListHandedOver();
  EXPECT_FALSE(m_table->CheckAll());

  ASSERT_TRUE(Post(dat, 1));
  Record({.start = March(1, 11)});
  const ChannelKeyEntry entry = *m_table->CheckAll().value().Find(kChannel);
  EXPECT_EQ(entry.lastSection, 1u);
  EXPECT_EQ(entry.oldestStart, March(1, 10));
  // The dat's second section starts ten seconds after its first, so the oldest dat ends at
  // 10:00:10 plus that section's duration.
  EXPECT_EQ(entry.oldestEnd, March(1, 10, 0, 10) + dat.Items()[1].duration);

  Remove(dat);
  EXPECT_EQ(m_table->CheckAll().value().Find(kChannel)->oldestDatSeq, 1u);
}

TEST_F(RemovalTest, JudgesTheTimeSpanByWhatRemains) {
  // Never recorded, so removing it leaves the index as it is and only makes the table judge the
  // span again.
  const DatBuilder ghost = MakeDat({});
  Record({.start = March(1, 10)});
  Restart();
  // The order of the cases matters, as the verdict depends on the one before. Against 24 hours
  // from 1 March 10:00, a gap of 30 seconds is not reported at first, a gap of two minutes is, and
  // then 30 seconds no longer suffices to withdraw it. Only the full 24 hours do.
  const struct {
    _ZATIME now;
    bool fallsShort;
  } cases[] = {{March(2, 9, 59, 30), false},
               {March(2, 9, 58), true},
               {March(2, 9, 59, 30), true},
               {March(2, 10), false}};
  for (const auto& c : cases) {
    const channel_info row{.channel = kChannel, .timeSpanLimitHours = 24};
    m_table->OnDatItemsChanged({ghost.Dat(), DatRemoval::Retention{row, c.now}});
    EXPECT_EQ(hub.IrcSet().Find(kChannel).has_value(), c.fallsShort) << ToString(c.now);
  }
}

}  // namespace
}  // namespace fv::test
