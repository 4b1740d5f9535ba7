/*
 * Runs the start of recycling over folders prepared in different states and checks what it makes
 * of them: the numbers that new files get, the faults that stop it, the files it sends to repair
 * and the channels it lists. Locations, channels, limits and files are set up first, since Start
 * is what reads them. A second Start within a test stands for a restart: the disk, the numbers
 * saved through callbacks and those the recycle object has seen carry over.
 */
#include "storage/recycling/recycling_fixture.h"
#include "support/dat_builder.h"

namespace fv::test {
namespace {

using ::testing::Field;

struct Startup : ::testing::Test, RecyclingFixture {
  Startup() { AddLocation(); }

  // Writes a complete dat of one section into the folder of its location, whereas a dat that is
  // merely placed counts as broken. The target server is taken from the dat's channel; a different
  // hostServerId makes it the recording of another host.
  void WriteSoundDat(const ZaFileInfo& dat, uint64_t hostServerId = kLocalServerId) const {
    const uint64_t targetId = dat.chdef.serverId;
    const FileIdentity identity{hostServerId, targetId, MakeServerBlocks(hostServerId),
                                MakeServerBlocks(targetId)};
    DatBuilder(dat, identity).AddSection().Write(Root(dat.locationID));
  }

  // Issues a real idx file, so a call uses up a number.
  uint64_t NextIdxSeq() {
    return recycle.RequestIdxFile(kToday, channel, 0, true).value().info.seq;
  }

  // Initialised before the constructor's body runs, so the channel is added first and the location
  // second. Both are there before a test can call Start.
  const ChannelKey channel = AddChannel(1);
};

TEST_F(Startup, NumbersBeginAtZeroAndJumpAtEachLaterStart) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(callbacks.LoadSeqState(), (SeqState{0, 0, 64}));
  EXPECT_EQ(RecordDat(channel).seq, 0u);
  EXPECT_EQ(NextIdxSeq(), 0u);

  // Dat 0 was issued, so 1 would be next. The restart adds 20 times the third saved value, 20 * 64
  // = 1280, and arrives at 1281. The idx numbers go from 1 to 3201, a jump of 400 * 8 = 3200.
  ASSERT_TRUE(Start());
  EXPECT_EQ(RecordDat(channel).seq, 1 + 20 * 64u);
  EXPECT_EQ(NextIdxSeq(), 1 + 400 * 8u);
  EXPECT_THAT(reports.LogText(), HasSubstr("adjust dat seq: 1 -> 1281"));
}

TEST_F(Startup, NumbersResumeAboveTheFilesTheSavedStateAndTheLastRun) {
  Place(Dat(1000, channel));
  Place(Idx(70, channel));
  Place({0, ZaFileCategory::kSpare32, 5, {}, {}});
  Place(Spare(30));
  // With 0 as the third value there is no jump, and the larger source shows: the saved 5000 beats
  // dat 1000 on disk, while idx file 70 on disk beats the saved 10. Spares simply follow the
  // highest one found, 30.
  ASSERT_TRUE(callbacks.SaveSeqState({5000, 10, 0}));
  ASSERT_TRUE(Start());
  const ZaFileInfo dat = RecordDat(channel);
  EXPECT_EQ(dat.seq, 5000u);
  EXPECT_EQ(NextIdxSeq(), 71u);
  EXPECT_EQ(recycle.AllocateStoreFile(channel).value().info.seq, 31u);

  // With the file deleted and the saved state emptied, the recycle object's own memory of the last
  // run is all that still knows of dat 5000.
  ASSERT_TRUE(platform::Delete(PathOf(dat)));
  ASSERT_TRUE(callbacks.SaveSeqState({}));
  ASSERT_TRUE(Start());
  EXPECT_EQ(RecordDat(channel).seq, 5001u);
}

TEST_F(Startup, NumbersNeverWrapAround) {
  Place(Dat(5, channel));
  // Each state leaves too little room: a dat number at the very end, an idx number nine below it,
  // and a step whose multiple does not fit into 64 bits. A start that fails for this must leave
  // the saved state as it was.
  for (const SeqState& saved :
       {SeqState{UINT64_MAX, 0, 64}, SeqState{0, UINT64_MAX - 9, 64}, SeqState{0, 0, UINT64_MAX}}) {
    ASSERT_TRUE(callbacks.SaveSeqState(saved));
    EXPECT_FALSE(Start());
    EXPECT_THAT(hub.GetLastError().text, HasSubstr("sequence numbers are exhausted"));
    EXPECT_EQ(callbacks.LoadSeqState(), saved);
  }

  // A stray file is left out, and new files are numbered from the others.
  ASSERT_TRUE(callbacks.SaveSeqState({}));
  Place(Dat(UINT64_MAX, channel));
  ASSERT_TRUE(Start());
  EXPECT_EQ(RecordDat(channel).seq, 6u);
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(5, 6, UINT64_MAX));
}

// Spare numbers are not saved and say nothing about age: a stray one near the end stops nothing.
TEST_F(Startup, StraySpareNearTheEndOfTheNumbersLeavesRecordingAlone) {
  Place(Spare(UINT64_MAX));
  ASSERT_TRUE(Start());
  EXPECT_EQ(recycle.AllocateStoreFile(channel).value().info.seq, UINT64_MAX);
  const uint64_t next = recycle.AllocateStoreFile(channel).value().info.seq;
  // Counting on from the stray would wrap to 0. New spares go on 2^40 below it instead, which
  // leaves that many numbers before they reach it.
  EXPECT_EQ(next, UINT64_MAX - (uint64_t{1} << 40));
  EXPECT_EQ(RecordDat(channel).seq, 0u);
  EXPECT_THAT(SeqsOnDisk(".t"), ::testing::Contains(UINT64_MAX));
}

TEST_F(Startup, VolumeFullerThanItsConditionAllowsIsReportedAndGetsNoNewFile) {
  locations[0].recycleCondition = 99;
  PlaceDats(channel, 0, 2);
  ASSERT_TRUE(Start());
  EXPECT_EQ(reports.CountReports(NotifyKind::kFreeSpace), 1u);

  // No spare lies ready here for the idx file, as one does in the policy tests, and both old dats
  // go.
  RecordDat(channel);
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(0, 1));
}

TEST_F(Startup, FailedStartNamesItsReasonAndKeepsNothing) {
  // The last error is read after PrepareDatFile has failed as well, so that refusal must not
  // replace the error of the start.
  const auto errorOfStart = [this] {
    EXPECT_FALSE(Start());
    EXPECT_EQ(recycle.GetLocationCount(), 0);
    EXPECT_FALSE(recycle.PrepareDatFile(kNow, channel, true));
    return hub.GetLastError().index;
  };
  host.Refuse("SeqDiffLow");
  EXPECT_EQ(errorOfStart(), errors::kParametersFailed.index);

  channels.push_back({0, 0, {99, 1, 0}});
  EXPECT_EQ(errorOfStart(), errors::kChannelServerNotSet.index);

  Place(Dat(7, channel));
  // AddLocation returns the number of the new location, so the second dat 7 lies in another folder
  // and belongs to another channel. Dat numbers have to be unique across both. Each root gets a
  // conflict list, and the one in the first names just the file lying there.
  Place(Dat(7, Camera(2), kNow, AddLocation()));
  EXPECT_EQ(errorOfStart(), errors::kFileRing.index);
  EXPECT_THAT(ReadFileLines(Root(0) + "/FV_conflict_list.log"),
              ElementsAre(PathOf(Dat(7, channel))));
  EXPECT_TRUE(Exists(Root(1) + "/FV_conflict_list.log"));

  // With a kSpare32 file present the start has to rename, and it gives up when that fails.
  Place({0, ZaFileCategory::kSpare32, 5, {}, {}});
  platform.Inject({.call = FileCall::kRename});
  EXPECT_EQ(errorOfStart(), errors::kCompactionFailed.index);
}

TEST_F(Startup, OnlyABrokenDatAtTheNewEndCallsForRepair) {
  // Dat 1 is merely placed and therefore broken, but the newer dat 2 is sound, so the damage is
  // logged and nothing is repaired. The idx file belongs to the set-up too, as a day without one
  // could need repair for that reason.
  Place(Dat(1, channel));
  WriteSoundDat(Dat(2, channel));
  Place(Idx(1, channel));
  ASSERT_TRUE(Start());
  EXPECT_THAT(reports.LogText(), HasSubstr("broken dat: 0<" + PathOf(Dat(1, channel))));
  EXPECT_THAT(told.Repairs(), IsEmpty());

  // A newest dat that cannot be opened is not thereby broken: it leads to an error report, not to
  // a repair.
  platform.Inject({.call = FileCall::kOpen, .pathContains = PathOf(Dat(2, channel))});
  WriteSoundDat(Dat(1, channel));
  ASSERT_TRUE(Start());
  // Reported as an error, for the host to learn of.
  EXPECT_THAT(reports.LogText(), testing::ContainsRegex(R"(\[3 @ 56\.[0-9]+\] invalid dat\()"));
  EXPECT_THAT(told.Repairs(), IsEmpty());

  // Now the broken dat is the newest one, and the repair is given all three dats of the day.
  Place(Dat(3, channel));
  ASSERT_TRUE(Start());
  ASSERT_THAT(told.Repairs(), SizeIs(1));
  EXPECT_THAT(told.Repairs()[0].datFiles, SizeIs(3));
}

TEST_F(Startup, BrokenIdxFilesOfADayGoToRepairOnceAndLeaveTheListing) {
  const _ZATIME yesterday = ZaTimeGetPureDate(HoursAgo(24));
  WriteSoundDat(Dat(1, channel, HoursAgo(24)));
  WriteSoundDat(Dat(2, channel));
  const std::vector<ZaFileInfo> today = {Idx(2, channel), Idx(3, channel)};
  for (const ZaFileInfo& idx : {Idx(1, channel, yesterday), today[0], today[1]}) Place(idx);
  ASSERT_TRUE(Start());

  // The two idx files share a channel and a day, so they make one repair, which also carries that
  // day's dat. Yesterday's idx file is not part of it and is the one file still fetched
  // afterwards.
  ASSERT_TRUE(recycle.PostRepairs(*holders, today));
  ASSERT_THAT(told.Repairs(), SizeIs(1));
  EXPECT_EQ(told.Repairs()[0].idxFiles, today);
  EXPECT_THAT(told.Repairs()[0].datFiles, ElementsAre(Dat(2, channel)));
  const auto worker = holders->Worker(0);
  worker->BeginFetch(kIdxFiles);
  EXPECT_EQ(worker->FetchNext(), Idx(1, channel, yesterday));
  EXPECT_EQ(worker->FetchNext(), std::nullopt);
}

TEST_F(Startup, RecordingsUnderAnEarlierServerIdBelongToTheChannelOfToday) {
  // The same device and stream as channel, but under server 3.
  const ChannelKey slave{3, 1, 0};
  channels[0].timeSpanLimitHours = 24;
  channels.push_back({0, 0, slave});
  WriteSoundDat(Dat(1, slave, HoursAgo(50)), /*hostServerId=*/3);
  ASSERT_TRUE(Start());
  EXPECT_EQ(aliases.Master(slave), channel);
  EXPECT_TRUE(registry.Find(3));
  EXPECT_TRUE(Exists(Root() + "/fv_config"));
  EXPECT_FALSE(recycle.IsRecordingChannel(slave));

  RecordDat(channel);
  const std::vector<ChannelListRow> rows = recycle.ListChannels({});
  // The dats of both ids are merged into one row: the oldest time comes from the slave's dat 1,
  // the newest number from dat 2 just recorded, and the size covers both.
  ASSERT_THAT(rows, ElementsAre(Field(&ChannelListRow::channel, channel)));
  EXPECT_EQ(rows[0].oldestTime, HoursAgo(50));
  EXPECT_EQ(rows[0].newestDatId, 2u);
  EXPECT_EQ(rows[0].bytes, 2u * kStorageFileSize);

  EXPECT_TRUE(recycle.RemoveChannel(slave));  // changes nothing
  // The slave's dat, 50 hours old, falls under the 24-hour limit that was set for channel.
  EXPECT_EQ(recycle.RecycleExpired(kNow, 8), 1);
}

TEST_F(Startup, DatsAreFoundAcrossDaysAndLocations) {
  AddLocation();
  Place(Dat(10, channel, HoursAgo(48), 0));
  Place(Dat(11, channel, HoursAgo(24), 1));
  Place(Dat(12, channel, HoursAgo(0), 0));
  Place(Dat(14, channel, HoursAgo(48), 0));  // the clock was set back
  ASSERT_TRUE(Start());

  // The search goes by number and not by time, so dat 14 counts as newer than dat 12 despite its
  // earlier clock. The bound itself is excluded, which is why nothing lies below 10.
  EXPECT_EQ(recycle.FindNewestDatBelow(channel, 10), std::nullopt);
  EXPECT_EQ(recycle.FindNewestDatBelow(channel, 12), Dat(11, channel, HoursAgo(24), 1));
  EXPECT_EQ(recycle.FindNewestDatBelow(channel, 14), Dat(12, channel));
  EXPECT_EQ(recycle.FindNewestDatBelow(channel, 99), Dat(14, channel, HoursAgo(48)));

  const IndexedChannel indexed[] = {{channel, 11}};
  EXPECT_EQ(recycle.ListChannels({}).at(0).oldestDatId, 10u);
  // Dats below the indexed number do not count, so the list begins at 11. Its time is reported as
  // the oldest, although that of dat 14 is earlier.
  EXPECT_EQ(recycle.ListChannels(indexed).at(0).oldestDatId, 11u);
  EXPECT_EQ(recycle.ListChannels(indexed).at(0).oldestTime, HoursAgo(24));
}

struct MockConstellation : TimeSpanLimitSink {
  MOCK_METHOD(bool, SetTimeSpanLimit, (const ChannelKey&, int32_t, bool), (override));
};

TEST_F(Startup, ConstellationModeNeedsNoListingAndHearsTheLimitsOutsideTheLock) {
  parameters.RecycleCtrlFlags = Parameters::kRecycleConstellationMode;
  channels[0].timeSpanLimitHours = 24;
  limits.push_back({Camera(2), 72});
  MockConstellation constellation;
  peers.constellation = &constellation;
  // Calls back into recycle from within the sink, which needs the recycle lock to be free at that
  // moment. No number lies below 0, so the result is true.
  const auto callBack = [this] { return !recycle.FindNewestDatBelow(channel, 0); };
  EXPECT_CALL(constellation, SetTimeSpanLimit(channel, 24, true)).WillOnce(callBack);
  EXPECT_CALL(constellation, SetTimeSpanLimit(Camera(2), 72, false)).WillOnce(callBack);
  // Set off by RemoveChannel at the end of the test; the two calls above belong to Start.
  EXPECT_CALL(constellation, SetTimeSpanLimit(channel, 0, false)).WillOnce(callBack);
  ASSERT_TRUE(callbacks.SaveSeqState({0, 0, 100}));

  ASSERT_TRUE(Start());
  // Both numbers move by 20 * 100 = 2000, and the new state is saved during the start.
  EXPECT_EQ(callbacks.LoadSeqState(), (SeqState{2000, 2000, 100}));
  const ZaFileInfo dat = recycle.PrepareDatFile(kNow, channel, /*longName=*/false).value().info;
  EXPECT_TRUE(recycle.LockDatFileByPath(PathOf(dat)));
  EXPECT_TRUE(recycle.RemoveChannel(channel));
}

TEST_F(Startup, UnlistedSpareOfAnEarlierRunMakesWayForANewOne) {
  parameters.RecycleCtrlFlags = Parameters::kRecycleConstellationMode;
  Place(Spare(2));
  ASSERT_TRUE(Start());

  IssuedFile idx = recycle.RequestIdxFile(kToday, channel, 0, true).value();
  EXPECT_TRUE(recycle.DisposeFile(idx.info, std::move(idx.file)));
  // Spare 2 is unknown because this mode lists no folder, so its number is given out again. The
  // disposed idx file takes its place, without an error report.
  EXPECT_THAT(SeqsOnDisk(".t"), ElementsAre(2));
  EXPECT_EQ(reports.CountReports(NotifyKind::kError), 0u);
}

}  // namespace
}  // namespace fv::test
