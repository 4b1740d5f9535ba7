// Dats whose documents the database lacks: no query answers "nothing recorded" over them, and the
// run makes their documents anew once the database answers.

#include <atomic>
#include <sstream>
#include <thread>

#include "constellation/controller_fixture.h"
#include "constellation/retry_queue.h"
#include "format/file_name.h"
#include "platform/file_system.h"

namespace fv::test {
namespace {

class ReindexTest : public ControllerTest {
 protected:
  static std::string NameOf(int64_t datId) { return ZaBuildFileName(Dat(datId).Dat()).value(); }
  std::vector<std::string> Marks() const { return FileNames(Upload(), ".unindexed"); }

  // The database refuses every insert until the queue of documents that wait for it is full.
  void FillTheRetryQueue() {
    backend.database.refusesInserts = true;
    for (size_t n = 0; n < CnRetryQueue::kCapacity; ++n) {
      ASSERT_TRUE(controller.MirrorSection(InfoOf(Section(At(11) + n * 5000, 0))));
    }
    ASSERT_TRUE(AwaitLog("given up for the next start, the latest of"));
  }

  // BrowseItems, from 09:00 to 10:30 unless told: its rows, or empty when it answers 0.
  std::optional<size_t> BrowsedRows(const _ZATIME& begin = TimeOfDay(9, 0),
                                    const _ZATIME& end = TimeOfDay(10, 30)) {
    OverviewRecord rows[16];
    uint32_t count = 0;
    ZaQueryReset(Query());
    if (Query().BrowseItems(&begin, &end, 0, nullptr, nullptr, rows, std::size(rows), nullptr,
                            &count) != 1) {
      return std::nullopt;
    }
    return count;
  }

  // Lets the retries' delays pass until the rows are there; no answer on the way may be 1 with
  // fewer rows.
  [[nodiscard]] bool AwaitBrowsedRows(size_t rows) {
    return WaitUntil([&] {
      platform.Advance(1000);
      const auto browsed = BrowsedRows();
      EXPECT_TRUE(!browsed || *browsed == rows) << browsed.value_or(0) << " rows";
      return browsed == rows;
    });
  }

  size_t BackEndReports() { return reports.CountReports(NotifyKind::kBackEndError); }

  // An earlier run's dat whose only copy is in the store, marked, and without its documents.
  void LeaveMarkedInTheStoreOnly(int64_t datId, int sections = 2) {
    Dat(datId, sections).Write(Root());
    ASSERT_TRUE(OpenAndStart());
    ASSERT_TRUE(WaitUntil([&] { return backend.StoredFiles().size() == 1; }));
    controller.Stop();
    ASSERT_TRUE(backend.database.DeleteAll(kIndexCollection, Filter::kEverything));
    ASSERT_TRUE(platform::Delete(Root() + "/cache/" + NameOf(datId)));
    WriteFile(Upload() + "/" + NameOf(datId) + ".unindexed", "");
  }

  static void ZaQueryReset(CZaQuery& query) {
    EXPECT_TRUE(query.Open(kChannel, kSourceConstellation));  // forgets what it has loaded
  }
};

// The database takes the overview but not the sections, as an outage that began in mid-start.
TEST_F(ReindexTest, AnEarlierRunsDatIsFoundOnceTheDatabaseIsBack) {
  Dat(At(10)).Write(Root());
  StoreHour(RecordedHour::OfMs(At(10)));
  backend.database.refusesInserts = true;
  ASSERT_TRUE(OpenAndStart());
  ASSERT_THAT(Marks(), ElementsAre(NameOf(At(10)) + ".unindexed"));
  EXPECT_THAT(controller.HasRecord({&kChannel, 1}, TimeOfDay(10, 0), TimeOfDay(10, 1)),
              testing::Optional(ElementsAre(true)));
  EXPECT_EQ(BrowsedRows(), std::nullopt);

  backend.database.refusesInserts = false;
  ASSERT_TRUE(AwaitBrowsedRows(2));
  EXPECT_EQ(DocumentsOf(At(10)), 2u);
  EXPECT_THAT(backend.database.Documents(kOverviewCollection), SizeIs(1));
  EXPECT_TRUE(WaitUntil([&] { return Marks().empty(); }));
}

// Its only copy is in the store, which is away at the start.
TEST_F(ReindexTest, AStoredDatWhoseFetchFailedAtTheStartIsFetchedInTheRun) {
  ASSERT_NO_FATAL_FAILURE(LeaveMarkedInTheStoreOnly(At(10)));

  backend.store.up = false;
  ASSERT_TRUE(OpenAndStart());
  EXPECT_EQ(BrowsedRows(), std::nullopt);
  backend.store.up = true;
  ASSERT_TRUE(AwaitBrowsedRows(2));
  EXPECT_TRUE(WaitUntil([&] { return Marks().empty(); }));
}

// A copy spoilt on its way from the store is no evidence against the stored dat: one bad fetch, at
// the start or in the run, hides none of its sections.
class ShortFetchTest : public ReindexTest, public testing::WithParamInterface<bool> {};

TEST_P(ShortFetchTest, AStoredDatIsListedAfterOneFetchThatEndsShort) {
  const bool inTheRun = GetParam();
  ASSERT_NO_FATAL_FAILURE(LeaveMarkedInTheStoreOnly(At(10)));
  if (inTheRun) backend.store.up = false;
  backend.store.fetchesToCut = 1;
  ASSERT_TRUE(OpenAndStart());
  backend.store.up = true;
  ASSERT_TRUE(AwaitBrowsedRows(2));
  EXPECT_TRUE(WaitUntil([&] { return Marks().empty(); }));
  EXPECT_EQ(backend.store.fetchesToCut, 0);
  EXPECT_THAT(backend.StoredFiles(), SizeIs(1));
}

INSTANTIATE_TEST_SUITE_P(AtTheStartOrInTheRun, ShortFetchTest, testing::Bool());

// No copy of the earlier run's dat can be read, so where its sections end is not known; but they
// end before the channel's next dat begins, and what this run records after it is found.
TEST_F(ReindexTest, ADatThatCannotBeReadHidesNothingAfterTheChannelsNextDat) {
  ASSERT_NO_FATAL_FAILURE(LeaveMarkedInTheStoreOnly(At(10)));
  backend.store.up = false;
  ASSERT_TRUE(OpenAndStart());

  Mirror(At(12), 2);
  EXPECT_EQ(BrowsedRows(TimeOfDay(12, 0), TimeOfDay(12, 30)), 2u);
  EXPECT_EQ(BrowsedRows(), std::nullopt);
  backend.store.up = true;
  ASSERT_TRUE(AwaitBrowsedRows(2));
}

// A fetch that takes longer than a slice of the controller's work does not have to be made again
// for each slice: the dat gets its documents all the same.
TEST_F(ReindexTest, ADatWhoseFetchTakesLongerThanASliceIsFoundInTheRun) {
  ASSERT_NO_FATAL_FAILURE(LeaveMarkedInTheStoreOnly(At(10), 40));

  // Each fetch learns in its own hook whether the store is back, so none goes uncounted.
  std::atomic<bool> storeBack = false;
  std::atomic<int> fetches = 0;
  std::atomic<int> inserts = 0;
  backend.store.beforeFetch = [&] {
    backend.store.up = storeBack.load();
    if (!storeBack) return;
    ++fetches;
    platform.Advance(1000);
  };
  backend.database.beforeInsert = [&] {
    if (++inserts % 8 == 0) platform.Advance(300);  // the slice is over
  };
  backend.store.up = false;
  ASSERT_TRUE(OpenAndStart());
  storeBack = true;
  EXPECT_TRUE(WaitUntil([&] {
    platform.Advance(1000);
    return DocumentsOf(At(10)) == 40;
  }));
  EXPECT_TRUE(WaitUntil([&] { return Marks().empty(); }));
  controller.Stop();
  backend.store.beforeFetch = nullptr;
  backend.database.beforeInsert = nullptr;
  EXPECT_EQ(fetches, 1);
  EXPECT_THAT(FileNames(Root() + "/tmp"), IsEmpty());
}

// A dat that the repair empties loses its documents first. Had it gone without them, its sections
// would stay listed, and unreadable, for good.
TEST_F(ReindexTest, AFaultyDatGoesOnlyOnceItsDocumentsAreGone) {
  Dat(At(10)).WriteUnclosed(Root(), /*cutAt=*/0);
  Store(At(10), 2);
  backend.database.refusesDeletes = true;
  ASSERT_TRUE(OpenAndStart());
  EXPECT_THAT(FileNames(Root(), ".d"), ElementsAre(NameOf(At(10))));
  EXPECT_THAT(Marks(), SizeIs(1));
  EXPECT_EQ(BrowsedRows(), std::nullopt);

  // Also the start after a stop keeps it while the deletes fail.
  controller.Stop();
  ASSERT_TRUE(OpenAndStart());
  EXPECT_THAT(FileNames(Root(), ".d"), SizeIs(1));

  backend.database.refusesDeletes = false;
  ASSERT_TRUE(WaitUntil([&] {
    platform.Advance(1000);
    return FileNames(Root(), ".d").empty() && Marks().empty();
  }));
  EXPECT_THAT(KeysInDatabase(), IsEmpty());
  EXPECT_THAT(Marks(), IsEmpty());
  EXPECT_THAT(backend.StoredFiles(), IsEmpty());
}

TEST_F(ReindexTest, ADatWithSectionsLeftOutOfAFullQueueIsFoundInTheRun) {
  ASSERT_TRUE(OpenAndStart());
  backend.database.stalled = true;
  const auto sectionOfDat = [](size_t n) { return InfoOf(Section(At(11) + n * 5000, 0)); };
  ASSERT_TRUE(controller.MirrorSection(sectionOfDat(0)));
  ASSERT_TRUE(WaitUntil([&] { return backend.database.stalledInserts == 1; }));
  constexpr size_t kQueueLimit = CConstellationCtrl::kMaxQueuedSections;
  for (size_t n = 1; n <= kQueueLimit; ++n) ASSERT_TRUE(controller.MirrorSection(sectionOfDat(n)));

  Post(At(10), 2);  // left out
  Dat(At(10)).Write(controller.UploadFolder());
  ASSERT_EQ(controller.PostFinishedFile(Dat(At(10)).Dat()), HandOver::kAccepted);
  backend.database.stalled = false;
  backend.database.stalled.notify_all();
  // No later section is needed for the report of how many were left out.
  EXPECT_TRUE(AwaitLog("2 sections were left out of the queue"));
  ASSERT_TRUE(AwaitBrowsedRows(2));
  EXPECT_EQ(DocumentsOf(At(10)), 2u);
  EXPECT_TRUE(WaitUntil([&] { return Marks().empty(); }));
}

// The section finds the queue full while the controller fetches a copy to index a dat anew; the
// query that waits meanwhile comes next, and must not take the dat's first section for all of it.
TEST_F(ReindexTest, ASectionLeftOutWhileTheControllerWorksIsNoShortAnswer) {
  ASSERT_NO_FATAL_FAILURE(LeaveMarkedInTheStoreOnly(At(10)));

  std::atomic<bool> armed = false;
  std::atomic<bool> querying = false;
  std::atomic<bool> launched = false;  // the browser is set
  std::optional<size_t> browsed;
  std::thread browser;
  backend.store.beforeFetch = [&] {
    if (!armed.exchange(false)) return;
    for (size_t n = 0; n < CConstellationCtrl::kMaxQueuedSections; ++n) {
      ASSERT_TRUE(controller.MirrorSection(InfoOf(Section(At(13) + n * 5000, 0))));
    }
    ASSERT_TRUE(controller.MirrorSection(InfoOf(Section(At(12), 1))));  // left out
    browser = std::thread([&] {
      querying = true;
      browsed = BrowsedRows(TimeOfDay(12, 0), TimeOfDay(12, 30));
    });
    launched = true;
    ASSERT_TRUE(WaitUntil([&] { return querying.load(); }));
  };
  backend.store.up = false;
  ASSERT_TRUE(OpenAndStart());
  Mirror(At(12), 1);
  armed = true;
  backend.store.up = true;
  ASSERT_TRUE(WaitUntil([&] {
    platform.Advance(1000);
    return launched.load();
  }));
  browser.join();
  EXPECT_EQ(browsed, std::nullopt);
  controller.Stop();
  backend.store.beforeFetch = nullptr;
}

// The retry queue is full, so the dat's documents cannot wait for the database.
TEST_F(ReindexTest, ADatWhoseDocumentsFindNoRoomToWaitIsFoundInTheRun) {
  ASSERT_TRUE(OpenAndStart());
  FillTheRetryQueue();

  Post(At(10), 2);
  Dat(At(10)).Write(controller.UploadFolder());
  ASSERT_EQ(controller.PostFinishedFile(Dat(At(10)).Dat()), HandOver::kAccepted);
  ASSERT_TRUE(WaitUntil([&] { return Marks().size() == 1; }));
  EXPECT_EQ(BrowsedRows(), std::nullopt);
  backend.database.refusesInserts = false;
  ASSERT_TRUE(AwaitBrowsedRows(2));
  EXPECT_EQ(DocumentsOf(At(10)), 2u);
}

// Without its mark the dat is finished all the same: its documents are made from the cache's copy.
TEST_F(ReindexTest, ADatWhoseMarkCannotBeMadeIsFoundInTheRun) {
  platform.SetLocalTime(ZaTimeFromUNIXEpoch(At(12)));  // no hour is old enough to be trimmed
  ASSERT_TRUE(OpenAndStart());
  FillTheRetryQueue();

  Post(At(10), 2);
  platform.Inject({.call = FileCall::kOpen, .pathContains = ".unindexed"});
  Dat(At(10)).Write(controller.UploadFolder());
  ASSERT_EQ(controller.PostFinishedFile(Dat(At(10)).Dat()), HandOver::kAccepted);
  ASSERT_TRUE(AwaitLog("failed to mark"));
  ASSERT_TRUE(WaitUntil([&] { return backend.StoredFiles().size() == 1; }));
  EXPECT_EQ(BrowsedRows(), std::nullopt);
  backend.database.refusesInserts = false;
  ASSERT_TRUE(AwaitBrowsedRows(2));
  EXPECT_EQ(DocumentsOf(At(10)), 2u);
  EXPECT_THAT(Marks(), IsEmpty());
}

// A stop drops the sections that wait to be left out, but it reports them.
TEST_F(ReindexTest, TheStopReportsTheSectionsLeftOut) {
  ASSERT_TRUE(OpenAndStart());
  backend.database.stalled = true;
  ASSERT_TRUE(controller.MirrorSection(InfoOf(Section(At(11), 0))));
  ASSERT_TRUE(WaitUntil([&] { return backend.database.stalledInserts == 1; }));
  for (size_t n = 1; n <= CConstellationCtrl::kMaxQueuedSections; ++n) {
    ASSERT_TRUE(controller.MirrorSection(InfoOf(Section(At(11) + n * 5000, 0))));
  }
  Post(At(10), 3);
  std::jthread stopping([&] { controller.Stop(); });
  ASSERT_TRUE(WaitUntil([&] { return controller.UploadFolder().empty(); }));
  backend.database.refusesInserts = true;
  backend.database.stalled = false;
  backend.database.stalled.notify_all();
  stopping.join();
  EXPECT_THAT(reports.LogText(), HasSubstr("3 sections were left out of the queue"));
}

// However many sections are queued, a query waits for a slice of them.
TEST_F(ReindexTest, AQueryDoesNotWaitForTheWholeQueue) {
  Store(At(10), 2);
  ASSERT_TRUE(OpenAndStart());
  std::atomic<int> inserts = 0;
  backend.database.beforeInsert = [&] {
    platform.Advance(100);
    ++inserts;
  };
  backend.database.stalled = true;
  ASSERT_TRUE(controller.MirrorSection(InfoOf(Section(At(11), 0))));
  ASSERT_TRUE(WaitUntil([&] { return backend.database.stalledInserts == 1; }));
  constexpr int kQueued = 2000;
  for (int n = 1; n <= kQueued; ++n) {
    ASSERT_TRUE(controller.MirrorSection(InfoOf(Section(At(11) + n * 5000, 0))));
  }
  backend.database.stalled = false;
  backend.database.stalled.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return inserts > 20; }));

  const int before = inserts;
  EXPECT_EQ(BrowsedRows(), 2u);
  EXPECT_LT(inserts - before, 100) << "of " << kQueued;
  controller.Stop();  // before the counter goes
  backend.database.beforeInsert = nullptr;
}

// Finds that fail are an outage: no channel is listed as one without dats.
TEST_F(ReindexTest, AFailedFindIsNoEmptyChannelAndOneReport) {
  Store(At(10), 2);
  ASSERT_TRUE(OpenAndStart());
  ASSERT_THAT(controller.GetChannelList(), testing::Optional(SizeIs(1)));
  ZaQueryReset(Query());
  backend.database.findsFail = true;
  EXPECT_EQ(controller.GetChannelList(), std::nullopt);

  const size_t before = BackEndReports();
  EXPECT_EQ(BrowsedRows(), std::nullopt);
  EXPECT_EQ(BackEndReports(), before + 1);
}

// Each read of a dat that the store cannot give fails, but the host hears of it once per outage.
TEST_F(ReindexTest, AMissingStoreFileIsReportedOncePerOutage) {
  parameters.ConstellationFileCacheSize_MB = -1;
  Dat(At(10)).Write(Root());
  ASSERT_TRUE(OpenAndStart());
  ASSERT_TRUE(AwaitLog("file is uploaded"));
  const auto readHead = [&] {
    ZaQueryReset(Query());  // lets go of the dat
    uint8_t head[64];
    uint32_t read = 0;
    uint32_t toEnd = 0;
    EXPECT_EQ(
        Query().ReadData(At(10), Dat(At(10)).Dat().seq, 0, 0, sizeof head, head, &read, &toEnd), 1);
    return read;
  };
  const auto missingReports = [&] {
    int count = 0;
    std::istringstream log(reports.LogText());
    for (std::string line; std::getline(log, line);) {
      count += line.starts_with("[14 @") && line.find("copen_read(): file missing") != line.npos;
    }
    return count;
  };

  backend.store.up = false;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(readHead(), 0u);
  EXPECT_EQ(missingReports(), 1);
  backend.store.up = true;
  EXPECT_EQ(readHead(), 64u);
  backend.store.up = false;
  EXPECT_EQ(readHead(), 0u);
  EXPECT_EQ(missingReports(), 2);
}

}  // namespace
}  // namespace fv::test
