#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "format/file_info.h"
#include "foundation/text.h"
#include "storage/recycling/recycling_fixture.h"
#include "support/wait.h"

namespace fv::test {
namespace {

ino_t Inode(const std::string& path) {
  struct stat status = {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

// Whether the thread waits in the kernel, as on a lock or a condition.
bool IsAsleep(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t nameEnd = line.rfind(')');
  return nameEnd != std::string::npos && line.size() > nameEnd + 2 && line[nameEnd + 2] == 'S';
}

struct Requests : ::testing::Test, RecyclingFixture {
  // One of the volume's files is the channel's reserved spare.
  void FillVolume(int dats) {
    AddLocation(dats + 1);
    ASSERT_TRUE(Start());
    for (int i = 0; i < dats; ++i) recorded.push_back(RecordDat(channel));
  }

  // A full volume: `own` dats of the channel, then `others` of a second channel, whose key it
  // returns, and the channel's reserved spare unless told otherwise.
  ChannelKey FillWithTwoChannels(int own, int others, bool withSpare = true) {
    const ChannelKey other = AddChannel(2);
    AddLocation(/*roomInFiles=*/0);
    PlaceDats(channel, 0, own);
    PlaceDats(other, static_cast<uint64_t>(own), others);
    if (withSpare) Place(Spare(1));
    EXPECT_TRUE(Start());
    return other;
  }

  void Sign(const ZaFileInfo& file) const { PatchFile(PathOf(file), 4096, RandomBytes(64)); }
  bool IsSigned(const ZaFileInfo& file) const {
    return ReadFile(PathOf(file), 4096, 64) != std::string(64, '\0');
  }

  const ChannelKey channel = AddChannel(1);
  std::vector<ZaFileInfo> recorded;
};

TEST_F(Requests, OldestDatOfTheGroupIsRenamedIntoTheNewestAndErased) {
  AddLocation(/*roomInFiles=*/6);
  AddLocation(/*roomInFiles=*/1, /*groupId=*/1);
  Place(Dat(0, Camera(9), kNow, 1));
  ASSERT_TRUE(Start());
  const ZaFileInfo oldest = RecordDat(channel);
  for (int i = 0; i < 4; ++i) RecordDat(channel);
  Sign(oldest);
  const ino_t inode = Inode(PathOf(oldest));

  const ZaFileInfo newest = RecordDat(channel);
  EXPECT_EQ(Inode(PathOf(newest)), inode);
  EXPECT_FALSE(IsSigned(newest));
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(2, 3, 4, 5, 6));
  EXPECT_THAT(FileNames(Root()), SizeIs(6));
  EXPECT_THAT(SeqsOnDisk(".d", 1), ElementsAre(0));
  ASSERT_THAT(told.Removals(), SizeIs(1));
  EXPECT_EQ(told.Removals()[0].dat, oldest);
}

// A dat that a reader or the host holds is never taken: it stays in the tables and the index, and
// the request recycles the next dat that the rules let go. Once the last lock is gone, it goes.
TEST_F(Requests, HeldDatStaysUntilItsLastUnlockWhileTheNextOneGoes) {
  FillWithTwoChannels(3, 3);
  ASSERT_FALSE(HasFailure());
  const ZaFileInfo held = Dat(0, channel);
  Sign(held);
  DatLock first = recycle.LockDatFile(held, DatLockMode::kShared);
  ASSERT_TRUE(recycle.LockDatFileByPath(PathOf(held)));

  RecordDat(channel);
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(3));
  EXPECT_TRUE(first.Release());
  RecordDat(channel);
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(3, 4));
  EXPECT_TRUE(IsSigned(held));
  EXPECT_TRUE(recycle.LockDatFile(held, DatLockMode::kShared).Release());

  ASSERT_TRUE(recycle.UnlockDatFileByPath(PathOf(held)));
  RecordDat(channel);
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(3, 4, 0));
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(1, 2, 5, 6, 7, 8));
  EXPECT_FALSE(recycle.LockDatFile(held, DatLockMode::kShared));
}

TEST_F(Requests, AnUnlockFromBeforeARestartLeavesTheLockTakenSince) {
  const ChannelKey other = FillWithTwoChannels(3, 3, /*withSpare=*/false);
  ASSERT_FALSE(HasFailure());
  const ZaFileInfo held = Dat(0, channel);
  Sign(held);
  const std::string path = PathOf(held);
  ASSERT_TRUE(recycle.LockDatFileByPath(path));
  ASSERT_TRUE(Start());
  ASSERT_TRUE(recycle.LockDatFileByPath(path));  // an exporter's, after the restart

  EXPECT_FALSE(recycle.UnlockDatFileByPath(path)) << "the lock from before the stop";
  RecordDat(other);
  EXPECT_TRUE(IsSigned(held)) << "the exporter's dat was recycled";
  EXPECT_THAT(SeqsOnDisk(".d"), testing::Contains(0));
  EXPECT_TRUE(recycle.UnlockDatFileByPath(path));
  EXPECT_FALSE(recycle.UnlockDatFileByPath(path));
  RecordDat(other);
  EXPECT_THAT(SeqsOnDisk(".d"), testing::Not(testing::Contains(0)))
      << "the unlocked dat stays held";
}

// An unlock while stopped is for a lock that the stop dropped, and counts against it: else, after
// the next start, the exporter's unlock would be taken for that one and its lock held for good.
TEST_F(Requests, AnUnlockWhileStoppedCountsAgainstTheDroppedLock) {
  FillVolume(/*dats=*/3);
  const std::string path = PathOf(recorded[0]);
  ASSERT_TRUE(recycle.LockDatFileByPath(path));
  recycle.Stop();
  EXPECT_FALSE(recycle.UnlockDatFileByPath(path));
  ASSERT_TRUE(Start());

  ASSERT_TRUE(recycle.LockDatFileByPath(path));  // an exporter's
  EXPECT_TRUE(recycle.UnlockDatFileByPath(path)) << "the exporter's unlock was refused";
  EXPECT_FALSE(recycle.UnlockDatFileByPath(path));
  RecordDat(channel);
  EXPECT_THAT(SeqsOnDisk(".d"), testing::Not(testing::Contains(recorded[0].seq)));
}

// Recycling renames and erases under its lock. What queries ask waits for none of it: every other
// dat can be locked and let go, and the dat on its way is refused once it has left.
TEST_F(Requests, QueriesDoNotWaitForRecyclingsFileCalls) {
  FillVolume(/*dats=*/3);
  std::mutex mutex;
  std::condition_variable changed;
  bool erasing = false;
  bool mayErase = false;
  platform.Observe([&](FileCall call, const std::string& /*path*/) {
    if (call != FileCall::kErase) return;
    std::unique_lock lock(mutex);
    erasing = true;
    changed.notify_all();
    changed.wait(lock, [&] { return mayErase; });
  });
  std::thread recorder([&] { RecordDat(channel); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return erasing; }));
  }

  std::atomic<bool> answered = false;
  std::thread recycled(
      [&] { EXPECT_FALSE(recycle.LockDatFile(recorded[0], DatLockMode::kShared)); });
  std::thread query([&] {
    DatLock lock = recycle.LockDatFile(recorded[1], DatLockMode::kShared);
    EXPECT_TRUE(lock);
    EXPECT_THAT(recycle.CheckListedDats(channel, 0, {&recorded[1].seq, 1}), SizeIs(1));
    EXPECT_EQ(recycle.FindNewestDatBelow(channel, UINT64_MAX), recorded[2]);
    EXPECT_THAT(recycle.ListChannels({}), SizeIs(1));
    EXPECT_TRUE(recycle.IsRecordingChannel(channel));
    EXPECT_TRUE(lock.Release());
    EXPECT_TRUE(recycle.LockDatFileByPath(PathOf(recorded[2])));
    EXPECT_TRUE(recycle.UnlockDatFileByPath(PathOf(recorded[2])));
    answered = true;
  });
  const bool inTime = WaitUntil([&] { return answered.load(); }, std::chrono::seconds(10));
  {
    const std::lock_guard lock(mutex);
    mayErase = true;
  }
  changed.notify_all();
  query.join();
  recorder.join();
  recycled.join();
  platform.Observe(nullptr);
  EXPECT_TRUE(inTime) << "a query waited for an erase";
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(1, 2, 3));
  EXPECT_THAT(reports.LogText(), HasSubstr(Format("recycled file: %s %" PRIu64,
                                                  ToString(channel).c_str(), recorded[0].seq)));
}

// A channel's dats under an earlier server id are its own: its later dats of today wait behind a
// held older one of that id on the location, as they wait behind one of today's id, since the
// index lets a location's dats of a channel go oldest first.
TEST_F(Requests, LaterDatsWaitBehindAHeldOneOfAnEarlierServerId) {
  const ChannelKey earlier{3, 1, 0};
  channels.push_back({0, 0, earlier});
  AddLocation(/*roomInFiles=*/0);
  const ZaFileInfo old = Dat(0, earlier, HoursAgo(50));
  const FileIdentity identity{3, 3, MakeServerBlocks(3), MakeServerBlocks(3)};
  DatBuilder(old, identity).AddSection().Write(Root());
  PlaceDats(channel, 1, 3);
  ASSERT_TRUE(Start());
  ASSERT_EQ(aliases.Master(earlier), channel);
  const DatLock held = recycle.LockDatFile(old, DatLockMode::kShared);
  ASSERT_TRUE(held);

  EXPECT_FALSE(recycle.PrepareDatFile(kNow, channel, true));
  EXPECT_THAT(told.Removals(), IsEmpty());
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(0, 1, 2, 3));
}

// Where every dat that could go is held, the request fails and gives up none of them.
TEST_F(Requests, RequestFailsWhenEveryDatThatCouldGoIsHeld) {
  FillVolume(/*dats=*/2);
  const DatLock first = recycle.LockDatFile(recorded[0], DatLockMode::kShared);
  const auto reader = platform::File::Open(PathOf(recorded[1]));

  EXPECT_FALSE(recycle.PrepareDatFile(kNow, channel, true));
  EXPECT_THAT(told.Removals(), IsEmpty());
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(0, 1));
}

// A reader that asks for a dat while recycling renames it learns what became of it: one that could
// not be renamed stays, and the reader gets it, or a query or an export would go without a dat that
// is still listed and on disk.
TEST(DatBeingRenamed, IsGivenToAReaderThatAskedMeanwhileWhereItStays) {
  const auto queryLock = std::make_shared<DatLock>();
  const struct {
    const char* name;
    std::function<bool(CRecycleCtrl&, const ZaFileInfo&, const std::string&)> lock;
    std::function<bool(CRecycleCtrl&, const std::string&)> unlock;
  } readers[] = {
      {"a query",
       [queryLock](CRecycleCtrl& recycle, const ZaFileInfo& dat, const std::string&) {
         *queryLock = recycle.LockDatFile(dat, DatLockMode::kShared);
         return static_cast<bool>(*queryLock);
       },
       [queryLock](CRecycleCtrl&, const std::string&) { return queryLock->Release(); }},
      {"the host",
       [](CRecycleCtrl& recycle, const ZaFileInfo&, const std::string& path) {
         return recycle.LockDatFileByPath(path);
       },
       [](CRecycleCtrl& recycle, const std::string& path) {
         return recycle.UnlockDatFileByPath(path);
       }},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    RecyclingFixture storage;
    const ChannelKey channel = storage.AddChannel(1);
    storage.AddLocation(/*roomInFiles=*/4);
    ASSERT_TRUE(storage.Start());
    const ZaFileInfo oldest = storage.RecordDat(channel);
    for (int i = 0; i < 2; ++i) storage.RecordDat(channel);
    const std::string path = storage.PathOf(oldest);
    storage.platform.Inject({.call = FileCall::kRename,
                             .pathContains = path,
                             .error = SystemError::kAccessDenied,
                             .times = Fault::kForever});
    std::atomic<bool> asked = false;
    std::atomic<bool> answered = false;
    std::atomic<pid_t> readerThread = 0;
    bool held = false;
    std::thread query;
    storage.platform.Observe([&](FileCall call, const std::string& renamed) {
      if (call != FileCall::kRename || renamed != path || asked.exchange(true)) return;
      query = std::thread([&] {
        readerThread = static_cast<pid_t>(syscall(SYS_gettid));
        held = reader.lock(storage.recycle, oldest, path);
        answered = true;
      });
      // The reader is refused at once, or waits for the rename's outcome.
      EXPECT_TRUE(
          WaitUntil([&] { return answered || (readerThread != 0 && IsAsleep(readerThread)); }));
    });
    (void)storage.recycle.PrepareDatFile(kNow, channel, /*longName=*/true);
    storage.platform.Observe(nullptr);
    if (query.joinable()) query.join();
    ASSERT_TRUE(asked) << "the oldest dat was not chosen";
    EXPECT_TRUE(held) << "refused a dat that stays";
    EXPECT_THAT(storage.SeqsOnDisk(".d"), testing::Contains(oldest.seq));
    EXPECT_EQ(reader.unlock(storage.recycle, path), held);
  }
}

TEST_F(Requests, DatBeingWrittenIsNeitherRecycledNorExpired) {
  const ChannelKey slow = AddChannel(2, 0, 0, /*timeSpanLimitHours=*/1);
  AddLocation(/*roomInFiles=*/4);
  ASSERT_TRUE(Start());
  std::optional<IssuedFile> open = recycle.PrepareDatFile(HoursAgo(100), slow, true);
  ASSERT_TRUE(open);

  RecordDat(channel);
  RecordDat(channel);
  EXPECT_EQ(recycle.RecycleExpired(kNow, 10), 0);
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(1));

  // With nothing but open dats left, a request fails.
  const std::optional<IssuedFile> alsoOpen = recycle.PrepareDatFile(kNow, channel, true);
  EXPECT_FALSE(recycle.PrepareDatFile(kNow, slow, true));
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(0, 3));

  ASSERT_TRUE(ZaFileClose(std::move(open->file)));
  EXPECT_EQ(recycle.RecycleExpired(kNow, 10), 1);
}

TEST_F(Requests, SourcesThatVanishedArePassedOverAndOnesInUseStay) {
  const ChannelKey other = AddChannel(2);
  AddLocation(/*roomInFiles=*/0);
  PlaceDats(channel, 0, 4);
  PlaceDats(other, 4, 2);
  Place(Spare(1));
  Place(Spare(2));
  ASSERT_TRUE(Start());
  ASSERT_TRUE(platform::Delete(PathOf(Spare(2))));
  ASSERT_TRUE(platform::Delete(PathOf(Dat(0, channel))));
  Sign(Dat(1, channel));
  const auto reader = platform::File::Open(PathOf(Dat(1, channel)));

  RecordDat(channel);
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(0, 4));
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(1, 2, 3, 5, 6));
  EXPECT_TRUE(IsSigned(Dat(1, channel)));
  EXPECT_EQ(reports.CountReports(NotifyKind::kError), 0u);
}
TEST_F(Requests, RequestThatCannotSucceedCostsNoRecording) {
  AddLocation(/*roomInFiles=*/0);
  PlaceDats(channel, 0, 2);
  ASSERT_TRUE(Start());

  EXPECT_FALSE(recycle.PrepareDatFile({2024, 13, 1, 0, 0, 0, 0}, channel, true));
  EXPECT_FALSE(recycle.PrepareDatFile(kNow, channel, /*longName=*/false));  // after long ones
  EXPECT_FALSE(recycle.PrepareDatFile(kNow, Camera(9), true));
  EXPECT_FALSE(recycle.AllocateStoreFile(Camera(9)));
  EXPECT_FALSE(recycle.RequestIdxFile(kToday, Camera(9), 0, true));
  EXPECT_FALSE(recycle.RequestIdxFile(kToday, channel, 1, true));
  EXPECT_FALSE(recycle.RequestIdxFile(kNow, channel, 0, true));
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(0, 1));
  EXPECT_THAT(told.Removals(), IsEmpty());
}

TEST(FailedFileCall, EndsTheRequestWithItsKindOfReportAndTheNextOneSucceeds) {
  const struct {
    int room;
    FileCall call;
    SystemError error;
    NotifyKind kind;
    const char* text;
  } cases[] = {
      {4, FileCall::kAllocate, SystemError::kDiskFull, NotifyKind::kError, "0x70, 0<"},
      {4, FileCall::kOpen, SystemError::kOutOfResources, NotifyKind::kWarning, "0xe, 0<"},
      {0, FileCall::kRename, SystemError::kDiskFull, NotifyKind::kError, "error unexpected 0x70"},
      {0, FileCall::kErase, SystemError::kOutOfResources, NotifyKind::kWarning,
       "memory is exhausted 0xe"},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.text);
    RecyclingFixture storage;
    storage.AddLocation(failure.room);
    const ChannelKey channel = storage.AddChannel(1);
    storage.PlaceDats(channel, 0, 2);
    storage.Place(Spare(1));
    ASSERT_TRUE(storage.Start());

    storage.platform.Inject({.call = failure.call, .error = failure.error});
    EXPECT_FALSE(storage.recycle.PrepareDatFile(kNow, channel, true));
    EXPECT_EQ(storage.reports.CountReports(failure.kind), 1u);
    EXPECT_THAT(storage.reports.LogText(), HasSubstr(failure.text));
    EXPECT_THAT(storage.SeqsOnDisk(".d"), ElementsAre(0, 1));
    EXPECT_EQ(storage.RecordDat(channel).seq, 3u);
  }
}

// Until recycling works again, the oldest dat keeps its bytes and its place, and the index is told
// of no removal: only a dat that was really given up leaves them.
TEST(FailedRecycling, LeavesTheDatWholeAndQueryableUntilItCanBeTaken) {
  const struct {
    FileCall call;
    SystemError error;
  } cases[] = {
      {FileCall::kRename, SystemError::kDiskFull},
      {FileCall::kErase, SystemError::kDeviceFailure},
      {FileCall::kOpen, SystemError::kAccessDenied},
      {FileCall::kStat, SystemError::kDeviceFailure},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(static_cast<int>(failure.call));
    RecyclingFixture storage;
    storage.AddLocation(/*roomInFiles=*/0);
    const ChannelKey channel = storage.AddChannel(1);
    storage.PlaceDats(channel, 0, 3);
    storage.Place(Spare(1));
    ASSERT_TRUE(storage.Start());
    const ZaFileInfo oldest = Dat(0, channel);
    const std::vector<uint8_t> signature = RandomBytes(64);
    PatchFile(storage.PathOf(oldest), 4096, signature);

    storage.platform.Inject(
        {.call = failure.call, .error = failure.error, .times = Fault::kForever});
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(storage.recycle.PrepareDatFile(kNow, channel, true));
    storage.platform.ClearFaults();
    EXPECT_THAT(storage.told.Removals(), IsEmpty());
    EXPECT_THAT(storage.SeqsOnDisk(".d"), ElementsAre(0, 1, 2));
    EXPECT_EQ(ReadFile(storage.PathOf(oldest), 4096, 64),
              std::string(signature.begin(), signature.end()));
    DatLock reader = storage.recycle.LockDatFile(oldest, DatLockMode::kShared);
    EXPECT_TRUE(reader);
    EXPECT_TRUE(reader.Release());

    const ZaFileInfo made = storage.RecordDat(channel);
    EXPECT_THAT(storage.told.RemovedSeqs(), ElementsAre(0));
    EXPECT_THAT(storage.SeqsOnDisk(".d"), ElementsAre(1, 2, made.seq));
    EXPECT_EQ(ReadFile(storage.PathOf(made), 4096, 64), std::string(64, '\0'));
  }
}

// The dat is erased under a spare's name on its way; stopped there, it is a spare, and no dat's
// name ever holds its old bytes.
TEST_F(Requests, DatErasedOnItsWayStaysASpareWhenItCannotTakeTheNewName) {
  FillVolume(/*dats=*/3);
  Sign(recorded[0]);
  platform.Inject({.call = FileCall::kRename, .pathContains = ".t"});

  EXPECT_FALSE(recycle.PrepareDatFile(kNow, channel, true));
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(0));
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(1, 2));
  const ZaFileInfo made = RecordDat(channel);
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(0));
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(1, 2, made.seq));
  EXPECT_FALSE(IsSigned(made));
}

// An immutable file cannot be renamed, and one that a backup shares through a hard link cannot be
// erased on a full volume, which has no room for a file of its own. Chosen first again and again,
// either would stop every request.
TEST(DatThatCannotBeRecycled, IsKeptAndTheNextOldestRecycled) {
  const struct {
    const char* name;
    std::function<std::vector<Fault>(RecyclingFixture&, const ZaFileInfo&)> obstacle;
  } cases[] = {
      {"immutable",
       [](RecyclingFixture& storage, const ZaFileInfo& dat) {
         return std::vector<Fault>{{.call = FileCall::kRename,
                                    .pathContains = storage.PathOf(dat),
                                    .error = SystemError::kAccessDenied,
                                    .times = Fault::kForever}};
       }},
      {"shared on a full volume",
       [](RecyclingFixture& storage, const ZaFileInfo& dat) {
         std::filesystem::create_hard_link(storage.PathOf(dat),
                                           storage.folder.Subfolder("backup") + "/dat");
         std::vector<Fault> full;
         for (const FileCall call : {FileCall::kAllocate, FileCall::kWrite}) {
           full.push_back({.call = call,
                           .pathContains = std::string(kOwnFileSuffix),
                           .error = SystemError::kDiskFull,
                           .times = Fault::kForever});
         }
         return full;
       }},
  };
  for (const auto& obstacle : cases) {
    SCOPED_TRACE(obstacle.name);
    RecyclingFixture storage;
    const ChannelKey channel = storage.AddChannel(1);
    const ChannelKey other = storage.AddChannel(2);
    storage.AddLocation(/*roomInFiles=*/0);
    storage.PlaceDats(channel, 0, 2);
    storage.PlaceDats(other, 2, 3);
    ASSERT_TRUE(storage.Start());
    const ZaFileInfo oldest = Dat(0, channel);
    const std::vector<uint8_t> signature = RandomBytes(64);
    PatchFile(storage.PathOf(oldest), 4096, signature);
    for (const Fault& fault : obstacle.obstacle(storage, oldest)) storage.platform.Inject(fault);

    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(storage.recycle.PrepareDatFile(kNow, i < 2 ? other : channel, true));
    }
    EXPECT_THAT(storage.told.RemovedSeqs(), ElementsAre(2, 3, 4, 5, 6));
    EXPECT_THAT(storage.SeqsOnDisk(".d"), ElementsAre(0, 1, 7));
    EXPECT_EQ(ReadFile(storage.PathOf(oldest), 4096, 64),
              std::string(signature.begin(), signature.end()));
    EXPECT_EQ(storage.reports.CountReports(NotifyKind::kError), 1u);
    EXPECT_TRUE(storage.recycle.LockDatFile(oldest, DatLockMode::kShared).Release());

    // With nothing else left, it is tried again.
    storage.platform.ClearFaults();
    storage.RecordDat(channel);
    EXPECT_THAT(storage.SeqsOnDisk(".d"), ElementsAre(1, 7, 8));
    const std::string backup = storage.folder.Path() + "/backup/dat";
    if (std::filesystem::exists(backup)) {
      EXPECT_EQ(ReadFile(backup, 4096, 64), std::string(signature.begin(), signature.end()));
    }
  }
}

// A volume that is merely full when the oldest dat is erased is no reason to take a newer clip of
// another channel: the dat stays next, and the request fails.
TEST_F(Requests, AFullVolumeWhileTheOldestIsErasedFailsTheRequestAndKeepsThatDatNext) {
  const ChannelKey other = FillWithTwoChannels(2, 3);
  ASSERT_FALSE(HasFailure());
  Sign(Dat(0, channel));
  platform.Inject({.call = FileCall::kErase, .error = SystemError::kDiskFull});

  EXPECT_FALSE(recycle.PrepareDatFile(kNow, other, true));
  EXPECT_THAT(told.Removals(), IsEmpty());
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(0, 1, 2, 3, 4));
  EXPECT_TRUE(IsSigned(Dat(0, channel)));
  RecordDat(other);
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(0));
}

// A channel alone on its volume whose every dat is immutable: each later request finds only the
// kept dat, and fails on it without telling the host again, which was told once. Once the file may
// be renamed, it is.
TEST_F(Requests, DatsThatCannotBeRenamedAreReportedOnceAndTakenOnceTheyMayBe) {
  AddLocation(/*roomInFiles=*/0);
  PlaceDats(channel, 0, 3);
  ASSERT_TRUE(Start());
  for (uint64_t seq = 0; seq < 3; ++seq) {
    platform.Inject({.call = FileCall::kRename,
                     .pathContains = PathOf(Dat(seq, channel)),
                     .error = SystemError::kAccessDenied,
                     .times = Fault::kForever});
  }

  for (int i = 0; i < 5; ++i) EXPECT_FALSE(recycle.PrepareDatFile(kNow, channel, true));
  EXPECT_EQ(reports.CountReports(NotifyKind::kError), 1u);
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(0, 1, 2));

  platform.ClearFaults();
  RecordDat(channel);
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(0, 1));  // the reserved spare's and the dat's
}

TEST_F(Requests, AShortageCostsNoSpareAndNoDat) {
  FillVolume(/*dats=*/3);
  const auto requestInVain = [&] {
    platform.Inject(
        {.call = FileCall::kOpen, .error = SystemError::kOutOfResources, .times = Fault::kForever});
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(recycle.PrepareDatFile(kNow, channel, true));
    platform.ClearFaults();
  };
  requestInVain();
  std::optional<IssuedFile> store = recycle.AllocateStoreFile(channel);
  ASSERT_TRUE(store);
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(1, 2));

  ASSERT_TRUE(recycle.DisposeFile(store->info, std::move(store->file)));
  requestInVain();
  const uint64_t newest = RecordDat(channel).seq;
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(1, 2, newest));
}

TEST_F(Requests, IdxFileIsMadeOfTheReservedSpareAndGoesBackToTheSpares) {
  FillVolume(/*dats=*/3);
  const ino_t reserved = Inode(PathOf(Spare(1)));
  std::optional<IssuedFile> idx = recycle.RequestIdxFile(kToday, channel, 0, true);
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->info, Idx(0, channel));
  EXPECT_EQ(idx->file->m_mode, FileMode::kReadWrite);
  EXPECT_EQ(Inode(PathOf(idx->info)), reserved);
  EXPECT_THAT(told.Removals(), IsEmpty());

  // The next one would need a dat, and every dat is the day's own.
  EXPECT_FALSE(recycle.RequestIdxFile(kToday, channel, 0, true));
  EXPECT_THAT(reports.LogText(), HasSubstr("ch(7 1 0) request idx file 1"));
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(0, 1, 2));
  EXPECT_THAT(told.Removals(), IsEmpty());

  ASSERT_TRUE(recycle.DisposeFile(idx->info, std::move(idx->file)));
  const std::optional<IssuedFile> third = recycle.RequestIdxFile(kToday, channel, 0, true);
  ASSERT_TRUE(third);
  EXPECT_EQ(Inode(PathOf(third->info)), reserved);
}

// An idx file that needs a dat takes it as a dat request would, from the channel that the rules
// recycle, and never a dat that holds what an index has yet to take in or that a channel cannot
// spare. Where none may go, the request fails, is reported, and costs no dat.
TEST(IdxFileOnAFullVolume, TakesOnlyADatThatTheRulesLetGo) {
  const _ZATIME yesterday = ZaTimeApplySpan64(kNow, -kMsPerDay);
  const ChannelKey requester = Camera(1);
  const ChannelKey rich = Camera(2);
  const ChannelKey poor = Camera(3);
  const ChannelKey single = Camera(4);
  struct Case {
    const char* name;
    int richDats;
    bool lockPoorOldest;
    bool poorJustClosed;            // recorded in this run a moment ago
    std::optional<uint64_t> taken;  // empty when the request must fail
  };
  // Oldest first: single's only dat 0, poor's 1 and 2, rich's from 3, the requester's of today.
  const Case cases[] = {
      {"a channel with dats to spare gives first", 13, false, false, 3},
      {"else the oldest that its channel can spare, never an only one", 2, false, false, 1},
      {"not a held one", 1, true, false, std::nullopt},
      {"nor one closed a moment ago", 1, false, true, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RecyclingFixture storage;
    for (const int device : {1, 2, 3, 4}) storage.AddChannel(device);
    storage.AddLocation(/*roomInFiles=*/test.poorJustClosed ? 3 : 0);
    storage.PlaceSoundDay(single, 0, 1, yesterday, 0);
    if (!test.poorJustClosed) {
      storage.PlaceSoundDay(poor, 1, 2, yesterday, 1);
    }
    storage.PlaceSoundDay(rich, 3, test.richDats, yesterday, 2);
    const uint64_t requesterFirst = 3 + test.richDats;
    storage.PlaceSoundDay(requester, requesterFirst, 2, kNow, 3);
    ASSERT_TRUE(storage.Start());
    for (int i = 0; test.poorJustClosed && i < 2; ++i) {
      ASSERT_TRUE(storage.recycle.PrepareDatFile(yesterday, poor, true)) << i;
    }
    const DatLock held = test.lockPoorOldest ? storage.recycle.LockDatFile(Dat(1, poor, yesterday),
                                                                           DatLockMode::kShared)
                                             : DatLock();
    ASSERT_EQ(held.operator bool(), test.lockPoorOldest);

    ASSERT_THAT(storage.told.Repairs(), IsEmpty());
    const size_t removedBefore = storage.told.Removals().size();
    const bool made =
        storage.recycle
            .RequestIdxFile(kToday, requester, 0, true, IdxSource::kAny, requesterFirst + 1)
            .has_value();
    std::vector<uint64_t> removed = storage.told.RemovedSeqs();
    removed.erase(removed.begin(), removed.begin() + static_cast<ptrdiff_t>(removedBefore));
    if (test.taken) {
      EXPECT_TRUE(made);
      EXPECT_THAT(removed, ElementsAre(*test.taken));
    } else {
      EXPECT_FALSE(made);
      EXPECT_THAT(removed, IsEmpty());
      EXPECT_GT(storage.reports.CountReports(NotifyKind::kReport), 0u);
      // The log line before it names the channel; the failure itself carries no text.
      EXPECT_THAT(storage.reports.LogText(), Not(HasSubstr("] ch(7 1 0)\n")));
    }
  }
}
TEST_F(Requests, RemovedChannelGetsOneLastIdxFileAndLosesItsDatsFirst) {
  const ChannelKey other = AddChannel(2);
  AddLocation(/*roomInFiles=*/4);
  ASSERT_TRUE(Start());
  RecordDat(other);
  const ZaFileInfo last = RecordDat(channel);

  ASSERT_TRUE(recycle.RemoveChannel(channel));
  EXPECT_FALSE(recycle.IsRecordingChannel(channel));
  EXPECT_FALSE(recycle.PrepareDatFile(kNow, channel, true));
  EXPECT_TRUE(recycle.RequestIdxFile(kToday, channel, 0, true));
  EXPECT_FALSE(recycle.RequestIdxFile(kToday, channel, 0, true));
  RecordDat(other);
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(last.seq));
}

TEST_F(Requests, StoreFileIsLentAndComesBackUnderItsOwnName) {
  FillVolume(/*dats=*/2);
  std::optional<IssuedFile> store = recycle.AllocateStoreFile(channel);
  ASSERT_TRUE(store);
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(0));
  ASSERT_TRUE(recycle.DisposeFile(store->info, std::move(store->file)));

  const std::optional<IssuedFile> again = recycle.AllocateStoreFile(channel);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->info, Spare(store->info.seq));
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(0));
}

TEST_F(Requests, ReadersAndRecordersTogetherLoseNoFile) {
  const ChannelKey other = AddChannel(2);
  AddLocation(/*roomInFiles=*/8);
  ASSERT_TRUE(Start());
  // A request fails while each channel's every dat that could go is held.
  const auto recordAndRead = [this](const ChannelKey& own) {
    DatLock lock;
    for (int i = 0; i < 20; ++i) {
      const std::optional<IssuedFile> dat = recycle.PrepareDatFile(kNow, own, true);
      if (dat && i % 8 == 0) lock = recycle.LockDatFile(dat->info, DatLockMode::kShared);
    }
  };
  std::thread second(recordAndRead, other);
  recordAndRead(channel);
  second.join();

  // Where the first channel's oldest dat was held before the other recorded at all, the other has
  // no reserved spare, and the first keeps one more dat.
  std::vector<uint64_t> newest;
  for (int i = 0; i < 6; ++i) newest.push_back(RecordDat(channel).seq);
  const std::vector<uint64_t> dats = SeqsOnDisk(".d");
  EXPECT_THAT(dats, testing::IsSupersetOf(newest));
  EXPECT_EQ(dats.size() + SeqsOnDisk(".t").size(), 8U);
  EXPECT_EQ(dats.size() - newest.size(), 2 - SeqsOnDisk(".t").size());
}

}  // namespace
}  // namespace fv::test
