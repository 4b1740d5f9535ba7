/*
 * Posts written sections to the main index table and checks the idx files on disk, what a walk
 * over the index returns, and what survives a restart. MakeDat and MakeSection prepare data, and
 * making a section also takes its place in the running order. Post hands a section over, and
 * Record does so for a whole dat. A section made but never posted therefore leaves a gap that
 * later ones wait behind. Many tests inject a fault into calls on the .i files or the .t spares
 * and then compare the walk with the sections that were accepted.
 */
#include "index/main/section_mirror.h"
#include "index/main/table_fixture.h"

namespace fv::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

using AppendTest = TableTest;

template <class T>
T At(const std::string& bytes, size_t offset) {
  // Reading beyond the bytes makes value() throw, so a short file fails the test instead of giving
  // garbage.
  return ReadRecord<T>(AsBytes(std::string_view(bytes)), offset).value();
}

TEST_F(AppendTest, LaysOutRecordsSlotsAndHeaderInBothForms) {
  for (const Form form : {Form::kShort, Form::kLong}) {
    const uint32_t slots = form == Form::kLong ? 528 : 320;
    // The slot table has 96 slots of 32 bytes, one for each quarter of an hour of the day. These
    // 3072 bytes lie between the slots' start and the first record.
    const uint32_t first = slots + 3072;
    // Starting at 10:14:55, the two sections fall into different quarters, the second one ten
    // seconds later at 10:15:05.
    const DatBuilder dat = Record({.start = March(1, 10, 14, 55), .form = form});
    const ZaFileInfo idx = IdxFilesOnDisk().back();
    EXPECT_EQ(HeaderOnDisk(idx).dirty, 1u);
    m_table->FlushAll();

    // Two I-blocks with two frames, then with four.
    const std::string bytes = ReadFile(PathOf(idx), 0, 8192);
    const uint32_t second = first + 224;
    EXPECT_EQ((At<std::array<uint32_t, 4>>(bytes, first)), (std::array{0xDEDEDEDE, 0u, 224u, 0u}));
    // The second word is the size of the record before, 0 for the first one, and the third is the
    // record's own size. Four more frames at 8 bytes each make this record 256 bytes long instead
    // of 224.
    EXPECT_EQ((At<std::array<uint32_t, 4>>(bytes, second)),
              (std::array{0xDEDEDEDE, 224u, 256u, 1u}));
    EXPECT_EQ(At<_ZATIME>(bytes, second + 16), dat.Dat().clock);
    EXPECT_EQ(At<FILE_TAIL_ITEM>(bytes, second + 32), dat.Items()[1]);
    // The record keeps two pieces of the dat's block and leaves out its first 16 bytes and the 32
    // between offsets 64 and 96.
    const auto* block = reinterpret_cast<const char*>(&dat.Body()[dat.Items()[1].iblock_info_pos]);
    EXPECT_EQ(bytes.substr(second + 144, 112),
              std::string(block + 16, 48) + std::string(block + 96, 64));

    const uint64_t seq = dat.Dat().seq;
    // 10:14:55 is in slot 40, which begins at 10:00, and 14 minutes 55 seconds are 895,000 ms into
    // it. With a single record, both offsets and both dat numbers are equal.
    EXPECT_EQ(At<IdxQuarterSlot>(bytes, slots + 40 * 32),
              (IdxQuarterSlot{1, first, 895'000, 895'000, seq, seq}));
    EXPECT_EQ(At<IdxQuarterSlot>(bytes, slots + 41 * 32),
              (IdxQuarterSlot{1, second, 5'000, 5'000, seq, seq}));
    // After the flush the dirty word is 0. The next words hold the position behind the last record
    // and that record's size.
    EXPECT_EQ((At<std::array<uint32_t, 4>>(bytes, 0)),
              (std::array{0u, second + 256, 256u, static_cast<uint32_t>(form)}));
    EXPECT_EQ(HeaderOnDisk(idx).target, MakeServerBlocks(kLocalServerId));
    EXPECT_EQ(Index().GetFileVersion(seq), form);
  }
}

TEST_F(AppendTest, StartsAFileForAnotherDayLocationOrAClockStep) {
  const struct {
    DatSpec dat;
    // The dat at 13:00 is back in the first location and needs no new file. The one at 23:00:09
    // does, because it starts before the second section of the previous dat, at 23:00:10.
    size_t files;
  } steps[] = {
      {{.start = March(1, 10)}, 1},
      {{.start = March(1, 11)}, 1},
      {{.start = March(1, 12), .location = 1}, 2},
      {{.start = March(1, 13)}, 2},
      {{.start = March(2, 0)}, 3},
      {{.start = March(1, 23)}, 4},
      {{.start = March(1, 23, 0, 9)}, 5},
  };
  for (const auto& step : steps) {
    Record(step.dat);
    EXPECT_THAT(IdxFilesOnDisk(), SizeIs(step.files)) << ToString(step.dat.start);
  }
  EXPECT_EQ(HeaderOnDisk(IdxFilesOnDisk()[3]).dirty, 0u) << "cleaned when its successor began";
  EXPECT_THAT(Walk(), SizeIs(2 * std::size(steps)));
}

TEST_F(AppendTest, ADatStraddlesAFullFileAndLeavesBoth) {
  const DatBuilder older = Record({.sections = 1});
  const DatBuilder dat = MakeDat({.start = March(1, 11), .sections = 3});
  Restart();

  // Move the one record so far up that exactly the next one fits behind it.
  const ZaFileInfo idx = IdxFilesOnDisk().front();
  const std::string record = ReadFile(PathOf(idx), 3600, 224);
  // Leaves 224 bytes at the end of the file, exactly one record of this size.
  const uint32_t spacePos = kStorageFileSize - 224;
  const uint32_t position = spacePos - 224;
  PatchFile(PathOf(idx), position, AsBytes(std::string_view(record)));
  PatchFile(PathOf(idx), 4, AsBytes(spacePos));
  // The position of the record is also kept in the slot of its quarter, here number 40 for 10:00.
  // Record, header and slot must all be changed, or the index would no longer fit together.
  PatchFile(PathOf(idx), 528 + 40 * 32 + 4, AsBytes(position));
  Restart();

  ASSERT_TRUE(Post(dat, 0));
  EXPECT_THAT(IdxFilesOnDisk(), SizeIs(1));
  ASSERT_TRUE(Post(dat, 1) && Post(dat, 2));
  // The first section took the last free bytes, so the rest of the dat went into a second file.
  EXPECT_THAT(IdxFilesOnDisk(), SizeIs(2));
  Record({.start = March(1, 12), .sections = 1});
  Restart();
  EXPECT_EQ(Walk(kChannel, Direction::kBackward), (Keys{{0, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 0}}));

  Remove(older);
  // Now no dat of the first file is left, so the file goes. The second one stays for dat 2,
  // without the sections of the removed dat.
  Remove(dat);
  Restart();
  EXPECT_EQ(Walk(), (Keys{{2, 0}}));
  EXPECT_THAT(IdxFilesOnDisk(), SizeIs(1));
}

TEST_F(AppendTest, EarlySectionsWaitForTheirTurnAndRepeatsAreDropped) {
  const DatBuilder dat = MakeDat({.sections = 3});
  // Sections 0 and 1 are made before section 2 is posted, because their place in the order is
  // fixed when they are made.
  WrittenSection first = MakeSection(dat, 0);
  WrittenSection second = MakeSection(dat, 1);
  // True means that the section was accepted, not that it is visible yet: it waits until the two
  // before it arrive.
  EXPECT_TRUE(Post(dat, 2));
  EXPECT_TRUE(m_table->OnItemWritten(std::move(first)));
  EXPECT_EQ(Walk(), (Keys{{0, 0}}));
  EXPECT_TRUE(m_table->OnItemWritten(std::move(second)));

  // Starts the numbering again, so the next post repeats a section that the index already has and
  // is refused.
  RestartSectionNumbers();
  EXPECT_FALSE(Post(dat, 0));
  EXPECT_EQ(Walk(), (Keys{{0, 0}, {0, 1}, {0, 2}}));
  EXPECT_EQ(LentTables(), 0u);
}

TEST_F(AppendTest, AGapIsGivenUpAtTheSecondFlushOrAtTheEnd) {
  const DatBuilder holed = MakeDat({.sections = 3});
  ASSERT_TRUE(Post(holed, 0));
  // Takes a number and is never posted, which opens the gap.
  MakeSection(holed, 1);
  ASSERT_TRUE(Post(holed, 2));
  Record({.start = March(1, 11), .sections = 1});

  m_table->FlushAll();
  EXPECT_EQ(Walk(), (Keys{{0, 0}}));
  m_table->FlushAll();
  // Giving up the gap releases what waited. Section 2 of the holed dat is still left out, since
  // its predecessor is missing, while dat 1 is indexed.
  EXPECT_EQ(Walk(), (Keys{{0, 0}, {1, 0}}));
  EXPECT_TRUE(Logged("gave up 1 section(s) from 1"));

  MakeSection(MakeDat({.start = March(1, 12)}), 0);
  Record({.start = March(1, 13), .sections = 1});
  // Ending the table gives up the gap at once, without a second flush, so dat 3 is not lost.
  Restart();
  EXPECT_EQ(Walk(), (Keys{{0, 0}, {1, 0}, {3, 0}}));
}

// Fails the N-th file call, for every N, while a dat starts a new day's file.
TEST_F(AppendTest, AnyFailingFileCallCostsAtMostTheRestOfOneDat) {
  uint16_t day = 1;
  Record({.start = March(day)});
  for (int skip = 0;; ++skip) {
    SCOPED_TRACE(skip);
    const size_t before = Walk().size();
    const int fired = platform.FaultsFired();
    const DatBuilder dat = MakeDat({.start = March(++day), .sections = 3});
    platform.Inject({.pathContains = ".i", .skip = skip});
    std::vector<bool> taken;
    for (size_t i = 0; i < 3; ++i) taken.push_back(Post(dat, i));
    platform.ClearFaults();

    // Sorted from the back means that accepted sections come first: true, false, false is allowed,
    // but false, true is not.
    EXPECT_TRUE(std::is_sorted(taken.rbegin(), taken.rend())) << "no section follows a lost one";
    // A later dat of the same day must be indexed wherever the fault struck.
    Record({.start = March(day, 1), .sections = 1});
    EXPECT_THAT(Walk(), SizeIs(before + std::ranges::count(taken, true) + 1));
    if (platform.FaultsFired() == fired) {
      EXPECT_GT(skip, 5);
      break;
    }
  }
}

TEST_F(AppendTest, ANewFileWhoseFirstRecordFailsIsGivenBack) {
  // Lets the first write to the new file through and fails the second, the one for the record.
  platform.Inject({.call = FileCall::kWrite, .pathContains = ".i", .skip = 1});
  const DatBuilder dat = MakeDat({});
  EXPECT_TRUE(Post(dat, 0)) << "it waits for another file";
  EXPECT_THAT(IdxFilesOnDisk(), IsEmpty());
  EXPECT_THAT(m_table->GetServerIdList(), IsEmpty());
  // The waiting section is tried again on a flush, and with the fault used up it gets its file.
  m_table->FlushAll();
  EXPECT_THAT(IdxFilesOnDisk(), SizeIs(1));
  EXPECT_EQ(Walk(), (Keys{{dat.Dat().seq, 0}}));
}

// Making a spare into a day's idx file fails for a passing reason: the sections wait, in their
// order, and are indexed once a file can be had; no spare is used up on the way.
TEST_F(AppendTest, SectionsThatFindNoIdxFileWaitForOne) {
  const struct {
    const char* what;
    Fault fault;
  } failures[] = {
      {"rename", {.call = FileCall::kRename, .pathContains = ".t"}},
      {"open", {.call = FileCall::kOpen, .pathContains = ".i"}},
      {"descriptors",
       {.call = FileCall::kOpen, .pathContains = ".i", .error = SystemError::kOutOfResources}},
      {"stat", {.call = FileCall::kStat, .pathContains = ".i"}},
      {"first write", {.call = FileCall::kWrite, .pathContains = ".i"}},
  };
  uint16_t day = 1;
  Record({.start = March(day)});
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.what);
    const Keys before = Walk();
    const size_t idxCount = SeqsOnDisk(".i").size();
    const size_t spares = SeqsOnDisk(".t").size();
    const DatBuilder dat = MakeDat({.start = March(++day), .sections = 3});
    const int fired = platform.FaultsFired();
    platform.Inject(failure.fault);
    EXPECT_TRUE(Post(dat, 0));
    EXPECT_EQ(platform.FaultsFired(), fired + 1);
    platform.ClearFaults();
    EXPECT_EQ(Walk(), before) << "not yet";
    // This post finds a file and takes the waiting section 0 along, so the order within the dat is
    // kept.
    EXPECT_TRUE(Post(dat, 1));
    EXPECT_TRUE(Post(dat, 2));
    Keys expected = before;
    for (int32_t i = 0; i < 3; ++i) expected.push_back({dat.Dat().seq, i});
    EXPECT_EQ(Walk(), expected);
    EXPECT_EQ(SeqsOnDisk(".i").size(), idxCount + 1);
    EXPECT_EQ(SeqsOnDisk(".t").size(), spares - 1) << "the spare that failed is the one used";
  }
}

// Where no idx file can be had all through the run, the day's existing file is marked, so that the
// next set-up rebuilds the day, and the host learns its number.
TEST_F(AppendTest, SectionsThatNeverFindAnIdxFileMarkTheirDay) {
  hub.EnableFirstBroken();
  Record({.start = March(1, 12)});
  const ZaFileInfo dayFile = IdxFilesOnDisk().back();
  // It starts an hour before the day's last record, so it needs a file of its own, which the
  // failing rename denies.
  const DatBuilder backwards = MakeDat({.start = March(1, 11), .sections = 2});
  const DatBuilder nextDay = MakeDat({.start = March(2, 11), .sections = 1});
  platform.Inject({.call = FileCall::kRename, .pathContains = ".t", .times = Fault::kForever});
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(Post(backwards, i));
  EXPECT_TRUE(Post(nextDay, 0));
  m_table->CloseAll();
  platform.ClearFaults();

  EXPECT_EQ(HeaderOnDisk(dayFile).dirty, 1u);
  EXPECT_EQ(hub.GetStatus()->firstBrokenSeq, dayFile.seq);
  EXPECT_TRUE(Logged("<0> marked for repair"));
  EXPECT_TRUE(Logged("<0> not indexed")) << "the next day has no file to mark";
}

// A section given up while its day has no idx file yet, as one whose parking ran out of memory:
// the file that the day's next dat brings is marked, so that the next set-up takes in the clip.
TEST_F(AppendTest, ASectionGivenUpBeforeItsDayHasAFileMarksTheFileThatComes) {
  hub.EnableFirstBroken();
  Record({.start = March(1, 12)});
  const DatBuilder lost = MakeDat({.start = March(2, 10), .sections = 2});
  m_table->GiveUpSection(MakeSection(lost, 0).info);
  EXPECT_TRUE(Post(lost, 1)) << "it waits for the section given up";
  // Brings the first idx file for 2 March, and the mark owed to that day is put on it.
  Record({.start = March(2, 11), .sections = 1});
  m_table->CloseAll();

  const ZaFileInfo dayFile = IdxFilesOnDisk().back();
  EXPECT_EQ(dayFile.clock.wDay, 2);
  EXPECT_EQ(HeaderOnDisk(dayFile).dirty, 1u);
  EXPECT_EQ(hub.GetStatus()->firstBrokenSeq, dayFile.seq);
}

// A record that cannot be written leaves its dat's later sections out too; the next set-up must
// rebuild the day to show them.
TEST_F(AppendTest, ASectionLeftOutByAFailedWriteMarksItsDay) {
  hub.EnableFirstBroken();
  Record({.start = March(1, 12)});
  const ZaFileInfo dayFile = IdxFilesOnDisk().back();
  const DatBuilder dat = MakeDat({.start = March(1, 13), .sections = 2});
  platform.Inject({.call = FileCall::kWrite, .pathContains = ".i"});
  EXPECT_FALSE(Post(dat, 0));
  // The fault is already used up. This section is refused because the one before it in the dat is
  // missing.
  EXPECT_FALSE(Post(dat, 1));
  platform.ClearFaults();
  m_table->CloseAll();

  EXPECT_EQ(HeaderOnDisk(dayFile).dirty, 1u);
  EXPECT_EQ(hub.GetStatus()->firstBrokenSeq, dayFile.seq);
}

TEST_F(AppendTest, RefusesASectionThatReadersWouldCallBroken) {
  Record({.sections = 1});
  const std::function<void(WrittenSection&)> faults[] = {
      [](WrittenSection& s) { s.info.codec = FourCc("ABCD"); },
      [](WrittenSection& s) { s.info.locationIndex = 2; },
      [](WrittenSection& s) { s.info.seq = 0; },
      [](WrittenSection& s) { s.info.datClock = March(1, 9); },
      [](WrittenSection& s) { s.frameTable->Truncate(16); },
  };
  for (const auto& fault : faults) {
    // Each fault spoils one field of an otherwise valid section, so the refusal can be put down to
    // that field alone.
    WrittenSection section = MakeSection(MakeDat({.start = March(1, 11)}), 0);
    fault(section);
    EXPECT_FALSE(m_table->OnItemWritten(std::move(section)));
  }
  Restart();
  EXPECT_EQ(Walk(), (Keys{{0, 0}}));
}

TEST_F(AppendTest, TheNewestArrayIsEmptiedRatherThanLeftWithAHole) {
  Record({.sections = 40});
  // The array does not keep a part of the long dat but is empty, and the next dat begins it
  // afresh.
  EXPECT_TRUE(Index().GetNewestItems()->IsEmpty());
  Record({.start = March(1, 11)});
  EXPECT_EQ(KeysOf(*Index().GetNewestItems()), (Keys{{1, 0}, {1, 1}}));
}

TEST_F(AppendTest, MirrorsEachIndexedSectionInConstellationModeOnly) {
  struct Mirror final : SectionMirror {
    bool MirrorSection(const SectionInfo& section) override {
      seen.push_back(section.seq);
      // Refuses each section but the first of a dat, to show that a refusal reaches the caller of
      // Post.
      return section.indexInDat == 0;
    }
    std::vector<uint64_t> seen;
  } mirror;
  for (const int32_t flags : {0, Parameters::kRecycleConstellationMode}) {
    parameters.RecycleCtrlFlags = flags;
    // The table is dropped first, because the next line replaces the environment it was built on.
    m_table.reset();
    m_table.emplace(m_env.emplace(Services(), locations, &mirror));
    RestartSectionNumbers();
    const DatBuilder dat = MakeDat({});
    EXPECT_TRUE(Post(dat, 0));
    // Without the mode the mirror is not asked and the post succeeds. With it, the refusal makes
    // the result false.
    EXPECT_EQ(Post(dat, 1), flags == 0);
    EXPECT_THAT(Walk(), SizeIs(2)) << "indexed even when the mirror refuses";
  }
  // Both entries come from the second round, whose dat has number 1. Dat 0 from the round without
  // the mode never reached the mirror.
  EXPECT_THAT(mirror.seen, ElementsAre(1, 1));
  // The mirror is a local of this test, so the table has to go before it does.
  m_table.reset();
}

}  // namespace
}  // namespace fv::test
