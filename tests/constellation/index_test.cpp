// Queries and lists of source 2, on documents without dats.

#include <thread>

#include "constellation/controller_fixture.h"
#include "constellation/retry_queue.h"
#include "foundation/text.h"

namespace fv::test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Not;
using ::testing::Optional;

class ConstellationIndexTest : public ControllerTest {
 protected:
  // Both directions are expected in the same order, that of the keys in the database. Comparing
  // whole lists catches a section that is missing, doubled or out of place.
  void ExpectEverySectionOnce() {
    const auto expected = KeysInDatabase();
    EXPECT_EQ(List(Direction::kForward), expected);
    EXPECT_EQ(List(Direction::kBackward), expected);
  }
};

SectionKey Key(int64_t datId, int32_t sectionIdx) {
  return {static_cast<uint64_t>(datId), sectionIdx};
}

TEST_F(ConstellationIndexTest, SectionsBecomeDocumentsWithOneForEachStartHour) {
  ASSERT_TRUE(OpenAndStart());
  Mirror(At(23, 30), 2);
  Mirror(At(24) - 100, 2);  // runs into the next day

  EXPECT_EQ(CnParseSectionDoc(backend.database.Documents(kIndexCollection).at(1)),
            Section(At(23, 30), 1));
  // Both dats start in hour 23, so they share one overview, although the second starts 100 ms
  // before midnight and its last section lies in the next day.
  EXPECT_THAT(backend.database.Documents(kOverviewCollection), SizeIs(1));
  EXPECT_TRUE(Exists(backend.root + "/00000000000000000007/00000000030000000001/20170217/23"));
  ExpectEverySectionOnce();
}

// Inserts that land and yet report a failure fill the retry queue, so that the overview of a new
// hour is given up although the database holds it. The next section of that hour brings it again.
TEST_F(ConstellationIndexTest, AnOverviewThatWasGivenUpIsNotMadeTwice) {
  ASSERT_TRUE(OpenAndStart());
  backend.database.failsAfterInserting = true;
  constexpr int32_t kSectionsPerDat = 128;
  for (size_t dat = 0; dat < CnRetryQueue::kCapacity / kSectionsPerDat; ++dat) {
    // Each dat starts 128 * 5000 ms = 640 s after the one before, so the dats follow each other
    // without overlapping.
    Post(At(0) + static_cast<int64_t>(dat) * kSectionsPerDat * 5000, kSectionsPerDat);
  }
  ASSERT_TRUE(AwaitLog("given up for the next start, the latest of"));
  Post(At(23, 30), 1);
  // Inserts may work again only after this line is logged. Otherwise the overview of hour 23 could
  // still be waiting in the queue, and the test would not reach the case it is about.
  ASSERT_TRUE(AwaitLog("given up for the next start, the latest of ch(7 3 1) (20170217.23)"));
  backend.database.failsAfterInserting = false;
  Post(At(23, 45), 1);
  const auto isOfHour23 = [](const std::string& document) {
    return document.find(R"("hour":23,)") != std::string::npos;
  };
  // Waits for the last section as well as an overview of hour 23. The overview alone may already
  // be there from the insert that reported a failure, so it would not show that the last post was
  // handled.
  ASSERT_TRUE(WaitUntil([&] {
    const SectionKey last{static_cast<uint64_t>(At(23, 45)), 0};
    return std::ranges::count(KeysInDatabase(), last) == 1 &&
           std::ranges::any_of(backend.database.Documents(kOverviewCollection), isOfHour23);
  }));
  const auto overviews = backend.database.Documents(kOverviewCollection);
  EXPECT_EQ(std::ranges::count_if(overviews, isOfHour23), 1) << ::testing::PrintToString(overviews);
}

TEST_F(ConstellationIndexTest, TestModeTouchesNothingOfProduction) {
  parameters.ConstellationCtrlFlags = 0b11;  // and verbose
  const std::string testRoot = backend.base.Subfolder("vd_test");
  const DatBuilder dat = Dat(At(10));
  dat.Write(Root());
  ASSERT_TRUE(OpenAndStart());
  ASSERT_TRUE(AwaitLog("file is uploaded"));

  // The sections can be browsed as usual, yet they lie in the test collection, and the production
  // collection and store stay empty.
  EXPECT_THAT(Browse(TimeOfDay(9, 0), TimeOfDay(12, 0)), SizeIs(2));
  EXPECT_THAT(backend.database.Documents({"com.ZAVO.TesseraTest", "video_index_test"}), SizeIs(2));
  EXPECT_THAT(backend.database.Documents(kIndexCollection), IsEmpty());
  EXPECT_THAT(backend.StoredFiles(), IsEmpty());
  EXPECT_THAT(reports.LogText(),
              AllOf(HasSubstr("\t(20170217:0x00000400) " + std::string(30, ' ') + " 10"),
                    HasSubstr("CalcFirstDatId(): begin_dat_id(2017/02/17 10:00:00.000)")));
}

TEST_F(ConstellationIndexTest, MoreSectionsThanTwoPagesHoldAreEachListedOnce) {
  // 18 dats of 120 sections make 2160. At five seconds each, a dat lasts exactly the ten minutes
  // to the next one, so the dats join without a gap.
  for (int dat = 0; dat < 18; ++dat) Store(At(10, dat * 10), 120);
  ASSERT_TRUE(OpenAndStart());
  ASSERT_THAT(KeysInDatabase(), SizeIs(2160));
  ExpectEverySectionOnce();
}

TEST_F(ConstellationIndexTest, PagesMayEndAnywhereInADat) {
  parameters.CacheHostelSize = 0;
  int hour = 0;
  // The dats start at hours 2, 4 and so on up to 18. Hour 11 below therefore falls between two of
  // them, as a recorded hour without any documents.
  for (const int32_t sections : {9, 4, 1, 1, 3, 8, 1, 5, 4}) Store(At(hour += 2), sections);
  StoreHour({20170217, 11});  // its dat was lost
  // The sizes make page ends fall in different places: the dat of 9 sections never fits in one
  // page, while several dats of one section can share one.
  for (const int32_t pageSize : {1, 2, 4, 5}) {
    SCOPED_TRACE(pageSize);
    parameters.ChunkAllocSize = pageSize * sizeof(CnMsgSection);
    ASSERT_TRUE(OpenAndStart());
    ExpectEverySectionOnce();
  }
  // An hour that is recorded but has no dat is an ordinary gap and must not be reported.
  EXPECT_EQ(reports.CountReports(NotifyKind::kReport), 0u);
}

TEST_F(ConstellationIndexTest, ADatOnItsOwnIsFoundByARangeOfItsId) {
  parameters.CacheHostelSize = 0;
  // With four sections to a page, the dat of 3 fits in one page and the dat of 6 does not.
  parameters.ChunkAllocSize = 4 * sizeof(CnMsgSection);
  Store(At(10), 3);
  Store(At(12), 6);
  ASSERT_TRUE(OpenAndStart());
  EXPECT_EQ(List(Direction::kBackward), KeysInDatabase());

  const std::string channel = R"("ZAVO":1,"serverIDH":0,"serverIDL":7,"deviceID":3,"streamID":1})";
  // The text of a find whose lower and upper bounds are the same dat id, so that it can match no
  // other dat.
  const auto oneDat = [&](int64_t datId) {
    return Format(R"({"datId":{"$gte":%)" PRId64 R"(},"datId":{"$lte":%)" PRId64
                  R"(},%s {"_id":0})",
                  datId, datId, channel.c_str());
  };
  const auto finds = backend.database.FindTexts();
  EXPECT_THAT(finds, AllOf(Contains(oneDat(At(10))), Contains(oneDat(At(12)))));
  // A section index above -1 would admit every section, so no find may carry that condition.
  EXPECT_THAT(finds, Not(Contains(HasSubstr(R"("sectionIdx":{"$gt":-1})"))));
}

TEST_F(ConstellationIndexTest, BrowsesAcrossGapsOfAnyLengthWithFewFinds) {
  Store(At(10, 20), 2);
  Store(At(15), 1);
  StoreHour({20170217, 8});
  StoreHour({20170217, 18});
  ASSERT_TRUE(OpenAndStart());

  const _ZATIME farFuture(9999, 1, 1, 0, 0, 0, 0);
  EXPECT_THAT(Browse({1971, 1, 1, 0, 0, 0, 0}, farFuture),
              ElementsAre(Key(At(10, 20), 0), Key(At(10, 20), 1), Key(At(15), 0)));
  // Section 0 starts at 10:20:00, a second before the range, and is left out: a section is listed
  // by its start, not because it reaches into the range.
  EXPECT_THAT(Browse(TimeOfDay(10, 20, 1), TimeOfDay(10, 30)), ElementsAre(Key(At(10, 20), 1)));
  EXPECT_THAT(Browse(TimeOfDay(11, 0), TimeOfDay(14, 0)), IsEmpty());
  backend.database.finds = 0;
  EXPECT_THAT(Browse(TimeOfDay(15, 30), farFuture), IsEmpty());
  // Stepping hour by hour from 2017 to the year 9999 would take tens of millions of finds, so the
  // bound holds only if the browse jumps over empty time.
  EXPECT_LT(backend.database.finds, 40);
}

TEST_F(ConstellationIndexTest, ABrowseThatEndsInLongGapsFindsWhatLiesBetween) {
  for (const int64_t datId : {At(1), At(100), At(102), At(200, 30)}) Store(datId, 1);
  ASSERT_TRUE(OpenAndStart());
  // Both ends lie inside long gaps: the range begins 30 minutes after the dat of hour 1 and ends
  // 20 minutes before the last dat. Neither of those may appear, while both dats in the middle
  // must.
  EXPECT_THAT(Browse(ZaTimeFromUNIXEpoch(At(1, 30)), ZaTimeFromUNIXEpoch(At(200, 10))),
              ElementsAre(Key(At(100), 0), Key(At(102), 0)));
}

TEST_F(ConstellationIndexTest, AClockSetBackHidesNoDat) {
  Store(At(12), 2);
  ASSERT_TRUE(OpenAndStart());
  // 11:00, 13:30 and 9:00 each arrive after a later dat is already known, so they have to be
  // sorted in, not appended. The lists are checked after each arrival, while the controller keeps
  // running.
  for (const int64_t datId : {At(11), At(13), At(14), At(13, 30), At(9), At(15)}) {
    SCOPED_TRACE(datId);
    Mirror(datId, 2);
    ExpectEverySectionOnce();
  }
}

// A document that cannot be a section's refuses the find, and so the query: an answer without its
// dat would pass for footage that is not there. Documents that do not fit together only lose the
// dat that they contradict.
TEST_F(ConstellationIndexTest, BadDocumentsFailTheQueryAndAreNotRemembered) {
  using Damage = void (*)(CnMsgSection&);
  const struct {
    Damage damage;
    // What ListItems must return: 1 when the documents can be read but contradict each other, 0
    // when one is refused and the query fails. No row is given in either case.
    int listed;
  } cases[] = {
      {[](CnMsgSection& section) { section.sectionIdx = 3; }, 1},  // a gap
      {[](CnMsgSection& section) { section.duration = 1; }, 1},    // a clash
      {[](CnMsgSection& section) { section.sectionIdx = 2, section.iblockPos = 320; }, 0},
      {[](CnMsgSection& section) { section.sectionIdx = 2, section.frameCount = INT32_MAX; }, 0},
      {[](CnMsgSection& section) { section.sectionIdx = 2, section.startClock = INT64_MAX; }, 0},
  };
  Store(At(10), 2);
  Store(At(11), 2);
  for (const auto& [damage, listed] : cases) {
    // Starts from the true section 1, so only the damaged field differs. The result is added
    // beside the good documents 0 and 1: index 3 leaves 2 missing, while a duration of 1 gives a
    // second, different section 1.
    CnMsgSection section = Section(At(10), 1);
    damage(section);
    const std::string document = FormatSectionDoc(section);
    SCOPED_TRACE(document);
    ASSERT_TRUE(backend.database.Insert(kIndexCollection, document.c_str()));
    ASSERT_TRUE(OpenAndStart());
    ASSERT_TRUE(Query().Open(kChannel, kSourceConstellation));  // forgets what it has loaded

    const size_t reportsBefore = reports.CountReports(NotifyKind::kReport);
    OverviewRecord row;
    uint32_t count = 0;
    EXPECT_EQ(Query().ListItems(At(10), 0, /*reverse=*/0, /*exclusive=*/0, 0, &row, 1, &count),
              listed);
    EXPECT_EQ(count, 0u);
    EXPECT_GT(reports.CountReports(NotifyKind::kReport), reportsBefore);
    // Deletes by the full text of the damaged document, so the good ones stay. The controller is
    // not opened again before the lists below, which therefore fail if the bad result was
    // remembered.
    ASSERT_TRUE(backend.database.DeleteAll(kIndexCollection, document.c_str()));
    ExpectEverySectionOnce();
  }
}

TEST_F(ConstellationIndexTest, AMissingDocumentCostsOnlyItsOwnDat) {
  for (const int minute : {0, 10, 20, 30, 40}) Store(At(10, minute), 2);
  ASSERT_TRUE(backend.database.DeleteAll(kIndexCollection,
                                         FormatSectionDoc(Section(At(10, 20), 0)).c_str()));
  ASSERT_TRUE(OpenAndStart());

  const auto keys = KeysInDatabase();
  // Nine keys remain: two for each whole dat and one for the damaged dat of 10:20. Forward gives
  // the four before it and backward the four after it, so each list ends at the damaged dat, and
  // its remaining section appears in neither.
  EXPECT_EQ(List(Direction::kForward), std::vector(keys.begin(), keys.begin() + 4));
  EXPECT_EQ(List(Direction::kBackward), std::vector(keys.end() - 4, keys.end()));
  EXPECT_GT(reports.CountReports(NotifyKind::kReport), 0u);
}

TEST_F(ConstellationIndexTest, ListsCrossAnyNumberOfHoursWithoutDocuments) {
  Store(At(1), 2);
  // Ten recorded hours in a row, 2 to 11, have no documents. A list that took an empty hour for
  // its end would miss one of the two dats.
  for (int hour = 2; hour < 12; ++hour) StoreHour({20170217, hour});
  Store(At(12), 2);
  ASSERT_TRUE(OpenAndStart());
  ExpectEverySectionOnce();
}

TEST_F(ConstellationIndexTest, ListsComeFromTheRecordedHours) {
  const ChannelKey sibling{7, 4, 0};
  const ChannelKey foreign{9, 1, 0};
  Store(At(3), 1);
  Store(At(23, 10), 1);
  Store(At(72), 1, sibling);
  StoreHour({20170301, 5}, foreign);
  StoreHour({20170231, 5}, {11, 1, 0});  // no such day
  ASSERT_TRUE(OpenAndStart());

  const auto rows = controller.GetChannelList().value();
  // One row each for kChannel, its sibling and the foreign channel. The channel whose only hour is
  // on 31 February gets none, and its server 11 is missing from the server list too.
  ASSERT_THAT(rows, SizeIs(3));
  EXPECT_EQ(rows[0].oldestTime, TimeOfDay(3, 0));
  EXPECT_EQ(rows[0].newestDatId, static_cast<uint64_t>(At(23, 10)));
  // The foreign channel has a recorded hour but no documents, so it is listed with no bytes.
  EXPECT_EQ(rows[2].bytes, 0u);
  EXPECT_THAT(controller.GetServerIdList(), ElementsAre(7, 9));

  const auto day = [](uint16_t month, uint16_t date) {
    return _ZATIME(2017, month, date, 0, 0, 0, 0);
  };
  const ChannelKey chosen[] = {sibling, kChannel, {1, 1, 1}};
  EXPECT_THAT(controller.GetRecordDays({}, {}, 0),
              Optional(ElementsAre(day(2, 17), day(2, 20), day(3, 1))));
  // The offset is in minutes: four hours back, 03:00 on the 17th falls on the 16th, 23:00 stays on
  // the 17th, and midnight of the 20th falls on the 19th.
  EXPECT_THAT(controller.GetRecordDays(chosen, {}, -240),
              Optional(ElementsAre(day(2, 16), day(2, 17), day(2, 19))));
  // 23:30 plus 30 minutes is midnight, the start of the 18th. The recorded hour 23 reaches past
  // it, so the 18th counts and the 17th does not.
  EXPECT_THAT(controller.GetRecordDays(chosen, TimeOfDay(23, 30), 30),
              Optional(ElementsAre(day(2, 18), day(2, 20))));
  // An offset of 20 minutes is refused, and so below is a begin that is not midnight once the
  // offset is added. Both give no value, which differs from an empty list.
  EXPECT_FALSE(controller.GetRecordDays({}, {}, 20));
  EXPECT_FALSE(controller.GetRecordDays({}, TimeOfDay(23, 0), 0));

  // Answers keep the order of the chosen channels, and a channel without any record gets false.
  // Whole hours count: 03:59 lies in the recorded hour 3, although its only section started at
  // 03:00.
  EXPECT_THAT(controller.HasRecord(chosen, TimeOfDay(3, 59), TimeOfDay(9, 0)),
              Optional(ElementsAre(false, true, false)));
  // With no channels chosen there is one answer for all of them. The range fits exactly between
  // the recorded hours 3 and 23.
  EXPECT_THAT(controller.HasRecord({}, TimeOfDay(4, 0), TimeOfDay(22, 59)),
              Optional(ElementsAre(false)));
}

TEST_F(ConstellationIndexTest, QueriesRacingAStopAreAllAnswered) {
  Store(At(10), 3);
  std::atomic<int> answered = 0;
  // Declared after answered, so the thread is stopped and joined before the counter it uses goes
  // away, even when an assertion leaves the test early.
  const std::jthread reader([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      OverviewRecord rows[4];
      uint32_t count = 0;
      // A return of 0 is allowed while the controller is stopped or stopping. What is not allowed
      // is success with fewer than the three sections.
      if (Query().ListItems(At(10), 0, 0, 0, 0, rows, std::size(rows), &count) == 0) continue;
      EXPECT_EQ(count, 3u);
      ++answered;
    }
  });
  for (int round = 0; round < 20; ++round) {
    const int before = answered;
    ASSERT_TRUE(OpenAndStart());
    // Waits for an answer given since this start, so each stop meets a reader that is really
    // getting through.
    ASSERT_TRUE(WaitUntil([&] { return answered > before; }));
    controller.Stop();
  }
}

}  // namespace
}  // namespace fv::test
