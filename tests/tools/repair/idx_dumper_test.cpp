/*
 * Compares the text report on an idx file with what a recorder put there: once whole, once for
 * each damaged word, and once for inputs that yield no report. RecordedDay stops its recorder
 * before a test dumps or patches the file, so the recording is complete by then.
 */
#include <filesystem>

#include "tools/repair/recorded_day.h"

namespace fv::test {
namespace {

using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

TEST(IdxDumperTest, PrintsHeaderSlotsAndBothWalks) {
  const std::string rule = std::string(122, '-') + "\n";
  const std::string columns =
      "                  psize   csize     dat_clock                             dat_seq  "
      "start_clock             icnt dura  fcnt\n";
  const std::string first =
      "   0 00000e10h:       0     640  0 [2024/05/17 10:00:00.000]                    0 "
      "[2024/05/17 10:00:00.000]   5  4800   25\n";
  // Each item takes 640 (280h) bytes, so this one lies at e10h + 280h = 1090h and the free space
  // begins at 1310h. Its psize leads the second walk back to the first item, whose own psize is 0.
  const std::string second =
      "   1 00001090h:     640     640  1 [2024/05/17 10:00:00.000]                    0 "
      "[2024/05/17 10:00:05.000]   5  4800   25\n";
  EXPECT_THAT(
      RecordedDay(1).Dump(),
      AllOf(StartsWith("Dirty            = 0\nSpace Pos        = 00001310h\n"
                       "Latest Item Size = 640\nVersion          = 1\nIdx Seq          = 0\n"
                       "Date             = 2024/05/17 00:00:00.000\nDevice ID        = 0\n"
                       "Stream ID        = 0\nMin Dat Seq      = 0\nMax Dat Seq      = 0\n"
                       "Host Server ID   = 7\nTarget Server ID = 7\nValid            = YES\n\n"
                       "00 [00:00:00.000]:   0 00000000h [00:00:00.000-00:00:00.000] 0-0\n"),
            HasSubstr("40 [10:00:00.000]:   2 00000e10h [10:00:00.000-10:00:05.000] 0-0\n"),
            EndsWith("Valid = YES\n\nTotal Section Count = 2\nStart Pos = 00000e10h\n" + columns +
                     rule + first + second + rule + "Space Pos: YES\nLatest Item Size: YES\n\n" +
                     "Total Section Count = 2\nStart Pos = 00001090h\n" + columns + rule + second +
                     first + rule + "Start Pos: YES\n")));
}

TEST(IdxDumperTest, MarksWhatBreaksARule) {
  constexpr uint32_t kItem = RecordedDay::kFirstItemPos;
  // A mark that runs from (X) over a blank line to "Total" shows a walk cut short at the bad row,
  // without its closing rule, while the next walk is still printed. With spacePos at 16 the
  // backward walk begins at 16 - 640 = -624, which is fffffd90h in 32 bits.
  const struct {
    uint32_t position;
    uint32_t word;
    const char* mark;
  } cases[] = {
      {kItem + offsetof(IdxItemHead, csize), 656, "25(X)\n\nTotal"},
      {kItem + offsetof(IdxItemHead, dat_clock) + 12, 1, "25(X)\n\nTotal"},
      {kItem + RecordedDay::kItemSize + offsetof(IdxItemHead, psize), 0xFFFFFFF0, "25(X)\n\nTotal"},
      {offsetof(IdxFileHeader, spacePos), 16, "   1 fffffd90h: Error: pos\n"},
      {offsetof(IdxFileHeader, date), 0xFFFFFFFF, "Valid            = NO"},
      {RecordedDay::kSlotPos, 0x80000000, "0-0(X)\n"},
      {RecordedDay::kSlotPos, 0x7FFFFFFF, "(X)\n\nTotal"},
      {RecordedDay::kSlotPos + 4, kStorageFileSize - 16, "   0 02fffff0h: Error: pos\n"},
  };
  const RecordedDay day(1);
  const std::string sound = ReadFile(day.Idx(), 0, 1 << 13);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.position);
    day.PatchIdx(test.position, test.word);
    EXPECT_THAT(day.Dump(), HasSubstr(test.mark));
    // The saved 8 KiB span every patched position, so each case starts from sound bytes and damage
    // does not add up.
    PatchFile(day.Idx(), 0, AsBytes(std::string_view(sound)));
  }
}

TEST(IdxDumperTest, RefusesWhatIsNoIdxFile) {
  const RecordedDay day(1);
  std::filesystem::resize_file(day.Idx(), 1 << 20);
  IIdxDumper* const dumper = CreateIdxDumper();
  // One dumper takes all three refusals in a row, and none of them may leave a .txt behind.
  EXPECT_EQ(dumper->Dump(nullptr), 0);
  EXPECT_EQ(dumper->Dump(ToUtf16(day.Dat(0)).c_str()), 0);
  EXPECT_EQ(dumper->Dump(ToUtf16(day.Idx()).c_str()), 0);
  EXPECT_EQ(day.Count(".txt"), 0U);
  EXPECT_EQ(DestroyIdxDumper(dumper), 1);
}

}  // namespace
}  // namespace fv::test
