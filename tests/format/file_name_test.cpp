/*
 * Pins down the exact text of storage file names and the way back from it. The location is not
 * part of a name, and short names also lack the server id, so the caller has to supply them when
 * parsing. Further tests put the same names into paths, where length, separators and the known
 * folders matter, and into a rename on disk. A refused name or path comes back as an empty
 * optional, and the exported checks answer 0.
 */
#include "format/file_name.h"

#include <gmock/gmock.h>

#include "format/file_info.h"
#include "foundation/text.h"
#include "framevault/file_names.h"
#include "support/temp_folder.h"

namespace fv::test {
namespace {

using enum ZaFileCategory;

constexpr _ZATIME kTime(2017, 2, 17, 10, 20, 30, 456);
constexpr _ZATIME kDay(2017, 2, 17, 0, 0, 0, 0);
constexpr ChannelKey kChannel{7, 3, 1};
// 20 digits of sequence number, 17 of time down to the millisecond, 5 of device id and 2 for the
// last part of the channel key. That puts the dot at position 44 and the letter at 45.
const std::string kShortDat = "00000000000000000001201702171020304560000301.d";
// The long form has room for the server id and gives the device id ten digits from position 66.
// With its extension it is 88 characters long.
const std::string kLongDat =
    "00000000000000000001000002017021710203045600000000000000000000000700000000030000000001.d";
const std::string kShortIdx = "00000000000000000002201702170000301.i";

// Overwrites characters in place. The length stays the same as long as the text ends within the
// name, so the later fields keep their positions.
std::string With(std::string name, size_t pos, std::string_view text) {
  return name.replace(pos, text.size(), text);
}

TEST(FileNameTest, EveryFormIsBuiltAndReadBack) {
  const std::pair<ZaFileInfo, std::string> cases[] = {
      {{4, kDatShort, 1, kTime, kChannel}, kShortDat},
      {{4, kDatLong, 1, kTime, kChannel}, kLongDat},
      {{4, kSpare32, 5}, "0000000005.t"},
      {{4, kSpare64, UINT64_MAX}, "18446744073709551615.t"},
      {{4, kIdxShort, 2, kDay, kChannel}, kShortIdx},
      {{4, kIdxLong, 2, kDay, kChannel},
       "00000000000000000002000002017021700000000000000000000000700000000030000000001.i"}};
  for (const auto& [file, name] : cases) {
    EXPECT_EQ(ZaBuildFileName(file), name);
    // The server id is passed for every form, but the spares are expected back with a default
    // channel.
    EXPECT_EQ(ZaParseFileName(name, 4, kChannel.serverId), file) << name;
  }
}

TEST(FileNameTest, OnlyShortNamesTakeTheHostServerId) {
  EXPECT_EQ(ZaParseFileName(kShortDat, 0, 9)->chdef.serverId, 9u);
  EXPECT_EQ(ZaParseFileName(kLongDat, 0, 9)->chdef.serverId, 7u);
}

TEST(FileNameTest, NumbersWrapAtTheWidthOfTheirField) {
  EXPECT_EQ(ZaParseFileName("18446744073709551618.t", 0, 0)->seq, 2u);
  EXPECT_EQ(ZaParseFileName("4294967299.t", 0, 0)->seq, 3u);
  EXPECT_EQ(ZaParseFileName(With(kLongDat, 66, "4294967295"), 0, 0)->chdef.deviceId, -1);
  EXPECT_EQ(ZaBuildFileName({0, kSpare32, (uint64_t{1} << 32) + 5}), "0000000005.t");
}

TEST(FileNameTest, MalformedNamesAreNotStorageFiles) {
  // The letter i is valid for an idx but not on a name with the length of a dat. In the long form,
  // position 24 is the zero just before the year and 42 the first digit after the milliseconds;
  // neither may become 1.
  for (const std::string& name :
       {std::string(), kShortDat + "d", With(kShortDat, 45, "D"), With(kShortDat, 45, "i"),
        With(kShortDat, 44, "0"), With(kShortDat, 10, "-"), With(kLongDat, 24, "1"),
        With(kLongDat, 42, "1")}) {
    EXPECT_FALSE(ZaParseFileName(name, 0, 0)) << name;
  }
}

TEST(FileNameTest, NameThatCouldNotBeListedAgainIsRefused) {
  // In the short form 100000 does not fit the five digits of the device id, nor 100 the two digits
  // after it. The long form has wider fields but still refuses a negative id and a year of five
  // digits. Category 6 has no form of name at all.
  for (const ZaFileInfo& file : {ZaFileInfo{0, kDatShort, 1, kTime, {0, 100000, 1}},
                                 ZaFileInfo{0, kIdxShort, 1, kDay, {0, 1, 100}},
                                 ZaFileInfo{0, kDatLong, 1, kTime, {7, -1, 1}},
                                 ZaFileInfo{0, kDatLong, 1, {10000, 1, 1, 0, 0, 0, 0}, kChannel},
                                 ZaFileInfo{0, ZaFileCategory{6}}}) {
    EXPECT_EQ(ZaBuildFileName(file), std::nullopt);
  }
}

TEST(FileNameTest, PathIsRefusedRatherThanCut) {
  const ZaFileInfo dat{0, kDatLong, 1, kTime, kChannel};
  // 170 characters, a separator and 88 for the name make 259, which is accepted. One more is
  // refused.
  EXPECT_EQ(ZaBuildFilePath(std::string(170, 'r'), dat), std::string(170, 'r') + "/" + kLongDat);
  EXPECT_EQ(ZaBuildFilePath(std::string(171, 'r'), dat), std::nullopt);
}

TEST(FileNameTest, PathResolvesToItsLocationWithEitherSeparator) {
  const ZaLocationInfo locations[] = {MakeLocation("/rec/a"), MakeLocation("\\rec\\b")};
  // The folder is given with slashes and the location with backslashes, yet they match. The second
  // location in the list comes back as 1, and the short name takes the server id 7 from the last
  // argument.
  EXPECT_EQ(ZaResolveFilePath("/rec/b/" + kShortIdx, locations, 7),
            (ZaFileInfo{1, kIdxShort, 2, kDay, kChannel}));
  EXPECT_EQ(ZaResolveFilePath("\\rec\\a\\" + kLongDat, locations, 0)->locationID, 0);
  EXPECT_FALSE(ZaResolveFilePath("/rec/c/" + kLongDat, locations, 0));
  EXPECT_FALSE(ZaResolveFilePath("/rec/a/notes.txt", locations, 0));
}

TEST(FileNameTest, ExportedChecksNeedAFolderTheRoleAndAValidTime) {
  const auto isDat = [](const std::string& path) {
    // The converted string is a temporary that lives until the end of the full expression, so the
    // pointer is valid during the call.
    return ZaIsValidDatFileName(ToUtf16(path).c_str());
  };
  const auto isIdx = [](const std::string& path) {
    return ZaIsValidIdxFileName(ToUtf16(path).c_str());
  };
  EXPECT_EQ(isDat("any\\" + kShortDat), 1);
  EXPECT_EQ(isIdx("any/" + kShortIdx), 1);
  EXPECT_EQ(isDat(kShortDat), 0);
  EXPECT_EQ(isDat("any/" + kShortIdx), 0);
  EXPECT_EQ(isIdx("any/" + kShortDat), 0);
  // Month 13 has the right number of digits but is not a date.
  EXPECT_EQ(isDat("any/" + With(kShortDat, 24, "13")), 0);
  EXPECT_EQ(ZaIsValidDatFileName(nullptr), 0);
}

TEST(FileNameTest, RenameNeverReplacesAFile) {
  TempFolder root;
  WriteFile(root / kShortDat, "recording");
  WriteFile(root / "0000000005.t", "spare");
  const ZaFileInfo dat{0, kDatShort, 1, kTime, kChannel};

  // Number 5 is taken. The next rename starts from the same dat, so it also proves that the
  // refused one left the source in place.
  EXPECT_EQ(ZaRenameToTmpName(root.Path(), dat, {0, kSpare32, 5}).Error(),
            SystemError::kAlreadyExists);
  EXPECT_TRUE(ZaRenameToTmpName(root.Path(), dat, {0, kSpare32, 6}));
  EXPECT_EQ(ReadFile(root / "0000000005.t"), "spare");
  EXPECT_EQ(ReadFile(root / "0000000006.t"), "recording");
}

TEST(FileInfoTest, FileIsTheSameInAnyLocation) {
  // The location id is left out of the comparison. The category counts, even when the numbers are
  // equal.
  EXPECT_TRUE(IsSameFile({0, kDatLong, 5, kTime, kChannel}, {1, kDatLong, 5, kTime, kChannel}));
  EXPECT_FALSE(IsSameFile({0, kSpare64, 5}, {0, kSpare32, 5}));
}

}  // namespace
}  // namespace fv::test
