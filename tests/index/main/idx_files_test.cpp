/*
 * Checks how the table builds itself from idx files, keeps them open, flushes them and takes
 * repaired ones back. The usual path is to record some dats, close the table so that the files are
 * complete on disk, patch or copy bytes, and rebuild. Rebuild gives the list of broken files, or
 * nothing if the build itself failed, while Walk lists the dat and section keys that the index can
 * reach. Some tests replace the table by an empty one, so that files on disk are unknown to it
 * until they are returned.
 */
#include "index/main/table_fixture.h"

namespace fv::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;
using testing::SizeIs;

using IdxFilesTest = TableTest;

// A day has 96 quarter hours with a slot of 32 bytes each, and ten o'clock is number 40, which
// gives 1808. The slots end at 528 + 96 * 32 = 3600, where the first record begins.
constexpr uint32_t kSlot = 528 + 40 * 32;  // that of ten o'clock
constexpr uint32_t kFirstRecord = 3600;
constexpr uint32_t kSecondRecord = kFirstRecord + 224;

TEST_F(IdxFilesTest, DamageAnywhereMakesTheBuildNameTheFile) {
  Record({.sections = 3});
  Record({.start = March(1, 11), .deviceId = 2});
  m_table->CloseAll();
  const ZaFileInfo idx = IdxFilesOnDisk().front();
  // Holds each of the words patched below except none, as their offsets all lie under 8192, so
  // writing it back undoes any of the damages.
  const std::string sound = ReadFile(PathOf(idx), 0, 8192);

  // Each row overwrites one 32-bit word. Several values aim at arithmetic that wraps: the record
  // at 3824 with size 0xFFFFFFF0 would end at 3808 in 32 bits, which looks like a place inside the
  // file.
  const struct {
    const char* what;
    uint32_t offset;
    uint32_t value;
  } damages[] = {
      {"dirty", 0, 1},
      {"space position at the start", 4, kFirstRecord},
      {"space position inside the last record", 4, kSecondRecord + 256 + 208},
      {"latest item size", 8, 100},
      {"device id", 48, 2},
      {"dat range", 72, 9},
      {"huge slot count", kSlot, 0x7FFFFFFF},
      {"negative slot count", kSlot, 0x80000000},
      {"slot position at the end of the file", kSlot + 4, kStorageFileSize},
      {"slot that begins in mid-dat", kSlot + 4, kSecondRecord},
      {"magic", kSecondRecord, 0},
      {"record size that wraps", kSecondRecord + 8, 0xFFFFFFF0},
      {"hole in the dat", kSecondRecord + 12, 2},
      {"first section index", kFirstRecord + 12, 0x7FFFFFFF},
      {"dat clock", kFirstRecord + 16, 0},
      {"codec", kSecondRecord + 36, 0},
      {"start on another day", kSecondRecord + 68, 2u << 16},
      {"start in another slot", kSecondRecord + 72, 11},
      {"frame count that wraps", kSecondRecord + 104, 0x10000004},
  };
  for (const auto& damage : damages) {
    PatchFile(PathOf(idx), damage.offset, AsBytes(damage.value));
    EXPECT_THAT(Rebuild(), Optional(ElementsAre(idx))) << damage.what;
    // Restored after each round so that the damages do not add up and each is judged alone.
    PatchFile(PathOf(idx), 0, AsBytes(std::string_view(sound)));
  }
  // The restored file passes, so the blame above came from the patched words.
  EXPECT_THAT(Rebuild(), Optional(IsEmpty()));
}

TEST_F(IdxFilesTest, RefusesAFileWithoutItemsButNotOneOfDatZeroOrOfAnotherHost) {
  Record({.sections = 1});
  m_table->CloseAll();
  const ZaFileInfo idx = IdxFilesOnDisk().front();
  PatchFile(PathOf(idx), offsetof(IdxFileHeader, hostServerId), AsBytes(uint64_t{99}));
  Restart();
  // A foreign host id in the header is no damage, and dat number 0 is a real key, not a sign of an
  // empty file.
  EXPECT_EQ(Walk(), (Keys{{0, 0}}));

  PatchFile(PathOf(idx), kSlot, AsBytes(IdxQuarterSlot()));
  // Sets the space position back to the first record and the size of the latest item to 0. Header
  // and slot then agree that there are no items, and the file is refused for being empty.
  PatchFile(PathOf(idx), 4, AsBytes(std::array{kFirstRecord, 0u}));
  EXPECT_THAT(Rebuild(), Optional(ElementsAre(idx)));
}

TEST_F(IdxFilesTest, TwoFilesThatListOneDatAreBroken) {
  Record({});
  m_table->CloseAll();
  ZaFileInfo copy = IdxFilesOnDisk().front();
  const std::string bytes = ReadFile(PathOf(copy), 0, 8192);
  ++copy.seq;
  Place(copy);
  PatchFile(PathOf(copy), 0, AsBytes(std::string_view(bytes)));
  // The sequence number inside the header has to match the file's own, or the copy would be broken
  // for that reason and not for the dat it repeats.
  PatchFile(PathOf(copy), offsetof(IdxFileHeader, idxSeq), AsBytes(copy.seq));
  // One of the two is named; the test leaves open which.
  EXPECT_THAT(Rebuild(), Optional(SizeIs(1)));
}

TEST_F(IdxFilesTest, ASuspectIsBrokenUnseen) {
  Record({});
  Record({.start = March(2)});
  m_table->CloseAll();
  const ZaFileInfo suspect = IdxFilesOnDisk().back();
  // The file's bytes are sound: naming its number is enough to have it listed as broken.
  EXPECT_THAT(Rebuild(suspect.seq), Optional(ElementsAre(suspect)));
  EXPECT_TRUE(Logged("pre-broken idx: 0<"));
}

TEST_F(IdxFilesTest, RunningOutOfDescriptorsFailsTheBuildAndBlamesNoFile) {
  Record({});
  m_table->CloseAll();
  const uint32_t errors[] = {errors::kMemoryExhausted.index, errors::kIndexCacheFailed.index};
  // With 0 the first open of an idx file fails, with 1 the second, and each stage of the build
  // reports its own error. The result is no list at all, so that sound files are not sent to
  // repair.
  for (const int skip : {0, 1}) {
    platform.Inject({FileCall::kOpen, ".i", SystemError::kOutOfResources, skip});
    EXPECT_EQ(Rebuild(), std::nullopt);
    EXPECT_EQ(hub.GetLastError().index, errors[skip]);
  }
}

TEST_F(IdxFilesTest, ReturnedFilesJoinAllOrNone) {
  Record({.start = March(1), .sections = 1});
  Record({.start = March(2), .sections = 1});
  m_table->CloseAll();
  const std::vector<ZaFileInfo> repaired = IdxFilesOnDisk();
  // The new table starts out empty and does not read the two files, which stand for files away at
  // repair.
  m_table.emplace(*m_env);
  RestartSectionNumbers();
  Record({.start = March(3), .sections = 1});
  ASSERT_TRUE(m_table->CheckAll());

  // This list also has the file that the table is writing, so the call is refused as a whole and
  // the two others do not join either.
  EXPECT_FALSE(m_table->OnIdxFilesReturned(IdxFilesOnDisk()));
  EXPECT_EQ(Walk(), (Keys{{2, 0}}));
  EXPECT_TRUE(Logged("[error]: return 3 idx file(s)"));

  EXPECT_TRUE(m_table->OnIdxFilesReturned(repaired));
  EXPECT_EQ(Walk(), (Keys{{0, 0}, {1, 0}, {2, 0}}));
  // The summary for the channel must now start at the returned dats as well.
  EXPECT_EQ(m_table->CheckAll().value().Find(kChannel)->oldestDatSeq, 0u);
}

TEST_F(IdxFilesTest, AGrowingDatDoesNotContinueInAReturnedFile) {
  Record({.sections = 1});
  m_table->CloseAll();
  ZaFileInfo rebuilt = IdxFilesOnDisk().front();
  const std::string bytes = ReadFile(PathOf(rebuilt), 0, 8192);
  m_table.emplace(*m_env);
  RestartSectionNumbers();
  const DatBuilder growing = MakeDat({.start = March(1, 11)});
  ASSERT_TRUE(Post(growing, 0));

  // After a clock step the repaired file can be younger than the one being written.
  rebuilt.seq = IdxFilesOnDisk().back().seq + 100;
  Place(rebuilt);
  PatchFile(PathOf(rebuilt), 0, AsBytes(std::string_view(bytes)));
  PatchFile(PathOf(rebuilt), offsetof(IdxFileHeader, idxSeq), AsBytes(rebuilt.seq));
  ASSERT_TRUE(m_table->OnIdxFilesReturned(std::span(&rebuilt, 1)));
  // The second section has to follow the first into the file where the dat began, though the
  // returned one has the higher number. Otherwise one dat would be spread over two files.
  ASSERT_TRUE(Post(growing, 1));
  EXPECT_EQ(Walk(), (Keys{{0, 0}, {1, 0}, {1, 1}}));
}

TEST_F(IdxFilesTest, ADatThatNoArrayHoldsDoesNotFailTheBuild) {
  Record({.sections = 40});
  m_table->CloseAll();
  // The build succeeds and names the file as broken, which is the only one on disk.
  EXPECT_THAT(Rebuild(), Optional(IdxFilesOnDisk()));
}

TEST_F(IdxFilesTest, AWalkThroughManyDaysKeepsFewFilesOpen) {
  for (uint16_t day = 1; day <= 12; ++day) Record({.start = March(day)});
  EXPECT_THAT(Walk(), SizeIs(24));
  const auto isOpen = [](const ZaIdxFile* file) { return file->m_hFile != nullptr; };
  // Each day has an idx file of its own, so twelve were visited and eight of them must have been
  // closed again on the way.
  EXPECT_EQ(std::ranges::count_if(Index().FileSet().Primary(), isOpen), 4);
}

TEST_F(IdxFilesTest, AFailedFlushIsTriedAgain) {
  Record({});
  platform.Inject({.call = FileCall::kWrite, .pathContains = ".i"});
  m_table->FlushAll();
  // The header on disk still says dirty, since the injected error stopped the write.
  EXPECT_EQ(HeaderOnDisk(IdxFilesOnDisk().front()).dirty, 1u);
  m_table->FlushAll();
  // A dirty file would be listed as broken, so an empty list proves that the second flush got
  // through.
  EXPECT_THAT(Rebuild(), Optional(IsEmpty()));
  EXPECT_THAT(Walk(), SizeIs(2));
}

TEST_F(IdxFilesTest, InnerDaysCloseAfterAMinuteAndCleanOuterDaysAfterSix) {
  for (uint16_t day = 1; day <= 3; ++day) Record({.start = March(day)});
  const auto openAfter = [&](uint32_t seconds) {
    // Passes a tick in the future instead of moving the clock, so the seconds count from now in
    // each call.
    m_table->ReleaseIdle(platform::TickMs() + seconds * 1000);
    std::vector<bool> open;
    for (const ZaIdxFile* file : Index().FileSet().Primary()) open.push_back(!!file->m_hFile);
    return open;
  };
  EXPECT_THAT(openAfter(0), ElementsAre(true, true, true));
  EXPECT_THAT(openAfter(60), ElementsAre(true, false, true));
  // Day 3 has unwritten changes and stays open however long it is idle; only after the flush below
  // does it close.
  EXPECT_THAT(openAfter(360), ElementsAre(false, false, true));
  m_table->FlushAll();
  EXPECT_THAT(openAfter(360), ElementsAre(false, false, false));

  // Writes into a day whose file was closed, which must open again: four dats of two sections make
  // eight keys.
  Record({.start = March(3, 1)});
  EXPECT_THAT(Walk(), SizeIs(8));
}

TEST_F(IdxFilesTest, FilesOfAnEarlierServerIdJoinItsChannelButTakeNoNewSections) {
  constexpr ChannelKey kEarlier{3, 1, 0};
  AddServer(kEarlier.serverId);
  channels.push_back({.channel = kEarlier});
  ASSERT_TRUE(Start());
  const DatBuilder old = Record({.sections = 1, .serverId = kEarlier.serverId});
  // The alias has to be in place before the restart, in which the table assigns the old file to
  // the new channel.
  aliases.Build(std::array{ServerIdPair{.newId = kLocalServerId, .oldId = kEarlier.serverId}});
  Restart();
  Record({.start = March(1, 11), .sections = 1});

  // Both dats are of the same day, yet the new one has begun a file of its own.
  EXPECT_THAT(IdxFilesOnDisk(), SizeIs(2));
  EXPECT_THAT(m_table->GetServerIdList(), ElementsAre(kLocalServerId));
  EXPECT_EQ(&Index(kEarlier), &Index(kChannel));
  EXPECT_EQ(Walk(), (Keys{{0, 0}, {1, 0}}));
  // The removal names the channel by its earlier server id and must still find the dat.
  Remove(old);
  EXPECT_EQ(Walk(), (Keys{{1, 0}}));
}

}  // namespace
}  // namespace fv::test
