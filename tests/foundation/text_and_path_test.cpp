#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/locations.h"
#include "foundation/path.h"
#include "foundation/text.h"
#include "foundation/text_file.h"
#include "framevault/utilities.h"
#include "support/temp_folder.h"

namespace fv {
namespace {

using namespace test;
using ::testing::ElementsAre;

std::optional<std::string> Wide(const ZaChar* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  auto text = FormatWide(format, arguments);
  va_end(arguments);
  return text;
}

std::vector<std::string> LinesOf(const std::string& path) {
  std::vector<std::string> lines;
  EXPECT_TRUE(ForEachLine(path, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  }));
  return lines;
}

TEST(TextTest, EncodingsRoundTripAndMalformedTextIsReplaced) {
  EXPECT_EQ(ToUtf8(u"aé€😀"), "aé€😀");
  EXPECT_EQ(ToUtf16("aé€😀"), u"aé€😀");
  EXPECT_EQ(ToUtf8(std::u16string{0xD800, u'x', 0xDC00}), "\uFFFDx\uFFFD");
  EXPECT_EQ(ToUtf16("\xC0\xAF|\xE2\x82"), u"\uFFFD|\uFFFD");  // an overlong '/', a cut '€'
  EXPECT_EQ(CutToChars("é€😀", 3), "é€");
  EXPECT_EQ(Format("%600d", 1).size(), 600u);
}

TEST(TextTest, HostFormatsTakeWideTextsAndRefuseWhatIsUnsafe) {
  EXPECT_EQ(Wide(u"%s|%-4.2s|%hs|%c|%%", u"é", u"wide", "narrow", u'€'), "é|wi  |narrow|€|%");
  EXPECT_EQ(Wide(u"%ld %04X %llu %I64d %*d %.2f", -1, 255, 1ULL << 40, -5LL, 3, 7, 0.5),
            "-1 00FF 1099511627776 -5   7 0.50");
  EXPECT_EQ(Wide(u"%s", nullptr), "(null)");
  for (const ZaChar* bad : {u"%n", u"%", u"%999999999999d", u"%1$d"}) {
    EXPECT_EQ(Wide(bad, 0), std::nullopt);
  }
}

TEST(TextFileTest, WritesCrLfAndReadsEitherLineEnd) {
  TempFolder folder;
  const std::string longLine(100'000, 'x');
  auto writer = TextWriter::Open(folder / "text");
  writer->Print("%d\n%s\n", 1, longLine.c_str());
  ASSERT_TRUE(writer->Close());
  EXPECT_EQ(ReadFile(folder / "text"), "1\r\n" + longLine + "\r\n");
  EXPECT_THAT(LinesOf(folder / "text"), ElementsAre("1", longLine));

  WriteFile(folder / "text", "\xEF\xBB\xBFone\n\r\nlast");
  EXPECT_THAT(LinesOf(folder / "text"), ElementsAre("one", "", "last"));
}

TEST(PathTest, LimitCountsWideCharactersAndRefuses) {
  EXPECT_EQ(PathFromHost(u"a\\b/c"), "a/b/c");
  EXPECT_TRUE(PathFromHost(std::u16string(259, u'€').c_str()));
  EXPECT_FALSE(PathFromHost(std::u16string(260, u'a').c_str()));
  EXPECT_TRUE(JoinPath(ToUtf8(std::u16string(257, u'€')), "a"));
  EXPECT_FALSE(JoinPath(std::string(257, 'a'), "ab"));
}

TEST(PathTest, SeparatingAndComparing) {
  ZaChar name[8];
  ZaChar folder[8];
  const auto separate = [&](const ZaChar* path) {
    const int result = ZaSeparatePath(path, name, 8, folder, 8);
    return Format("%d %s %s", result, ToUtf8(folder).c_str(), ToUtf8(name).c_str());
  };
  EXPECT_EQ(separate(u"D:\\rec\\a.d"), "1 D:\\rec a.d");
  EXPECT_EQ(separate(u"D:/rec\\a.d"), "1 D:/rec a.d");
  EXPECT_EQ(separate(u"a.d"), "0  ");
  EXPECT_EQ(separate(u"too/long/a.d"), "0  ");

  EXPECT_TRUE(ZaIsIdenticalPath(u"D:\\rec", u"D:/rec"));
  EXPECT_FALSE(ZaIsIdenticalPath(u"D:/rec", u"d:/rec"));
  EXPECT_FALSE(ZaIsIdenticalPath(u"D:/rec", u"D:/rec/"));
  EXPECT_FALSE(ZaIsIdenticalPath(nullptr, nullptr));
}

TEST(LocationsTest, ListsAreComparedByPath) {
  const ZaLocationInfo ab[] = {MakeLocation("/a"), MakeLocation("/b")};
  const ZaLocationInfo ba[] = {MakeLocation("/b"), MakeLocation("/a")};
  const ZaLocationInfo backslashed[] = {MakeLocation("\\a"), MakeLocation("/c")};
  EXPECT_TRUE(AreLocationPathsDistinct(ab));
  EXPECT_FALSE(AreLocationPathsDistinct(ab, backslashed));
  EXPECT_TRUE(SameLocationSets(ab, ba));
  EXPECT_FALSE(SameLocationSets(ab, backslashed));

  ZaLocationInfo endless[] = {{.recycleCondition = UINT32_MAX}};
  std::ranges::fill(endless[0].path, u'x');
  EXPECT_EQ(RootPath(endless[0]), "");
  EXPECT_FALSE(SameLocationSets(endless, ZaDuplicateLocationInfos(endless)));
}

TEST(UtilitiesTest, FileFunctionsGiveSystemErrors) {
  TempFolder folder;
  const auto path = [&](const char* name) { return ToUtf16(folder / name); };
  EXPECT_FALSE(ZaCreateDirectory(path("x/y").c_str()));
  ASSERT_TRUE(ZaCreateFullDirectory(path("x\\y").c_str()));
  WriteFile(folder / "x/y/a", "a");
  EXPECT_FALSE(ZaCreateFullDirectory(path("x/y/a").c_str()));

  int error = -1;
  EXPECT_TRUE(ZaCopyFile(path("x/y/a").c_str(), path("x/b").c_str(), error));
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(ZaRenameFile(path("x/y/a").c_str(), path("x/b").c_str(), &error));
  EXPECT_EQ(error, 183);
  EXPECT_FALSE(ZaDeleteFile(nullptr, &error));
  EXPECT_EQ(error, 87);

  uint64_t free = 0;
  uint64_t total = 0;
  EXPECT_TRUE(ZaGetDiskSpace(path("x").c_str(), free, total));
  EXPECT_LT(free, total);
  EXPECT_FALSE(ZaRemoveDirectory(path("x").c_str()));
  EXPECT_TRUE(ZaRemoveDirectoryRecursive(path("x").c_str()));
  EXPECT_FALSE(Exists(folder / "x"));
}

TEST(UtilitiesTest, MemoryAndModulePath) {
  auto* memory = static_cast<uint8_t*>(ZaMemAlignedMalloc(10'000));
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 4096, 0u);
  EXPECT_EQ(memory[9'999], 0);
  EXPECT_TRUE(ZaMemAlignedFree(memory, 0));

  ZaChar folder[kZaMaxPath];
  EXPECT_FALSE(ZaGetModulePath(folder, 2));
  ASSERT_TRUE(ZaGetModulePath(folder, kZaMaxPath));
  EXPECT_TRUE(Exists(ToUtf8(folder) + "/foundation_test"));
}

}  // namespace
}  // namespace fv
