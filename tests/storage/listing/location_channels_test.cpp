/*
 * Checks how LocationChannels keeps the dats and idx files of one location by channel: the order
 * in which dats enter and leave, the state that configuration gives each channel, and the repairs
 * posted at startup. The first tests feed it file infos with no files behind them. The last three
 * write real files and run SetUpLocation, which takes the location through its whole startup; they
 * then compare the posted requests with the idx files still held.
 */
#include "storage/recycling/location_channels.h"

#include "format/idx_header.h"
#include "format/idx_item.h"
#include "host/host_server_registry.h"
#include "listing_fixture.h"
#include "support/dat_builder.h"

namespace fv::test {
namespace {

using enum ChannelRecycleState;

constexpr uint32_t kGroup = 2;

constexpr ChannelKey Device(int32_t id, uint64_t server = 7) { return {server, id, 1}; }

class LocationChannelsTest : public testing::Test, public Locations {
 protected:
  void PutSound(const ZaFileInfo& dat) { DatBuilder(dat).AddSection().Write(roots[0]); }

  // A clean idx file whose header has got no further than the first section of `dat`.
  void PutLagging(const ZaFileInfo& idx, const ZaFileInfo& dat) {
    const IdxItemHead item =
        MakeIdxItemHead(0, 0, dat.clock, DatBuilder(dat).AddSection().Items().front());
    IdxFileHeader header;
    header.Init(Form::kLong, idx.seq, idx.clock, idx.chdef, SampleIdentity());
    ASSERT_TRUE(header.AddDatSeq(item.csize, dat.seq));
    // Free space begins right behind the single item, so header and item agree with each other.
    header.spacePos = IdxItemsPos(Form::kLong) + item.csize;
    const std::string path = Put(idx);
    PatchFile(path, 0, AsBytes(header));
    PatchFile(path, IdxItemsPos(Form::kLong), AsBytes(item));
  }

  // The steps build on each other: dats are added before the idx files that are matched with them,
  // and matching comes before repair. A failed ASSERT leaves this method only, and the calling
  // test goes on.
  void SetUpLocation(uint64_t localServerId) {
    ASSERT_TRUE(registry.SetLocalServer(localServerId, SampleIdentity().host));
    List();
    for (const ZaFileInfo& dat : Held(kDatFiles)) ASSERT_TRUE(channels.AddDat(dat));
    ASSERT_TRUE(channels.CheckDatsAndAliases());
    IdxSeqPool idxSeqs(nextIdxSeq);
    for (const ZaFileInfo& idx : Held(kIdxFiles)) {
      // The pool must know each number in use before RepairDays gets it.
      idxSeqs.Hold(idx.seq);
      ASSERT_TRUE(channels.AddIdx(idx));
    }
    ASSERT_TRUE(channels.MatchIdx());
    ASSERT_TRUE(channels.RepairDays(idxSeqs, *holders.Worker(0)));
    // Takes the idx files sent to repair out of the holder set, which is why the tests no longer
    // find them with Held.
    channels.DropRepairedIdx(*holders.Worker(0));
    ASSERT_TRUE(channels.Check(/*verbose=*/false));
  }

  std::pair<ChannelRecycleState, int> StateAndHours(const ChannelKey& key) {
    // A channel without a record gives kError and -1, a pair that no test here expects.
    const ChannelRecord* record = channels.Find(key);
    return record ? std::pair(record->State(), record->Attributes().timeSpanHours)
                  : std::pair(kError, -1);
  }

  // `channels` goes on using these objects, so they are declared before it, and a test may still
  // fill `aliases` after construction.
  HostServerRegistry registry{reports.Hub()};
  ServerIdMap aliases;
  RecordedRepairs repair;
  uint64_t nextIdxSeq = 1000;
  LocationChannels channels{{reports.Hub(), registry, aliases, repair}, 0, roots[0], kGroup};
};

TEST_F(LocationChannelsTest, DatsEnterAtTheNewEndAndLeaveAtTheOldEnd) {
  const ZaFileInfo other = Dat(6, 17, Device(4));
  for (const ZaFileInfo& dat : {Dat(5), other, Dat(7)}) ASSERT_TRUE(channels.AddDat(dat));
  // Order is kept per channel: 6 was accepted for Device(4), but here it would follow 7. The log
  // names the refused dat and then the newest.
  EXPECT_FALSE(channels.AddDat(Dat(6)));
  EXPECT_THAT(reports.LogText(), HasSubstr("ch(7 3 1) 0 6 ch(7 3 1) 0 7"));
  EXPECT_FALSE(channels.AddDat(Idx(8)));
  EXPECT_EQ(channels.GetOldestOf(kChannel), Dat(5));
  EXPECT_EQ(channels.GetNewest(), Dat(7));

  // Dat 7 is not the oldest of its channel, and the next one has the oldest's number but another
  // day. Neither call may change the count.
  EXPECT_FALSE(channels.RemoveDat(Dat(7)));
  EXPECT_FALSE(channels.RemoveDat(Dat(5, 18)));
  EXPECT_EQ(channels.DatCount(), 3);

  ASSERT_TRUE(channels.ApplyConfig(std::vector<channel_info>{{kGroup, 0, kChannel, 0, 0}}, {}));
  for (const ZaFileInfo& dat : {Dat(5), other, Dat(7)}) EXPECT_TRUE(channels.RemoveDat(dat));
  // With their last dats gone, the configured channel keeps its record and the other loses it.
  EXPECT_TRUE(channels.Find(kChannel));
  EXPECT_FALSE(channels.Find(other.chdef));
  EXPECT_EQ(channels.GetNewest(), std::nullopt);
}

// The index asks after the dats that its idx files list: recycling releases a channel's dats oldest
// first, and reaches the index a little later, or, after a crash, not at all.
TEST_F(LocationChannelsTest, TellsAListedDatThatWasReleasedFromOneThatIsMissing) {
  using enum ListedDat::Standing;
  const ZaFileInfo other = Dat(6, 17, Device(4));
  for (const ZaFileInfo& dat : {Dat(5), other, Dat(8), Dat(9)}) ASSERT_TRUE(channels.AddDat(dat));
  const auto standing = [&](uint64_t seq) {
    return channels.CheckListedDat(kChannel, seq).standing;
  };
  EXPECT_EQ(standing(8), kHeld);
  // The channel holds 5, 8 and 9, so 7 is a gap and 10 lies beyond the newest. Dat 6 below is
  // missing too, but another channel holds that number, and the answer names that file.
  for (const uint64_t seq : {7, 10}) EXPECT_EQ(standing(seq), kMissing) << seq;
  EXPECT_EQ(standing(3), kReleased)
      << "older than the oldest: a crash kept the index from learning";
  const ListedDat renamed = channels.CheckListedDat(kChannel, 6);
  EXPECT_EQ(renamed.standing, kMissing);
  EXPECT_EQ(renamed.heldAs, other);
  EXPECT_EQ(channels.CheckListedDat(Device(9), 7).standing, kHeld) << "no dat to judge by";

  ASSERT_TRUE(channels.RemoveDat(Dat(5)));
  ASSERT_TRUE(channels.RemoveDat(Dat(8)));
  // The oldest is now 9, so 7, missing before, counts as released like everything else below 9.
  for (const uint64_t seq : {3, 5, 7, 8}) EXPECT_EQ(standing(seq), kReleased) << seq;
  EXPECT_EQ(standing(10), kMissing);
}

TEST_F(LocationChannelsTest, ConfigurationDecidesEachChannelsState) {
  constexpr uint64_t kOldServer = 6;
  aliases.Build(std::vector<ServerIdPair>{{7, kOldServer}});
  // In its own group a channel with 0 hours is kNonIrc and one with 24 is kIrc. Device(3), of
  // another group, is urged out after its 48 hours. Device(4) has just a limit, and Device(5)
  // nothing at all, which makes it extinct at once. The channels of the old server take their
  // hours from their namesakes on server 7: 24 for Device(2), 72 for Device(4).
  const std::vector<channel_info> recorded = {{kGroup, 0, Device(1), 0, 0},
                                              {kGroup, 0, Device(2), 0, 24},
                                              {kGroup + 1, 0, Device(3), 500, 48},
                                              {kGroup, 0, Device(6), 500, 0},
                                              {kGroup + 1, 0, Device(7), 0, 0}};
  const std::vector<time_span_limit> limits = {{Device(4), 72, 0}};
  const std::pair<ChannelKey, std::pair<ChannelRecycleState, int>> withDats[] = {
      {Device(1), {kNonIrc, 0}},
      {Device(2), {kIrc, 24}},
      {Device(3), {kUrgedExtinct, 48}},
      {Device(4), {kUrgedExtinct, 72}},
      {Device(5), {kExtinct, 0}},
      {Device(1, kOldServer), {kExtinct, 0}},
      {Device(2, kOldServer), {kUrgedExtinct, 24}},
      {Device(4, kOldServer), {kUrgedExtinct, 72}}};
  for (uint64_t seq = 0; const auto& [key, state] : withDats)
    ASSERT_TRUE(channels.AddDat(Dat(seq++, 17, key)));

  ASSERT_TRUE(channels.ApplyConfig(recorded, limits));

  for (const auto& [key, state] : withDats) EXPECT_EQ(StateAndHours(key), state) << ToString(key);
  // Neither of these two has dats: being recorded in the location's own group is enough for a
  // record, being recorded in another group is not.
  EXPECT_EQ(StateAndHours(Device(6)), std::pair(kIrc, 0));
  EXPECT_FALSE(channels.Find(Device(7)));

  ASSERT_TRUE(channels.RetireChannel(Device(2)));
  EXPECT_EQ(StateAndHours(Device(2)), std::pair(kExtinct, 0));
  // The old server's channel is retired along with its namesake, and Device(1) stays as it was.
  EXPECT_EQ(StateAndHours(Device(2, kOldServer)), std::pair(kExtinct, 0));
  EXPECT_EQ(StateAndHours(Device(1)), std::pair(kNonIrc, 0));
}

TEST_F(LocationChannelsTest, SlaveIsRetiredAlsoWhereItsMasterHasNoRecord) {
  aliases.Build(std::vector<ServerIdPair>{{7, 6}});
  // Dats exist under the old server id 6 only, while configuration and the retire call name server
  // 7. Both must reach the channel through the alias.
  ASSERT_TRUE(channels.AddDat(Dat(1, 17, Device(3, 6))));
  ASSERT_TRUE(
      channels.ApplyConfig(std::vector<channel_info>{{kGroup + 1, 0, Device(3), 0, 24}}, {}));
  ASSERT_EQ(StateAndHours(Device(3, 6)), std::pair(kUrgedExtinct, 24));

  ASSERT_TRUE(channels.RetireChannel(Device(3)));
  EXPECT_EQ(StateAndHours(Device(3, 6)), std::pair(kExtinct, 0));
}

TEST_F(LocationChannelsTest, SoundLocationPostsOnlyGhostsAndLearnsAChangedServerId) {
  for (const ZaFileInfo& dat : {Dat(10, 1), Dat(11, 1), Dat(12, 2)}) PutSound(dat);
  // Idx 3 is of a channel without dats, which makes it the one ghost.
  for (const ZaFileInfo& idx : {Idx(1, 1), Idx(2, 2), Idx(3, 2, Device(4))}) Put(idx);

  SetUpLocation(/*localServerId=*/8);

  EXPECT_THAT(repair.posted, ElementsAre("idx 3 dat"));
  EXPECT_THAT(SeqsOf(Held(kIdxFiles)), ElementsAre(1, 2));
  EXPECT_EQ(RecordedRepairs::Text(channels.GetRepairFiles(Idx(1, 1))), "idx 1 dat 10 11");
  // The ghost's channel is unknown here, so the answer is an empty request and not an error.
  EXPECT_EQ(RecordedRepairs::Text(channels.GetRepairFiles(Idx(3, 2, Device(4)))), "idx dat");
  ASSERT_TRUE(channels.AliasFile().Save());
  EXPECT_THAT(ReadFileLines(roots[0] + "/fv_config"),
              ElementsAre("00000000000000000008,00000000000000000005"));
}

// Of the days with idx files only the lagging one; and a day without one, which nothing else would
// index.
TEST_F(LocationChannelsTest, SoundLocationSendsTheLaggingDayAndTheDaysWithoutIdxToRepair) {
  for (const ZaFileInfo& dat : {Dat(10, 1), Dat(11, 2), Dat(12, 2), Dat(13, 3)}) PutSound(dat);
  Put(Idx(1, 1));
  // The header stops at dat 11 although day 2 also holds dat 12, so both dats go to repair with
  // idx 2.
  PutLagging(Idx(2, 2), Dat(11, 2));

  SetUpLocation(SampleIdentity().hostServerId);

  EXPECT_THAT(repair.posted, ElementsAre("idx 2 dat 11 12", "idx dat 13"));
  EXPECT_THAT(SeqsOf(Held(kIdxFiles)), ElementsAre(1));
  EXPECT_THAT(reports.LogText(), HasSubstr("lagging idx: 0<"));
}

TEST_F(LocationChannelsTest, UnclosedDatSendsTheLastDaysOfEveryChannelToRepair) {
  for (const ZaFileInfo& dat : {Dat(10, 1), Dat(11, 2), Dat(12, 3), Dat(13, 3, Device(4))})
    PutSound(dat);
  // Day 4 has this dat and no idx file, so its request names no idx. Days 2 and 3 go as well, and
  // so does Device(4)'s only day, although the unclosed dat is not its own. Day 1 is left alone
  // and keeps idx 1.
  DatBuilder(Dat(14, 4)).AddSection().WriteUnclosed(roots[0]);
  for (const ZaFileInfo& idx : {Idx(1, 1), Idx(2, 2), Idx(3, 3), Idx(4, 3, Device(4))}) Put(idx);

  SetUpLocation(SampleIdentity().hostServerId);

  EXPECT_THAT(repair.posted,
              ElementsAre("idx 2 dat 11", "idx 3 dat 12", "idx dat 14", "idx 4 dat 13"));
  EXPECT_THAT(SeqsOf(Held(kIdxFiles)), ElementsAre(1));
  EXPECT_THAT(reports.LogText(), HasSubstr("repair is required: 0<" + roots[0] + ">"));
  EXPECT_THAT(reports.LogText(), Not(HasSubstr("recent local id mapping")));
}

}  // namespace
}  // namespace fv::test
