/*
 * Drives the ways a recorded dat leaves storage, by expiry, disposal or a move, and the locks that
 * hold it back. Cases place files and limits, call Start() to begin a run, act through `recycle`,
 * and then compare the files on disk with the removals told to the index and with the reports. A
 * dat that is locked when it goes is told as removed at once, but its file stays until the last
 * unlock, which turns it into a spare (".t"). A second Start() begins a new run, in which locks of
 * the earlier one no longer count.
 */
#include <thread>

#include "storage/recycling/recycling_fixture.h"

namespace fv::test {
namespace {

struct Disposal : ::testing::Test, RecyclingFixture {
  Disposal() { AddLocation(); }

  const ChannelKey channel = Camera(1);
};

TEST(Expiry, DatGoesOnlyWhenItsLastFrameIsBeyondTheTimeSpan) {
  // The channel keeps 24 hours and holds dat 5 alone.
  const struct {
    const char* name;
    int beganHoursAgo;
    // Where empty, the index list is passed without the channel, and thatEndedHoursAgo is unused.
    std::optional<uint64_t> oldestIndexedSeq;
    int thatEndedHoursAgo;
    bool expires;
  } cases[] = {
      {"indexed, and ends within the span", 26, 5, 23, false},
      {"indexed, and ends beyond it", 26, 5, 25, true},
      {"older than an expired indexed dat", 26, 6, 25, true},
      {"newer than an indexed dat that is kept", 60, 4, 23, false},
      {"older than an indexed dat that is kept, within the margin", 47, 6, 1, false},
      {"newer than an expired indexed dat, beyond the margin", 49, 4, 60, true},
      {"not indexed, within the margin", 47, std::nullopt, 0, false},
      {"not indexed, beyond the margin", 49, std::nullopt, 0, true},
      {"dated in the future", -1, 5, 25, false},
  };
  // With a limit of 24 hours, an end known from the index decides exactly: 23 hours ago stays, 25
  // goes. Where the index gives no end that settles it, the dat's start decides, with a margin on
  // top of the limit: begun 47 hours ago it stays, 49 hours ago it goes.
  for (const auto& expiry : cases) {
    SCOPED_TRACE(expiry.name);
    RecyclingFixture storage;
    storage.AddLocation();
    const ChannelKey channel = storage.AddChannel(1, 0, 0, /*timeSpanLimitHours=*/24);
    storage.Place(Dat(5, channel, HoursAgo(expiry.beganHoursAgo)));
    ASSERT_TRUE(storage.Start());
    ChannelKeyList indexed;
    if (expiry.oldestIndexedSeq) {
      indexed.Set({.channel = channel,
                   .oldestDatSeq = *expiry.oldestIndexedSeq,
                   .oldestStart = HoursAgo(expiry.thatEndedHoursAgo + 3),
                   .oldestEnd = HoursAgo(expiry.thatEndedHoursAgo)});
    }
    ASSERT_TRUE(storage.recycle.SetIndexedChannels(indexed));

    EXPECT_EQ(storage.recycle.RecycleExpired(kNow, 8), expiry.expires ? 1 : 0);
    EXPECT_EQ(storage.SeqsOnDisk(".d").empty(), expiry.expires);
    // The cutoff follows from the limit alone, so it is the same whether or not the dat went.
    EXPECT_EQ(storage.recycle.GetTimeSpanCutoff(channel), HoursAgo(24));
  }
}

TEST_F(Disposal, ExpiryTakesFromTheChannelsInTurnDownToTheirLimits) {
  host.SetTime(kNow);
  PlaceDats(AddChannel(1, 0, /*sizeLimitMb=*/500), 100, 12);
  PlaceDats(AddChannel(2, 0, 0, /*timeSpanLimitHours=*/1), 200, 2, HoursAgo(30));
  PlaceDats(AddChannel(3), 300, 12, HoursAgo(9000));
  ASSERT_TRUE(Start());
  // The lock is on the second dat due from this channel, so its removal is told while its file
  // must stay.
  const DatLock lock = recycle.LockDatFile(Dat(101, channel), DatLockMode::kShared);

  // Channel 1 is 2 dats over its size limit and channel 2 has 2 beyond its hour; channel 3 has no
  // limit, so its very old dats stay. Taking turns gives 100, 200, 101, and the cap of 3 leaves
  // 201 to the second call.
  EXPECT_EQ(recycle.RecycleExpired(kNow, 3), 3);
  EXPECT_EQ(recycle.RecycleExpired(kNow, 3), 1);
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(100, 200, 101, 201));
  // Four dats were removed but only three became spares, as 101 is still locked.
  EXPECT_THAT(SeqsOnDisk(".t"), ElementsAre(1, 2, 3));
  EXPECT_TRUE(Exists(PathOf(Dat(101, channel))));
  // A removal carries retention only when the time span caused it: 100 went for size, 200 for age.
  EXPECT_FALSE(told.Removals()[0].retention);
  ASSERT_TRUE(told.Removals()[1].retention);
  EXPECT_EQ(told.Removals()[1].retention->row.timeSpanLimitHours, 1);
  EXPECT_EQ(recycle.GetTimeSpanCutoff(channel), std::nullopt);
}

// A reader lets go of its lock without the recycle lock, so its last unlock can fall between the
// expiry's removal of the dat and its rename: the dat becomes one spare, and nothing is reported.
TEST_F(Disposal, DatUnlockedWhileItExpiresBecomesOneSpare) {
  host.SetTime(kNow);
  const ChannelKey expiring = AddChannel(1, 0, 0, /*timeSpanLimitHours=*/1);
  PlaceDats(expiring, 200, 2, HoursAgo(30));
  struct UnlockOnRemoval : DatRemovalSink {
    Result PostDatRemoval(const DatRemoval& removal) override {
      // The join makes the release finish inside the removal callback; a release that waited for
      // the expiry to end would hang here.
      if (removal.dat.seq == 200) std::thread([&] { EXPECT_TRUE(lock.Release()); }).join();
      return Result::kPosted;
    }
    DatLock lock;
  } index;
  peers.index = &index;
  ASSERT_TRUE(Start());
  index.lock = recycle.LockDatFile(Dat(200, expiring, HoursAgo(30)), DatLockMode::kShared);
  ASSERT_TRUE(index.lock);

  EXPECT_EQ(recycle.RecycleExpired(kNow, 8), 2);
  EXPECT_THAT(SeqsOnDisk(".d"), IsEmpty());
  // One spare each for 200 and 201; a dat turned into a spare by both the expiry and the unlock
  // would break this count.
  EXPECT_THAT(SeqsOnDisk(".t"), SizeIs(2));
  EXPECT_EQ(reports.CountReports(NotifyKind::kError), 0u);
  // The sink is a local that dies before the fixture, so recycling stops while the sink still
  // exists.
  recycle.Stop();
}

TEST_F(Disposal, DatJustClosedIsNotExpiredByAnEndFromBeforeItsLastSection) {
  AddChannel(1, 0, 0, /*timeSpanLimitHours=*/1);
  ASSERT_TRUE(Start());
  std::optional<IssuedFile> dat = recycle.PrepareDatFile(HoursAgo(3), channel, true);
  ASSERT_TRUE(dat);
  ChannelKeyList indexed;
  // This end is already past the one-hour limit, but it is told while the dat is still open, so a
  // later section may follow.
  indexed.Set({.channel = channel, .oldestDatSeq = dat->info.seq, .oldestEnd = HoursAgo(2)});
  ASSERT_TRUE(recycle.SetIndexedChannels(indexed));

  platform.Advance(60'000);
  ASSERT_TRUE(ZaFileClose(std::move(dat->file)));
  // Both expiry calls get kNow, so only the platform clock, moved on after the close, tells them
  // apart.
  EXPECT_EQ(recycle.RecycleExpired(kNow, 8), 0);

  platform.Advance(60'000);  // and the index has told of no later section
  EXPECT_EQ(recycle.RecycleExpired(kNow, 8), 1);
}

TEST_F(Disposal, RemovalThatTheIndexRefusesFailsTheCall) {
  struct FullQueue : DatRemovalSink {
    Result PostDatRemoval(const DatRemoval&) override { return Result::kQueueFull; }
  } index;
  peers.index = &index;
  PlaceDats(AddChannel(1, 0, /*sizeLimitMb=*/500), 100, 12);
  Place(Spare(1));
  ASSERT_TRUE(Start());

  // An empty result means failure, as distinct from 0, which means that nothing was due.
  EXPECT_EQ(recycle.RecycleExpired(kNow, 8), std::nullopt);
  EXPECT_THAT(SeqsOnDisk(".d"), SizeIs(12));
  EXPECT_FALSE(recycle.PrepareDatFile(kNow, channel, true));
  EXPECT_EQ(reports.CountReports(NotifyKind::kWarning), 2u);
  recycle.Stop();
}

TEST_F(Disposal, LockModesClashAndOnlyTheWholeRecordUnlocks) {
  const ZaFileInfo dat = Dat(1, channel);
  // Same sequence number but another channel: a match on the number alone would wrongly lock or
  // unlock dat 1.
  const std::string namesake = PathOf(Dat(1, Camera(2)));
  Place(dat);
  ASSERT_TRUE(Start());

  DatLock lock = recycle.LockDatFile(dat, DatLockMode::kShared);
  EXPECT_FALSE(recycle.LockDatFile(dat, DatLockMode::kExclusive));
  EXPECT_FALSE(recycle.LockDatFileByPath(namesake));
  EXPECT_FALSE(recycle.UnlockDatFileByPath(namesake));
  EXPECT_FALSE(recycle.LockDatFileByPath(PathOf(Spare(1))));
  EXPECT_FALSE(recycle.LockDatFileByPath(Root() + "/notes.txt"));
  EXPECT_TRUE(lock.Release());
  // The shared lock was not taken by path, and it is gone by now, so there is nothing to unlock.
  EXPECT_FALSE(recycle.UnlockDatFileByPath(PathOf(dat)));

  lock = recycle.LockDatFile(dat, DatLockMode::kExclusive);
  EXPECT_TRUE(lock);
  EXPECT_FALSE(recycle.LockDatFileByPath(PathOf(dat)));

  // A lock of an earlier run does not take away one of this run.
  ASSERT_TRUE(Start());
  const DatLock current = recycle.LockDatFile(dat, DatLockMode::kExclusive);
  // The stale lock names the same dat as the current one, so its release must be refused; the
  // clash on the next line shows that the current lock still holds.
  EXPECT_FALSE(lock.Release());
  EXPECT_FALSE(recycle.LockDatFile(dat, DatLockMode::kShared));
  EXPECT_TRUE(Exists(PathOf(dat)));
}

TEST_F(Disposal, TheHostUnlocksOnlyItsOwnLocksOfThisRun) {
  const ZaFileInfo dat = Dat(1, channel);
  const std::string path = PathOf(dat);
  Place(dat);
  ASSERT_TRUE(Start());

  DatLock reader = recycle.LockDatFile(dat, DatLockMode::kShared);
  // The reader's lock does not count as the host's, though both are on the same dat.
  EXPECT_FALSE(recycle.UnlockDatFileByPath(path));
  EXPECT_TRUE(recycle.LockDatFileByPath(path));
  EXPECT_TRUE(recycle.UnlockDatFileByPath(path));
  EXPECT_FALSE(recycle.UnlockDatFileByPath(path));
  EXPECT_TRUE(reader.Release());

  // The host's lock ends with the run; after the restart it releases nobody's.
  EXPECT_TRUE(recycle.LockDatFileByPath(path));
  ASSERT_TRUE(Start());
  reader = recycle.LockDatFile(dat, DatLockMode::kShared);
  EXPECT_FALSE(recycle.UnlockDatFileByPath(path));
  EXPECT_THAT(reports.LogText(), HasSubstr("missing file"));
  // Had the refused unlock dropped the reader's lock, the move would rename the dat away; with the
  // lock intact it copies, and the original path stays.
  EXPECT_TRUE(recycle.MoveDatFile(dat, folder.Subfolder("upload")));
  EXPECT_TRUE(Exists(path)) << "a reader's dat lost its name";
  EXPECT_TRUE(reader.Release());
}

TEST_F(Disposal, HeldDatStaysAndIdxFileThatCannotBeRenamedIsDeleted) {
  Place(Dat(1, channel));
  Place(Idx(1, channel));
  ASSERT_TRUE(Start());
  // Disposing of the dat needs no rename, so the fault strikes the idx file, which is then deleted
  // instead of becoming a spare.
  platform.Inject({.call = FileCall::kRename});

  EXPECT_TRUE(recycle.DisposeFile(Dat(1, channel)));
  EXPECT_TRUE(recycle.DisposeFile(Idx(1, channel)));
  EXPECT_THAT(FileNames(Root()), ElementsAre(::testing::EndsWith(".d")));
  EXPECT_THAT(reports.LogText(), HasSubstr("idx to tmp(0x45d): 0(1) -> 0(1)"));
  EXPECT_EQ(reports.CountReports(NotifyKind::kError), 1u);
}

TEST(MoveDatFile, NeverLosesTheOnlyCopy) {
  for (const bool locked : {false, true}) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "locked " << locked << ", fails " << fails);
      RecyclingFixture storage;
      storage.AddLocation();
      storage.PlaceDats(Camera(1), 1, 2);
      const std::string upload = storage.folder.Subfolder("upload");
      ASSERT_TRUE(storage.Start());
      const ZaFileInfo dat = Dat(1, Camera(1));
      DatLock lock = locked ? storage.recycle.LockDatFile(dat, DatLockMode::kShared) : DatLock();
      // A locked dat is copied and an unlocked one renamed, so the fault goes to the call that the
      // move will use.
      if (fails) storage.platform.Inject({.call = locked ? FileCall::kCopy : FileCall::kRename});

      EXPECT_EQ(storage.recycle.MoveDatFile(dat, upload), !fails);
      EXPECT_EQ(Exists(storage.PathOf(dat)), locked || fails);
      lock.Release();
      // After a successful copy the original waits only for this release; after a failed move it
      // is the only copy and must outlive the unlock.
      EXPECT_EQ(Exists(storage.PathOf(dat)), fails);
      EXPECT_THAT(FileNames(upload), SizeIs(fails ? 0 : 1));
      // Only the copied dat leaves a spare behind, since a rename takes the file itself to the
      // upload folder.
      EXPECT_THAT(storage.SeqsOnDisk(".t"), SizeIs(locked && !fails ? 1 : 0));
      EXPECT_TRUE(storage.recycle.MoveDatFile(Dat(2, Camera(1)), upload));
      // Dat 1 is told as removed in all four combinations, even where its move failed and its file
      // stayed.
      EXPECT_THAT(storage.told.RemovedSeqs(), ElementsAre(1, 2));
    }
  }
}

}  // namespace
}  // namespace fv::test
