/*
 * Tests how a query finds sections by time (BrowseItems), walks them from a given one (ListItems)
 * and copies out their tables (ReadItemTables). The fixture fills a fake index, runs the call and
 * turns the rows into short text such as "10.0 10.1", so that a whole result is compared at once.
 * Output values are preset to a number the calls would not give, which exposes one that was never
 * written. ItemTablesTest adds a dat with known block and frame counts, from which the expected
 * totals follow.
 */
#include <gmock/gmock.h>

#include <array>
#include <string>
#include <vector>

#include "support/query_fixture.h"

namespace fv {
namespace {

using test::TimeOfDay;
using ::testing::HasSubstr;

constexpr uint32_t kUntouched = 99;

// "10.0 10.1": dat id and section index of each row.
std::string Names(std::span<const OverviewRecord> rows) {
  std::string text;
  for (const OverviewRecord& row : rows) {
    text += Format("%s%" PRIu64 ".%u", text.empty() ? "" : " ", row.datId, row.sectionIndex);
  }
  return text;
}

class SectionQueriesTest : public ::testing::Test, protected test::QueryFixture {
 protected:
  // Dats 0, 10, 20, ... of two five-minute sections each, back to back from 10:00.
  void Record(uint32_t dats) {
    for (uint32_t i = 0; i < 2 * dats; ++i) {
      // For i = 5 this adds the second section of dat 20, starting at 10:25.
      Index().AddSection(i / 2 * 10, TimeOfDay(10, 0) + i * 300'000, 300'000);
    }
  }

  std::string Browse(const _ZATIME& begin, const _ZATIME& end, uint32_t stopBeforeOpenDat = 0) {
    uint32_t written = kUntouched;
    EXPECT_EQ(query.BrowseItems(&begin, &end, stopBeforeOpenDat, &firstDatId, &lastDatId,
                                rows.data(), rows.size(), nullptr, &written),
              1);
    return Names(std::span(rows).first(written));
  }

  struct ListOptions {
    uint32_t reverse = 0;
    uint32_t exclusive = 0;
    uint32_t stopBeforeOpenDat = 0;
    int32_t capacity = 32;
  };
  std::string List(uint64_t datId, uint32_t section, ListOptions options) {
    uint32_t count = kUntouched;
    EXPECT_EQ(query.ListItems(datId, section, options.reverse, options.exclusive,
                              options.stopBeforeOpenDat, rows.data(), options.capacity, &count),
              1);
    return Names(std::span(rows).first(count));
  }

  CZaQuery& query = Open();
  std::array<OverviewRecord, 32> rows;
  uint64_t firstDatId = kUntouched;
  uint64_t lastDatId = kUntouched;
};

TEST_F(SectionQueriesTest, BrowseStartsAtBeginAndEndsOnAQuarter) {
  Record(6);
  // Dat 0's second section starts at 10:05, before the begin, so the rows start with 10.0 at
  // 10:10. The end of 10:15 is moved on to 10:30, which lets in 20.1 at 10:25 but not 30.0 at
  // 10:30.
  EXPECT_EQ(Browse(TimeOfDay(10, 7, 31), TimeOfDay(10, 15)), "10.0 10.1 20.0 20.1");
  EXPECT_EQ(firstDatId, 10u);
  // The id of the last dat is 30 although none of its sections has a row.
  EXPECT_EQ(lastDatId, 30u);
  // Section 0.1 starts at exactly 10:05, yet a window without length stays empty and its end is
  // not moved to the next quarter.
  EXPECT_EQ(Browse(TimeOfDay(10, 5), TimeOfDay(10, 5)), "");
  // An empty result sets the id to 0 instead of leaving the 30 of the call before.
  EXPECT_EQ(lastDatId, 0u);
}

// Hosts seek by the first row: the section that holds the begin is the one before it, and a
// window that only an earlier section reaches into has no row.
TEST_F(SectionQueriesTest, TheSectionThatHoldsTheBeginIsTheOneBeforeTheFirstRow) {
  Record(6);
  EXPECT_EQ(Browse(TimeOfDay(10, 52), TimeOfDay(10, 58)), "50.1");
  // One step back from the first row gives 50.0, which runs from 10:50 to 10:55 and so holds
  // 10:52.
  EXPECT_EQ(List(50, 1, {.reverse = 1, .exclusive = 1, .capacity = 1}), "50.0");
  // Section 50.1 covers this whole window, but it started at 10:55, before the begin.
  EXPECT_EQ(Browse(TimeOfDay(10, 57), TimeOfDay(10, 58)), "");
}

// After the clock went back, the dats between the first and the last come whole.
TEST_F(SectionQueriesTest, AfterTheClockWentBackTheDatsInBetweenComeWhole) {
  for (uint32_t i = 0; i < 6; ++i) Index().AddSection(0, TimeOfDay(10, 0) + i * 300'000, 300'000);
  Index().AddSection(10, TimeOfDay(10, 12), 300'000);
  Index().AddSection(10, TimeOfDay(10, 17), 300'000);
  Index().AddSection(20, TimeOfDay(10, 6), 300'000);
  Index().AddSection(20, TimeOfDay(10, 11), 300'000);
  // In dat 0 the begin cuts off what starts before 10:15:30, leaving 10:20 and 10:25. Section 10.0
  // at 10:12 and both sections of dat 20 start before it too, and still come.
  EXPECT_EQ(Browse(TimeOfDay(10, 15, 30), TimeOfDay(10, 29)), "0.4 0.5 10.0 10.1 20.0 20.1");
  EXPECT_EQ(firstDatId, 0u);
  EXPECT_EQ(lastDatId, 20u);
}

TEST_F(SectionQueriesTest, BrowsingAGapFindsNoLaterSection) {
  Index().AddSection(1, TimeOfDay(10, 0));
  Index().AddSection(1, TimeOfDay(15, 0));
  Index().AddSection(2, TimeOfDay(16, 0));
  // The end moves to 12:15 at most, well before the next section at 15:00.
  EXPECT_EQ(Browse(TimeOfDay(12, 0), TimeOfDay(12, 10)), "");
}

TEST_F(SectionQueriesTest, BrowseCountsBeyondTheCapacity) {
  Record(3);
  const _ZATIME begin = TimeOfDay(9, 0);
  const _ZATIME end = TimeOfDay(11, 0);
  uint32_t found = 0;
  uint32_t written = 0;
  ASSERT_EQ(query.BrowseItems(&begin, &end, 0, nullptr, nullptr, rows.data(), 2, &found, &written),
            1);
  // The full number is counted even when the rows run out, so a caller can tell how much room it
  // needs.
  EXPECT_EQ(found, 6u);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(rows[2].durationMs, 0u);

  // A begin after the end is an error that is logged, unlike a begin equal to the end, which is
  // just empty.
  EXPECT_EQ(query.BrowseItems(&end, &begin, 0, nullptr, nullptr, rows.data(), 2, &found, &written),
            0);
  EXPECT_THAT(reports.LogText(),
              HasSubstr("ch(7 3 1) [2017/02/17 11:00:00.000] [2017/02/17 09:00:00.000]"));
}

TEST_F(SectionQueriesTest, ExpiredAndOpenDatsAreLeftOut) {
  Record(4);
  recording.horizon = TimeOfDay(10, 12);
  recording.openDat = 30;
  recording.previousDat = 20;
  // The horizon acts as the begin: 10.0 starts at 10:10 and is left out, 10.1 at 10:15 is the
  // first row.
  EXPECT_EQ(Browse(TimeOfDay(9, 0), TimeOfDay(11, 0)), "10.1 20.0 20.1 30.0 30.1");
  EXPECT_EQ(Browse(TimeOfDay(9, 0), TimeOfDay(11, 0), 1), "10.1 20.0 20.1");
  // No section starts between the horizon at 10:12 and the quarter at 10:15.
  EXPECT_EQ(Browse(TimeOfDay(9, 0), TimeOfDay(10, 12)), "");
  EXPECT_EQ(List(20, 1, {.stopBeforeOpenDat = 1}), "20.1");
  // Starting in the open dat itself gives nothing, even though finished sections lie behind it.
  EXPECT_EQ(List(30, 0, {.reverse = 1, .stopBeforeOpenDat = 1}), "");
}

TEST_F(SectionQueriesTest, ListsFromEverySectionInBothDirections) {
  Record(7);
  const std::string all = List(0, 0, {});
  ASSERT_EQ(all, "0.0 0.1 10.0 10.1 20.0 20.1 30.0 30.1 40.0 40.1 50.0 50.1 60.0 60.1");
  // Splits the list at each section: what lies before it, joined to what starts at it, must give
  // the whole list without a gap or a duplicate. It starts at 1 because nothing lies before the
  // first section, and the joined text would then begin with a space.
  for (uint32_t i = 1; i < 14; ++i) {
    EXPECT_EQ(
        List(i / 2 * 10, i % 2, {.reverse = 1, .exclusive = 1}) + " " + List(i / 2 * 10, i % 2, {}),
        all);
  }
  // Going backwards keeps the three sections nearest to the start, but still returns them oldest
  // first.
  EXPECT_EQ(List(30, 0, {.reverse = 1, .capacity = 3}), "20.0 20.1 30.0");
  EXPECT_EQ(List(30, 0, {.exclusive = 1, .capacity = 2}), "30.1 40.0");
  // Reaching either end of the index is normal and must not be logged as a lost item.
  EXPECT_EQ(reports.LogText(), "");
}

TEST_F(SectionQueriesTest, ListFollowsAnIndexThatChangesBetweenCalls) {
  Record(4);
  EXPECT_EQ(List(20, 1, {}), "20.1 30.0 30.1");
  Index().AddSection(30, TimeOfDay(11, 0));
  // The same call is repeated on purpose: a result remembered from before the new section would
  // miss 30.2.
  EXPECT_EQ(List(20, 1, {}), "20.1 30.0 30.1 30.2");
  Index().AddSection(40, TimeOfDay(11, 5));
  EXPECT_EQ(List(30, 2, {}), "30.2 40.0");
  Index().RemoveDat(0);
  Index().RemoveDat(10);
  EXPECT_EQ(List(30, 0, {.reverse = 1}), "20.0 20.1 30.0");
}

TEST_F(SectionQueriesTest, BrowsingAgainShowsADatThatCameBackFromRepair) {
  Index().AddSection(0, TimeOfDay(8, 0));
  Index().AddSection(10, TimeOfDay(10, 0));
  Index().AddSection(20, TimeOfDay(10, 10));
  Index().AddSection(20, TimeOfDay(11, 0));
  EXPECT_EQ(Browse(TimeOfDay(10, 0), TimeOfDay(10, 14)), "10.0 20.0");
  // The id falls between two dats already listed, so the new row has to appear in the middle and
  // not at the end.
  Index().AddSection(15, TimeOfDay(10, 5));
  EXPECT_EQ(Browse(TimeOfDay(10, 0), TimeOfDay(10, 14)), "10.0 15.0 20.0");
}

TEST_F(SectionQueriesTest, SectionsThatDoNotExistAreNotFound) {
  EXPECT_EQ(List(0, 0, {}), "") << "an unknown channel";
  Record(4);
  // Section indexes past the end, a dat id in a gap, an index of -1 that turns into the largest
  // uint32_t, and an id past the last dat.
  for (const SectionKey key : {SectionKey{0, 2}, {10, 2}, {15, 0}, {30, -1}, {31, 0}}) {
    EXPECT_EQ(List(key.datId, static_cast<uint32_t>(key.sectionIdx), {}), "") << key.datId;
  }
  EXPECT_THAT(reports.LogText(), HasSubstr("lost item(oldest): ch(7 3 1) (0 2)"));
}

class ItemTablesTest : public SectionQueriesTest {
 protected:
  // Runs after the members are initialised, so dat is complete by now.
  ItemTablesTest() { Index().AddDat(dat); }

  // A capacity of 0 also passes a null table, which means that the caller does not want it.
  int Read(int32_t iblockCapacity, int32_t frameCapacity) {
    return query.ReadItemTables(
        1, 0, sections.size(), sections.data(), &rowCount,
        iblockCapacity > 0 ? iblocks.data() : nullptr, iblockCapacity, &iblockTotal, &iblockWritten,
        frameCapacity > 0 ? frames.data() : nullptr, frameCapacity, &frameTotal, &frameWritten);
  }
  std::vector<uint32_t> Counts() const {
    return {rowCount, iblockWritten, iblockTotal, frameWritten, frameTotal};
  }

  // Sections of 3, 3 and 1 I-blocks, each of four frames.
  const test::DatBuilder dat = test::DatBuilder()
                                   .AddSections(2, {.channelWord = 77})
                                   .AddSection({.startOffsetMs = 5000, .iblocks = 1});
  std::array<SectionInfoRow, 4> sections;
  std::array<IBlockTableRow, 8> iblocks;
  std::array<FrameTableRow, 32> frames;
  uint32_t rowCount = kUntouched;
  uint32_t iblockTotal = kUntouched;
  uint32_t iblockWritten = kUntouched;
  uint32_t frameTotal = kUntouched;
  uint32_t frameWritten = kUntouched;
};

TEST_F(ItemTablesTest, RowsAndTablesDescribeTheSections) {
  ASSERT_EQ(Read(8, 32), 1);
  // Three rows, 3 + 3 + 1 = 7 I-blocks and 7 * 4 = 28 frames.
  EXPECT_THAT(Counts(), ::testing::ElementsAre(3, 7, 7, 28, 28));
  const SectionInfoRow& row = sections[1];
  EXPECT_EQ(row.sectionIndex, 1u);
  EXPECT_EQ(row.codec, FourCc("H264"));
  EXPECT_EQ(row.startClock, dat.Items()[1].start_clock);
  EXPECT_EQ(row.sectionExtra, 77u);
  // The first section takes I-blocks 0 to 2, so those of the second are 3 to 5.
  EXPECT_EQ(row.payloadBytes,
            iblocks[3].payloadBytes + iblocks[4].payloadBytes + iblocks[5].payloadBytes);
  // Offsets count from the start of the section: the second I-block comes after four frames of 40
  // ms.
  EXPECT_EQ(iblocks[4].offsetMs, 160u);
  // The first section has 3 * 4 = 12 frames, so frame 12 opens the second.
  EXPECT_EQ(frames[12].isKeyFrame, 1u);
  EXPECT_EQ(frames[13].deltaMs, 40u);

  ASSERT_EQ(List(1, 1, {.capacity = 1}), "1.1");
  EXPECT_EQ(rows[0].payloadBytes, row.payloadBytes);
  EXPECT_EQ(rows[0].startClock, row.startClock);
}

TEST_F(ItemTablesTest, CopyingStopsForGoodAtTheFirstSectionThatDoesNotFit) {
  ASSERT_EQ(Read(5, 32), 1);
  // The first section uses 3 of the 5 places and the second needs 3 more, so copying ends there.
  // The third needs just one and would fit, but is not copied either. The totals still cover all
  // sections.
  EXPECT_THAT(Counts(), ::testing::ElementsAre(1, 3, 7, 12, 28));
  ASSERT_EQ(Read(0, 24), 1);
  // A table that was not asked for sets no limit: 24 frames hold two sections of 12, while no
  // I-block is written.
  EXPECT_THAT(Counts(), ::testing::ElementsAre(2, 0, 7, 24, 28));
}

TEST_F(ItemTablesTest, DamagedTablesGiveNothing) {
  std::vector<uint8_t>& table = Index().dats[1][1].iblockTable;
  table[offsetof(IBlockEntry, dataOffset) + 3] = 0x7F;
  EXPECT_EQ(Read(8, 32), 0);
  // Leaves one entry for a section that has three I-blocks.
  table.resize(sizeof(IBlockEntry));
  EXPECT_EQ(Read(8, 32), 0);
  Index().readsFail = true;
  // An index that cannot be read gives success with all counts at 0, whereas a damaged table makes
  // the call fail.
  EXPECT_EQ(Read(8, 32), 1);
  EXPECT_THAT(Counts(), ::testing::Each(0u));
}

}  // namespace
}  // namespace fv
