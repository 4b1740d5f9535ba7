// What the back end tells, bounds and heals while its database or store fails, and what a kill
// leaves behind.

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>
#include <tuple>

#include "constellation/controller_fixture.h"
#include "constellation/store.h"
#include "format/file_name.h"
#include "foundation/text.h"
#include "platform/file_system.h"

namespace fv::test {
namespace {

class OutageTest : public ControllerTest {
 protected:
  static std::string NameOf(int64_t datId) { return ZaBuildFileName(Dat(datId).Dat()).value(); }

  // Whether BrowseItems from 09:00 to 12:00 answers 1.
  bool BrowseAnswers() {
    const _ZATIME begin = TimeOfDay(9, 0);
    const _ZATIME end = TimeOfDay(12, 0);
    OverviewRecord rows[8];
    uint32_t count = 0;
    return Query().BrowseItems(&begin, &end, 0, nullptr, nullptr, rows, std::size(rows), nullptr,
                               &count) == 1;
  }

  // Posts the sections of a real dat and hands the dat over, which uploads it.
  [[nodiscard]] bool RecordAndUpload(int64_t datId) {
    Post(datId, 2);
    Dat(datId).Write(controller.UploadFolder());
    return controller.PostFinishedFile(Dat(datId).Dat()) == HandOver::kAccepted &&
           WaitUntil([&] { return FileNames(Upload(), ".d").empty(); });
  }

  std::vector<std::string> Marks() const { return FileNames(Upload(), ".unindexed"); }

  static constexpr size_t kQueueLimit = CConstellationCtrl::kMaxQueuedSections;
  // The n-th of one-section dats that follow each other at five seconds, from 11:00 on.
  static SectionInfo SectionOfDat(size_t n) { return InfoOf(Section(At(11) + n * 5000, 0)); }
  // Holds the database in the insert of the first such section while so many others queue.
  void QueueBehindAStalledInsert(size_t queued) {
    backend.database.stalled = true;
    ASSERT_TRUE(controller.MirrorSection(SectionOfDat(0)));
    ASSERT_TRUE(WaitUntil([&] { return backend.database.stalledInserts == 1; }));
    for (size_t n = 1; n <= queued; ++n) ASSERT_TRUE(controller.MirrorSection(SectionOfDat(n)));
  }

  const CnStore store{backend.store, backend.base.Path(), /*testMode=*/false};
};

TEST_F(OutageTest, AFindThatFailsIsNoEmptyAnswer) {
  Store(At(10), 2);
  ASSERT_TRUE(OpenAndStart());
  ASSERT_TRUE(BrowseAnswers());
  ASSERT_TRUE(Query().Open(kChannel, kSourceConstellation));  // forgets what it has loaded
  backend.database.findsFail = true;
  EXPECT_FALSE(BrowseAnswers());
  EXPECT_THAT(controller.HasRecord({&kChannel, 1}, TimeOfDay(10, 0), TimeOfDay(10, 1)),
              testing::Optional(ElementsAre(true)));

  // The start cannot tell whether the hour has its overview, so it makes none.
  controller.Stop();
  Dat(At(10)).Write(Root());
  EXPECT_FALSE(controller.Open(locations));
  EXPECT_THAT(backend.database.Documents(kOverviewCollection), SizeIs(1));
  EXPECT_THAT(Marks(), ElementsAre(NameOf(At(10)) + ".unindexed"));
  EXPECT_THAT(hub.GetLastError().text,
              HasSubstr("back end failed: find in com.ZAVO.Tessera/video_overview"));

  backend.database.findsFail = false;
  ASSERT_TRUE(OpenAndStart());
  EXPECT_EQ(DocumentsOf(At(10)), 2u);
  EXPECT_THAT(backend.database.Documents(kOverviewCollection), SizeIs(1));
}

// The overview waits as well, so the hourly check against the collection keeps the channel.
TEST_F(OutageTest, RefusedSectionsAreFoundInTheRunThatRecordedThem) {
  ASSERT_TRUE(OpenAndStart());
  backend.database.refusesInserts = true;
  Post(At(10), 3);
  ASSERT_TRUE(WaitUntil([&] { return Browse(TimeOfDay(9, 0), TimeOfDay(12, 0)).size() == 3; }));
  EXPECT_THAT(List(Direction::kBackward), SizeIs(3));
  controller.CheckConsistency({});
  EXPECT_THAT(Channels(), ElementsAre(kChannel));

  backend.database.refusesInserts = false;
  ASSERT_TRUE(WaitUntil([&] { return KeysInDatabase().size() == 3; }));
  EXPECT_THAT(Browse(TimeOfDay(9, 0), TimeOfDay(12, 0)), SizeIs(3));
}

// Each insert takes a second of the clock; past the twentieth one it would not return.
TEST_F(OutageTest, AStopWaitsForASlowDatabaseOnlySoLong) {
  ASSERT_TRUE(OpenAndStart());
  ASSERT_NO_FATAL_FAILURE(QueueBehindAStalledInsert(kQueueLimit - 2));
  ASSERT_TRUE(RecordAndUpload(At(10)));  // its two sections fill the queue, last
  EXPECT_TRUE(controller.MirrorSection(SectionOfDat(kQueueLimit)));  // left to the next start
  ASSERT_THAT(Marks(), SizeIs(1));

  std::atomic<int> inserts = 0;
  std::atomic<bool> hung = true;
  backend.database.beforeInsert = [&] {
    platform.Advance(1000);
    if (++inserts > 20) hung.wait(true);
  };
  std::atomic<bool> stopped = false;
  std::jthread stopping([&] {
    controller.Stop();
    stopped = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return controller.UploadFolder().empty(); }));  // stop requested
  backend.database.stalled = false;
  backend.database.stalled.notify_all();
  EXPECT_TRUE(WaitUntil([&] { return stopped.load(); }));
  hung = false;
  hung.notify_all();
  stopping.join();
  EXPECT_THAT(Marks(), SizeIs(1));

  backend.database.beforeInsert = nullptr;
  ASSERT_TRUE(OpenAndStart());
  EXPECT_EQ(DocumentsOf(At(10)), 2u);
  EXPECT_THAT(Marks(), IsEmpty());
}

// A host hears of a full queue once, not for each section; the start then indexes what it missed.
TEST_F(OutageTest, SectionsLeftOutOfAFullQueueAreReportedOnceAndHealedAtTheStart) {
  ASSERT_TRUE(OpenAndStart());
  ASSERT_NO_FATAL_FAILURE(QueueBehindAStalledInsert(kQueueLimit));

  const size_t reportsBefore = reports.CountReports(NotifyKind::kBackEndError);
  ASSERT_TRUE(RecordAndUpload(At(10)));
  for (size_t n = 1; n <= 3; ++n)
    EXPECT_TRUE(controller.MirrorSection(SectionOfDat(n + kQueueLimit)));
  EXPECT_EQ(reports.CountReports(NotifyKind::kBackEndError), reportsBefore + 1);
  EXPECT_THAT(reports.LogText(), HasSubstr("16384 sections wait for the database"));
  EXPECT_THAT(Marks(), SizeIs(1));

  // Refused inserts empty the queue at once: the documents wait in the back end instead.
  backend.database.refusesInserts = true;
  backend.database.stalled = false;
  backend.database.stalled.notify_all();
  EXPECT_TRUE(WaitUntil([&] {
    return controller.MirrorSection(SectionOfDat(2 * kQueueLimit)) &&
           reports.LogText().find(" sections were left out of the queue") != std::string::npos;
  }));
  controller.Stop();

  backend.database.refusesInserts = false;
  ASSERT_TRUE(OpenAndStart());
  EXPECT_EQ(DocumentsOf(At(10)), 2u);
  EXPECT_THAT(Marks(), IsEmpty());
}

TEST_F(OutageTest, AStartWhoseDeleteFailsInsertsNothingAndTriesAgain) {
  Dat(At(10)).Write(Root());
  Store(At(10), 2);
  backend.database.refusesDeletes = true;
  ASSERT_TRUE(controller.Open(locations));
  EXPECT_EQ(DocumentsOf(At(10)), 2u);
  EXPECT_THAT(reports.LogText(), HasSubstr("failed to fix db"));

  backend.database.refusesDeletes = false;
  ASSERT_TRUE(OpenAndStart());
  controller.Stop();
  ASSERT_TRUE(OpenAndStart());
  EXPECT_EQ(DocumentsOf(At(10)), 2u);
  EXPECT_THAT(List(Direction::kForward), SizeIs(2));
}

TEST_F(OutageTest, WhatAKillLeftInTheCacheAndTmpIsRemovedAtTheStart) {
  const std::string cache = folder.Subfolder("location0/cache");
  const std::string tmp = folder.Subfolder("location0/tmp");
  Dat(At(10)).Write(cache);
  for (const char* staged : {".prefetch", ".recent"}) {
    MakeSparseFile(cache + "/" + NameOf(At(11)) + staged, kStorageFileSize);
  }
  WriteFile(tmp + "/3_512_16.tmp", "range");
  WriteFile(tmp + "/" + NameOf(At(12)), "fetched in part");

  ASSERT_TRUE(OpenAndStart());
  EXPECT_THAT(FileNames(cache), ElementsAre(NameOf(At(10))));
  EXPECT_THAT(FileNames(tmp), IsEmpty());
}

TEST_F(OutageTest, ADatTrimmedWhileItsDocumentsWaitedStaysTrimmed) {
  ASSERT_TRUE(OpenAndStart());
  backend.database.refusesInserts = true;
  ASSERT_TRUE(RecordAndUpload(At(10)));
  ASSERT_THAT(Marks(), SizeIs(1));
  ASSERT_THAT(FileNames(Root() + "/cache"), SizeIs(1));

  const ChannelHour recorded{kChannel, RecordedHour::OfMs(At(10))};
  EXPECT_TRUE(controller.DeleteHour(kChannel, recorded.hour).channelEmpty);
  ASSERT_TRUE(platform::RemoveTree(store.DayDir(recorded)));
  controller.Stop();

  backend.database.refusesInserts = false;
  ASSERT_TRUE(OpenAndStart());
  EXPECT_THAT(KeysInDatabase(), IsEmpty());
  EXPECT_THAT(backend.database.Documents(kOverviewCollection), IsEmpty());
  EXPECT_THAT(Marks(), IsEmpty());
  EXPECT_THAT(Channels(), IsEmpty());
}

// A store that gives less than it was asked for, or nothing.
TEST_F(OutageTest, AFailedStoreReadIsReportedWithItsPath) {
  parameters.ConstellationFileCacheSize_MB = -1;
  Dat(At(10)).Write(Root());
  ASSERT_TRUE(OpenAndStart());
  ASSERT_TRUE(AwaitLog("file is uploaded"));
  const std::string storePath = store.DatPath(Dat(At(10)).Dat()).value();

  uint8_t head[64];
  uint32_t read = 0;
  uint32_t toEnd = 0;
  const auto readHead = [&] {
    return Query().ReadData(At(10), Dat(At(10)).Dat().seq, 0, 0, sizeof head, head, &read, &toEnd);
  };
  const auto reportsOfThePath = [&] {
    std::vector<std::string> kinds;
    std::istringstream log(reports.LogText());
    for (std::string line; std::getline(log, line);) {
      if (line.find(storePath) != std::string::npos) kinds.push_back(line.substr(0, 5));
    }
    return kinds;
  };
  // The read answers 1 with what it got, as a failed read of a local dat does.
  ASSERT_TRUE(readHead() && read == sizeof head);
  backend.store.readsShort = true;
  EXPECT_TRUE(readHead() && read == 0);
  EXPECT_THAT(reportsOfThePath(), ElementsAre("[14 @"));

  backend.store.up = false;
  ASSERT_TRUE(Query().Open(kChannel, kSourceConstellation));  // lets go of the dat
  EXPECT_TRUE(readHead() && read == 0);
  EXPECT_THAT(reportsOfThePath(), ElementsAre("[14 @", "[14 @"));
}

// With the store's folder away, no section's folders can be made; the host hears of it once for
// each time the folder goes, however many sections come meanwhile.
TEST_F(OutageTest, StoreFoldersThatCannotBeMadeAreReportedOncePerOutage) {
  ASSERT_TRUE(OpenAndStart());
  const auto reportsSoFar = [&] {
    return std::ranges::count_if(reports.Reports(), [](const ObservedHub::Report& report) {
      return report.kind != NotifyKind::kLogOnly;
    });
  };
  int64_t datId = At(10);
  const auto recordAway = [&] {
    std::filesystem::rename(backend.root, backend.root + ".away");
    for (int dat = 0; dat < 5; ++dat, datId += kMsPerHour) Mirror(datId, 4);
    std::filesystem::rename(backend.root + ".away", backend.root);
  };
  recordAway();
  EXPECT_EQ(reportsSoFar(), 1);
  Mirror(datId, 1);  // its folders are made
  datId += kMsPerHour;
  recordAway();
  EXPECT_EQ(reportsSoFar(), 2);
}

// However many documents wait, a round that fails is one report.
TEST_F(OutageTest, RefusedInsertsGiveOneReportPerRound) {
  ASSERT_TRUE(OpenAndStart());
  backend.database.refusesInserts = true;
  Post(At(10), 50);
  ASSERT_TRUE(WaitUntil([&] { return Browse(TimeOfDay(9, 0), TimeOfDay(12, 0)).size() == 50; }));
  platform.Advance(1000);
  ASSERT_TRUE(AwaitLog("51 documents wait, the oldest of ch(7 3 1) (20170217.10)"));
  const std::string log = reports.LogText();
  size_t rounds = 0;
  for (size_t at = 0; (at = log.find("documents wait", at)) != std::string::npos; ++at) ++rounds;
  EXPECT_EQ(reports.CountReports(NotifyKind::kBackEndError), rounds);
  EXPECT_THAT(log, HasSubstr("1 documents wait"));
}

}  // namespace
}  // namespace fv::test
