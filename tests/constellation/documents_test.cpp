/*
 * Pins down the texts of the section and overview documents and how they are read back. A single
 * sample section and its document serve as the base: the tests edit one spot of the text and check
 * the result, first with the strict parser for documents, then with the reader for files of one
 * document per line. The file reader is more lenient about numbers but drops or refuses whole
 * lines by rules of its own.
 */
#include "constellation/documents.h"

#include <gmock/gmock.h>

#include "constellation/json_reader.h"
#include "constellation/section_file.h"
#include "foundation/path.h"
#include "foundation/text.h"
#include "framevault/constellation.h"
#include "platform/file_system.h"
#include "support/temp_folder.h"

namespace fv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

// The server id is written as two signed halves: 0xFFFFFFFF becomes -1 and 0x80000000 becomes
// -2147483648. An id with both halves negative shows up any mistake in sign extension.
constexpr ChannelKey kChannel{0xFFFFFFFF'80000000, 3, 1};
// The datSeq is 2^53 + 1, which a double cannot hold, so a detour through floating point would
// change it.
constexpr CnMsgSection kSection{
    kChannel, 1496646930250, 1496646935250, 9007199254740993, 1, 832, 2880, 5, 5000, 25};
const std::string kDocument =
    R"({"ZAVO":1,"serverIDH":-1,"serverIDL":-2147483648,"deviceID":3,"streamID":1,)"
    R"("datId":1496646930250,"startClock":1496646935250,"datSeq":9007199254740993,)"
    R"("sectionIdx":1,"iblockPos":832,"iblockInfoPos":2880,"iblockCount":5,"duration":5000,)"
    R"("frameCount":25})";

// Replaces the first occurrence only. The text sought must be in the document, or replace throws
// std::out_of_range.
std::string Edited(const std::string& from, const std::string& to) {
  std::string text = kDocument;
  return text.replace(text.find(from), from.size(), to);
}

TEST(DocumentsTest, TextsAreExact) {
  EXPECT_EQ(FormatSectionDoc(kSection), kDocument);
  EXPECT_EQ(FormatOverviewDoc({{5, 3, 0}, {20170605, 7}}),
            R"({"ZAVO":1,"serverIDH":0,"serverIDL":5,"deviceID":3,"streamID":0,)"
            R"("date":20170605,"hour":7})");
  // The server id 4294967297 is 2^32 + 1, hence 1 in both halves. The two conditions on datId are
  // both kept, in the order of the calls and ahead of the channel, and span one hour that excludes
  // its end.
  EXPECT_EQ(Filter({4294967297, 3, 0})
                .Where("datId", {Comparison::kFrom, 1496628000000})
                .Where("datId", {Comparison::kBelow, 1496631600000})
                .Text(),
            R"({"datId":{"$gte":1496628000000},"datId":{"$lt":1496631600000},)"
            R"("ZAVO":1,"serverIDH":1,"serverIDL":1,"deviceID":3,"streamID":0})");
}

TEST(DocumentsTest, OrderWhiteSpaceAndTrailingTextDoNotMatter) {
  for (const std::string& text :
       {kDocument, Edited(R"("ZAVO":1,"serverIDH":-1)", "\t\"serverIDH\" : -1 , \"ZAVO\" :1"),
        kDocument + R"(, {"more":1})"}) {
    EXPECT_THAT(CnParseSectionDoc(text), Optional(kSection)) << text;
  }
}

// The code depends on the field, not on what is wrong with it: deviceID gives 1460003 both for
// 2^31, one more than an int32_t holds, and for no number at all. Sixty-four zeros are refused
// although their value would fit. A field under a wrong name, be it a duplicate or a change of
// case, has a code of its own.
TEST(DocumentsTest, MalformedDocumentsAreRefusedWithTheirCause) {
  const std::pair<std::string, int32_t> cases[] = {
      {"", 1460000},
      {Edited(R"(,"frameCount":25)", ""), 1460013},
      {Edited(R"("deviceID":3)", R"("deviceID":2147483648)"), 1460003},
      {Edited(R"("deviceID":3)", R"("deviceID":)"), 1460003},
      {Edited("1496646930250", "9223372036854775808"), 1460005},
      {Edited("1496646930250", "14966x"), 1460005},
      {Edited("1496646930250", std::string(64, '0')), 1460005},
      {Edited("streamID", "deviceID"), 2160000},
      {Edited("streamID", "streamid"), 2160000},
      {Edited(R"("ZAVO":1)", R"("ZAVO":2)"), 1860000},
  };
  for (const auto& [text, expected] : cases) {
    int32_t error = 0;
    EXPECT_FALSE(CnParseSectionDoc(text, &error)) << text;
    EXPECT_EQ(error, expected) << text;
  }
}

TEST(DocumentsTest, DatesAreTextOrMilliseconds) {
  const _ZATIME time(2017, 6, 5, 7, 15, 30, 250);
  EXPECT_THAT(JsonReadDate(R"({"$date": "2017-06-05T07:15:30.250Z"})"), Optional(time));
  EXPECT_THAT(JsonReadDate(R"({"$date":1496646930250})"), Optional(time));
  EXPECT_FALSE(JsonReadDate(R"({"date":1496646930250})"));
  EXPECT_FALSE(JsonReadDate(R"({"$date":"2017-13-05T07:15:30.250Z"})"));
}

class SectionFileTest : public ::testing::Test {
 protected:
  std::string FileWith(const std::string& text) const {
    test::WriteFile(m_folder / "sections.txt", text);
    return m_folder / "sections.txt";
  }
  // Returns 1 on success and 0 on failure, as the library's interface does.
  int Analyze(const std::string& text) const {
    return CN_AnalyzeSectionMsg(ToUtf16(FileWith(text)).c_str(), /*perChannelSegments=*/0);
  }

 private:
  test::TempFolder m_folder;
};

TEST_F(SectionFileTest, AFileWithoutGoodLinesFails) {
  // Padded with blanks to exactly the longest document allowed. The carriage return does not count
  // towards that length, and the text after the last line break is ignored.
  const std::string longest = kDocument + std::string(kMaxDocumentChars - kDocument.size(), ' ');
  EXPECT_THAT(ReadSectionFile(FileWith(longest + "\r\nno line")), Optional(ElementsAre(kSection)));
  // In turn: nothing, a line without its line break, an empty line after a good one, a line one
  // character too long, two documents on one line, and two values out of range.
  for (const std::string& text :
       {std::string(), kDocument, kDocument + "\n\n", longest + " \n", longest + kDocument + "\n",
        Edited(R"("deviceID":3)", R"("deviceID":-1234567890)") + "\n",
        Edited("1496646935250", "9223372036854775807") + "\n"}) {
    EXPECT_EQ(Analyze(text), 0) << text;
  }
  EXPECT_EQ(CN_AnalyzeSectionMsg(nullptr, 0), 0);
  EXPECT_EQ(CN_AnalyzeSectionMsg(u"/no/such/file", 0), 0);
}

// Unlike the strict parser, the file reader takes 5000.5 as 5000 and 1e3 as 1, reads a quoted
// number as 0 and cuts 99999999999 down to the largest int32_t.
TEST_F(SectionFileTest, NumbersAreReadUpToTheirFirstOtherCharacter) {
  struct Case {
    std::string from, to;
    int32_t CnMsgSection::*field;
    int32_t expected;
  };
  const Case cases[] = {
      {R"("duration":5000)", R"("duration":5000.5)", &CnMsgSection::duration, 5000},
      {R"("frameCount":25)", R"("frameCount":"25")", &CnMsgSection::frameCount, 0},
      {R"("iblockPos":832)", R"("iblockPos":+832x)", &CnMsgSection::iblockPos, 832},
      {R"("sectionIdx":1)", R"("sectionIdx":1e3)", &CnMsgSection::sectionIdx, 1},
      {R"("iblockCount":5)", R"("iblockCount":99999999999)", &CnMsgSection::iblockCount,
       2147483647},
  };
  for (const auto& [from, to, field, expected] : cases) {
    CnMsgSection section = kSection;
    section.*field = expected;
    EXPECT_THAT(ReadSectionFile(FileWith(Edited(from, to) + "\n")), Optional(ElementsAre(section)))
        << to;
  }
  // datSeq has 64 bits, so it does not fit the table's pointer to an int32_t member.
  CnMsgSection section = kSection;
  section.datSeq = 12;
  EXPECT_THAT(ReadSectionFile(FileWith(Edited("9007199254740993", "12.7") + "\n")),
              Optional(ElementsAre(section)));
}

TEST_F(SectionFileTest, ShuffledSectionsAreAnalysedOldestFirst) {
  std::string text;
  for (const auto& [datId, index] : {std::pair(60000, 0), {0, 1}, {60000, 1}, {0, 0}}) {
    CnMsgSection section = kSection;
    section.datId += datId;
    section.sectionIdx = index;
    section.startClock = section.datId + index * 5000;
    text += FormatSectionDoc(section) + "\n";
  }
  const std::string folder = ModuleFolder().value() + "/Log";
  // The server id appears here as one unsigned number, 2^64 - 2^31, and device and stream are
  // padded to ten digits.
  const std::string report = folder + "/SV18446744071562067968_V0000000003_S0000000001.csv";
  ASSERT_TRUE(platform::CreateFolders(folder));
  // The report lies in the module's own folder, which outlives the test, so lines of an earlier
  // run are cleared first.
  test::WriteFile(report, "");

  ASSERT_EQ(Analyze(text), 1);
  // A first line that is not checked, then the four sections by time, though the file held them as
  // 07:16:30, 07:15:35, 07:16:35 and 07:15:30.
  EXPECT_THAT(test::ReadFileLines(report),
              ElementsAre(testing::_, HasSubstr("07:15:30.250"), HasSubstr("07:15:35.250"),
                          HasSubstr("07:16:30.250"), HasSubstr("07:16:35.250")));
}

}  // namespace
}  // namespace fv
