/*
 * Writes idx files with chosen headers to disk, lets an IdxSet match them with rows of days, and
 * checks which files each day keeps, which go to repair and which days are due for it. Pairing
 * does the setup: its constructor fills the rows, then writes each idx file and adds it to the
 * set. Match runs next, and the queries by row index rest on its result.
 */
#include "storage/listing/idx_set.h"

#include "format/idx_header.h"
#include "listing_fixture.h"

namespace fv::test {
namespace {

// A renamed file's header still gives its old number.
enum class Header { kValid, kBroken, kRenamed, kTooShort, kUnreadable, kNoDescriptors };

struct IdxSpec {
  uint16_t day;
  uint64_t datSeq;  // the one dat that its header names
  Header header = Header::kValid;
};

// The idx files are numbered from 1. Day row i holds the dats from 10 * (i + 1) on.
struct Pairing : Locations {
  Pairing(const std::vector<uint16_t>& days, const std::vector<IdxSpec>& idxFiles,
          size_t datsPerDay = 3) {
    // Rows follow the order of `days`, not the calendar: {1, 2, 1} gives three rows with dats
    // 10-12, 20-22 and 30-32.
    for (uint64_t lowest = 10; const uint16_t day : days) {
      rows.push_back({ZaTimeToUNIXEpoch(Idx(0, day).clock), Form::kLong, datsPerDay, lowest,
                      lowest + datsPerDay - 1});
      lowest += 10;
    }
    for (uint64_t seq = 1; const IdxSpec& recipe : idxFiles) Add(Idx(seq++, recipe.day), recipe);
  }

  void Add(const ZaFileInfo& idx, const IdxSpec& recipe) {
    IdxFileHeader header;
    header.Init(Form::kLong, idx.seq, idx.clock, idx.chdef, {});
    header.minDatSeq = header.maxDatSeq = recipe.datSeq;
    if (recipe.header == Header::kBroken) ++header.streamId;
    // For datSeq 20 the header says idx 2, while the file's name says 4 in "renamed higher".
    if (recipe.header == Header::kRenamed) header.idxSeq = recipe.datSeq / 10;
    const std::string path =
        Put(idx, 0, recipe.header == Header::kTooShort ? 4096 : kStorageFileSize);
    PatchFile(path, 0, AsBytes(header));
    if (recipe.header == Header::kUnreadable) platform.Inject({FileCall::kRead, path});
    // This failure says nothing about the file itself, so "no descriptors" expects it to stay with
    // its day, whereas "unreadable" expects it to be posted.
    if (recipe.header == Header::kNoDescriptors)
      platform.Inject({FileCall::kOpen, path, SystemError::kOutOfResources});
    EXPECT_TRUE(set.Add(idx));
  }

  RecordedRepairs repair;
  IdxSet set{reports.Hub(), repair, 0, roots[0], kChannel};
  std::vector<IdxSet::Day> rows;
  FileInfoArray repairList;
};

TEST(IdxSetTest, PairsIdxFilesWithDaysAndPostsTheRest) {
  using enum Header;
  // In "clock set back" both idx files are of day 1, but the second names dat 30 and so belongs to
  // row 2, not row 0. In "strays within a day" idx 2 is too short and idx 3 names dat 99, which no
  // row holds, so the day keeps 1 and 4.
  struct Case {
    const char* name;
    std::vector<uint16_t> days;
    std::vector<IdxSpec> idxFiles;
    bool opensFiles;
    std::vector<Seqs> paired;
    Seqs ghosts;
    const char* log;
  };
  // clang-format off
  const Case cases[] = {
      {"all fit", {1, 2}, {{1, 10}, {2, 20}, {2, 21}}, false, {{1}, {2, 3}}, {}, ""},
      {"no idx file", {1, 2}, {}, false, {{}, {}}, {}, "ghost dat: ch(7 3 1) 0(10-12)"},
      {"newest day bare", {1, 2}, {{1, 10}}, false, {{1}, {}}, {}, "ghost dat: ch(7 3 1) 0(20-22)"},
      {"oldest outlived", {2}, {{1, 1}, {1, 2}, {2, 10}}, false, {{3}}, {1, 2}, "ghost idx: 0<"},
      {"two days outlived", {3}, {{1, 1}, {2, 2}, {3, 10}}, true, {{3}}, {1, 2},
       "00 [2017/02/03] v1: dat: 3(10 - 12), idx: 1(3 - 3)"},
      {"middle day bare", {1, 2, 3}, {{1, 10}, {3, 30}}, true, {{1}, {}, {2}}, {}, "not aligned"},
      {"stray in the middle", {1, 3}, {{1, 10}, {2, 15}, {3, 20}}, true, {{1}, {3}}, {2}, ""},
      {"clock set back", {1, 2, 1}, {{1, 10}, {1, 30}}, true, {{1}, {}, {2}}, {}, ""},
      {"short", {1, 2}, {{2, 20, kTooShort}}, true, {{}, {}}, {1}, "dead file(0x0): 0<"},
      {"unreadable", {1, 2}, {{2, 20, kUnreadable}}, true, {{}, {}}, {1}, " 0x45d): 0<"},
      {"no descriptors", {1, 2}, {{2, 20, kNoDescriptors}}, true, {{}, {1}}, {}, "dead file(0xe)"},
      {"broken", {1, 2}, {{2, 99, kBroken}}, true, {{}, {1}}, {}, "broken file: 0<"},
      {"renamed higher", {1, 2, 3, 4}, {{1, 10}, {3, 30}, {4, 40}, {2, 20, kRenamed}}, true,
       {{1}, {}, {2}, {3}}, {4}, "broken file: 0<"},
      {"renamed higher by a day", {1, 2, 3}, {{1, 10}, {3, 30}, {2, 20, kRenamed}}, true,
       {{1}, {}, {2}}, {3}, "broken file: 0<"},
      {"strays within a day", {1, 2}, {{2, 20}, {2, 21, kTooShort}, {2, 99}, {2, 22}}, true,
       {{}, {1, 4}}, {2, 3}, ""},
  };
  // clang-format on
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Pairing pairing(test.days, test.idxFiles);
    // Shared with the observer, because `pairing` and its platform are destroyed after this local,
    // and file calls during teardown may still reach the lambda.
    const auto opened = std::make_shared<std::atomic<bool>>(false);
    pairing.platform.Observe([opened](FileCall, const std::string& path) {
      if (path.ends_with(".i")) *opened = true;
    });

    ASSERT_TRUE(pairing.set.Match(pairing.rows, pairing.repairList));

    EXPECT_EQ(*opened, test.opensFiles);
    EXPECT_EQ(SeqsOf(pairing.repairList), test.ghosts);
    EXPECT_EQ(pairing.repair.posted.size(), test.ghosts.size());
    EXPECT_THAT(pairing.reports.LogText(), HasSubstr(test.log));
    for (size_t day = 0; day < test.days.size(); ++day) {
      FileInfoArray idxFiles;
      ASSERT_TRUE(pairing.set.RepairDay(day, {}, idxFiles));
      EXPECT_EQ(SeqsOf(idxFiles), test.paired[day]);
    }
  }
}

// Rows 0, 1 and 3 have idx files, rows 4 and 2 are bare. With three dats a day the newest indexed
// row comes first, then the bare ones from new to old: 3, 4, 2. With two dats a day row 3 counts
// as young, which puts row 1, the next older indexed row, in front.
TEST(IdxSetTest, RepairsTheNewestIndexedDayTheDayBeforeAYoungOneAndAllBareDays) {
  for (const auto& [datsPerDay, expected] :
       {std::pair<size_t, std::vector<size_t>>{3, {3, 4, 2}}, {2, {1, 3, 4, 2}}}) {
    Pairing pairing({1, 2, 3, 4, 5}, {{1, 10}, {2, 20}, {4, 40}}, datsPerDay);
    ASSERT_TRUE(pairing.set.Match(pairing.rows, pairing.repairList));
    EXPECT_EQ(pairing.set.DaysToRepair(), expected);
  }
}

// Each time a day's dats go back in time, it needs a further idx file: one that has fewer lost one.
TEST(IdxSetTest, ADayWithFewerIdxFilesThanItsClockSetBacksNeedIsUncovered) {
  // Row 0 has one idx file but needs two, row 1 has the two it needs, and row 2 has one but needs
  // three.
  Pairing pairing({1, 2, 3}, {{1, 10}, {2, 20}, {2, 21}, {3, 30}});
  pairing.rows[0].clockSetBacks = 1;
  pairing.rows[1].clockSetBacks = 1;
  pairing.rows[2].clockSetBacks = 2;
  ASSERT_TRUE(pairing.set.Match(pairing.rows, pairing.repairList));
  EXPECT_EQ(pairing.set.UncoveredDays(), (std::vector<size_t>{2, 0}));
  // Row 2 is also the newest indexed day, yet it is named just once.
  EXPECT_EQ(pairing.set.DaysToRepair(), (std::vector<size_t>{2, 0}));
}

TEST(IdxSetTest, SuspectFileBringsItsDayOrStandsAlone) {
  Pairing pairing({2, 3, 4}, {{1, 1}, {2, 10}, {2, 99}, {2, 11}, {4, 30}, {4, 99}});
  ASSERT_TRUE(pairing.set.Match(pairing.rows, pairing.repairList));

  const IdxSet::DayFiles files = pairing.set.GetIdxDayFiles(Idx(4, 2));
  EXPECT_EQ(files.day, 0u);
  EXPECT_THAT(SeqsOf(files.idxFiles), ElementsAre(2, 4));
  // Having no day is nullopt, since 0 is a valid row. Idx 1 predates the oldest row, and 77 was
  // never added.
  for (const ZaFileInfo& loner : {Idx(1, 1), Idx(5, 4), Idx(77)}) {
    EXPECT_EQ(pairing.set.GetIdxDayFiles(loner).day, std::nullopt);
    EXPECT_THAT(pairing.set.GetIdxDayFiles(loner).idxFiles, ElementsAre(loner));
  }
}

TEST(IdxSetTest, RefusesStrangersAndFailsWhenRepairRefuses) {
  Pairing pairing({2}, {{1, 1}});
  // The first repeats a number that the set already holds, the second is a dat, the third is of
  // another channel.
  for (const ZaFileInfo& file : {Idx(1), Dat(2), Idx(2, 17, {7, 4, 1})})
    EXPECT_FALSE(pairing.set.Add(file));
  pairing.repair.accepting = false;
  // Idx 1 is of a day without a row, so Match has a ghost to post and fails with the refusal.
  EXPECT_FALSE(pairing.set.Match(pairing.rows, pairing.repairList));
  EXPECT_FALSE(pairing.set.RepairDay(0, {Dat(10, 2)}, pairing.repairList));
}

}  // namespace
}  // namespace fv::test
