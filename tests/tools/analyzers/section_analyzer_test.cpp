/*
 * Feeds hand-made section rows to the section analyzer and compares the reports it writes, or the
 * spans it keeps in memory, with figures that follow from those rows. Analysis goes through the
 * exported interface from creation to destruction in its constructor, so the files are complete
 * when Text or Lines reads them. The cases on spans and refusals use CZaSectionAnalyzer directly.
 * The order is the same in both: open, add rows, Finish, then look at the result.
 */
#include "tools/analyzers/section_analyzer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "format/codec.h"
#include "foundation/text.h"
#include "support/temp_folder.h"

namespace fv::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr ChannelKey kChannel{7, 3, 1};
constexpr _ZATIME kTen{2024, 5, 17, 10, 0, 0, 0};

// Five I-blocks with 1 MiB in all.
SectionInfoRow Row(uint32_t startMs, uint32_t durationMs = 10'000, uint32_t frames = 10) {
  SectionInfoRow row;
  row.entryMode = 1;
  row.codec = FourCc("H264");
  row.startClock = kTen + startMs;
  row.iblockCount = 5;
  row.durationMs = durationMs;
  row.frameCount = frames;
  row.payloadBytes = 1 << 20;
  return row;
}

struct Analysis {
  // Through the exported interface.
  Analysis(const SectionAnalyzerSettings& settings, const std::vector<SectionInfoRow>& rows,
           std::string_view events = "") {
    // The event log has to lie beside the reports before Open. With empty `events` there is no
    // such file at all.
    if (!events.empty()) WriteFile(stem + "_event.log", events);
    ISectionAnalyzer* analyzer = CreateSectionAnalyzer();
    analyzer->Open(ToUtf16(folder.Path()).c_str(), u"Log", settings.perChannelSegments,
                   settings.ignoreAttributes, settings.replayReversed, settings.eventLog,
                   settings.eventMargins.preSeconds, settings.eventMargins.postSeconds,
                   settings.tsThresholdMs);
    for (const SectionInfoRow& row : rows) EXPECT_EQ(analyzer->AddSectionA(&row, &kChannel), 1);
    analyzer->Finish(nullptr);
    DestroySectionAnalyzer(analyzer);
  }

  std::string Text(const char* suffix = ".log") const {
    std::string text = ReadFile(stem + suffix);
    // The expected texts have bare line feeds, so carriage returns are dropped before the
    // comparison.
    std::erase(text, '\r');
    return text;
  }

  // The lines of the ".log" that `keep` accepts.
  std::vector<std::string> Lines(const std::function<bool(const std::string&)>& keep) const {
    std::vector<std::string> lines = ReadFileLines(stem + ".log");
    std::erase_if(lines, std::not_fn(keep));
    return lines;
  }

  // `stem` is built from the folder, so the folder is declared first. Subfolder makes "Log", which
  // the analyzer does not create itself. The 7, 3 and 1 in the file name are the numbers of
  // kChannel and must change with it.
  TempFolder folder;
  std::string stem = folder.Subfolder("Log") + "/SV00000000000000000007_V0000000003_S0000000001";
};

TEST(SectionAnalyzerTest, ReportsASegmentAndTheChannelsSummary) {
  SectionInfoRow second = Row(10'000);
  second.datSeq = 1;
  // The two rows join into one segment of 20 s. Its figures follow from the sums: 20000 ms / 10
  // I-blocks = 2000 ms, 2097152 bytes / 10 / 1024 = 204.80 KB, and 2097152 * 8 / 2^20 / 20 s = 0.8
  // Mbps, so a megabit is 2^20 bits here.
  const Analysis analysis({.tsThresholdMs = 40}, {Row(0), second});
  EXPECT_EQ(analysis.Text(), R"(codec = H264
flags = 0x00000000
status = 0
cameraNameChanged = FALSE
iblockCount = 10
frameCount = 20
payloadSize = 2097152 bytes
iblock interval average = 2000.00 ms
iblock size average = 204.80 KB
frame interval average = 1000.00 ms
frame size average (audio + video) = 102.40 KB
frame count in iblock = 2.00
throughput average = 0.800000 Mbps
startClock = 2024/05/17 10:00:00.000
endClock   = 2024/05/17 10:00:20.000
duration   = 20000 (0 days 0 hrs 0 mins 20 secs 0 millisecs)
[Stop]

Summary:
total section count = 2
total dat file count= 2
occupied file count = 1
storage efficiency = 2.08%
avg section count in one file = 1.000000
time span = 0 days 0 hrs 0 mins 20 secs 0 millisecs

)");
  // The threshold brings a second log. Rows alone add nothing to its counts, although they state
  // 20 frames.
  EXPECT_EQ(analysis.Text("_ts.log"),
            "threshold = 40 ms\ntotal file count = 0\ntotal video frame count = 0\n");
  // With replayReversed the rows come newest first and must still give the same report.
  EXPECT_EQ(Analysis({.replayReversed = true}, {second, Row(0)}).Text(), analysis.Text());
}

TEST(SectionAnalyzerTest, BreaksSegmentsAtTheThresholds) {
  const auto changed = [](uint32_t startMs, uint32_t SectionInfoRow::*field) {
    SectionInfoRow row = Row(startMs);
    ++(row.*field);
    return row;
  };
  struct Case {
    SectionInfoRow first, second;
    std::string reason;
    bool ignoreAttributes = false;
  };
  // The first row ends at 10000 ms. The next may start 999 ms before that (9001), but 1000 ms
  // (9000) breaks the segment; it may start 3999 ms after it (13999), but 4000 ms (14000) breaks
  // it. A changed codec breaks it too, unless attributes are ignored.
  const Case cases[] = {
      {Row(0), Row(9'001), ""},
      {Row(0), Row(9'000), "[Clock Backward]"},
      {Row(0), Row(13'999), ""},
      {Row(0), Row(14'000), "[Possible Stop]"},
      {Row(0), changed(10'000, &SectionInfoRow::codec), "[Change Codec]"},
      {Row(0), changed(10'000, &SectionInfoRow::codec), "", true},
      {Row(0), changed(10'000, &SectionInfoRow::flags), "[Change Flags]"},
      {Row(0), changed(10'000, &SectionInfoRow::status), "[Change Status]"},
      {changed(0, &SectionInfoRow::cameraNameChanged), Row(10'000), "[Change CameraName]"},
      {Row(0, 10'000, /*frames=*/0), Row(10'000), ""},
  };
  for (const Case& test : cases) {
    const Analysis analysis({.ignoreAttributes = test.ignoreAttributes}, {test.first, test.second});
    const auto reasons = analysis.Lines([](const auto& line) { return line.starts_with('['); });
    ASSERT_THAT(reasons, Not(IsEmpty()));
    // The last segment closes with [Stop], an earlier one with the reason for the break. [Stop] as
    // the first reason therefore means that both rows stayed in one segment.
    EXPECT_EQ(reasons.front(), test.reason.empty() ? "[Stop]" : test.reason) << &test - cases;
    EXPECT_EQ(analysis.Text().starts_with("codec"), !test.ignoreAttributes);
  }
}

TEST(SectionAnalyzerTest, SingleOrEmptySectionGivesSoundFigures) {
  EXPECT_THAT(Analysis({}, {Row(0)}).Text(), HasSubstr("time span = 0 days 0 hrs 0 mins 10 secs"));
  // With neither duration nor frames there is nothing to divide by, so the interval is given as
  // 0.00 and the throughput as undefined.
  const std::string empty = Analysis({}, {Row(0, 0, 0)}).Text();
  EXPECT_THAT(empty, HasSubstr("frame interval average = 0.00 ms"));
  EXPECT_THAT(empty, HasSubstr("throughput average = undefined"));
}

// A section of 0 ms has a frame rate of 1000 / 0: inf, or with no frames either 1000 / (0 / 0),
// which this machine's division and printf give as "-nan".
TEST(SectionAnalyzerTest, WritesARowPerSectionUnderOneHeader) {
  const Analysis analysis({.perChannelSegments = false}, {Row(0, 1'000, 25), Row(1'000, 0, 0),
                                                          Row(2'000, 0, 5), Row(3'000, 500, 0)});
  // Each row counts 1 ms more than its duration and 192 bytes more than its payload. The added
  // millisecond keeps the throughput of a 0 ms section finite: 1048768 * 8 / 2^20 / 0.001 s =
  // 8001.46. The frame rate uses the duration without it: 25 frames in 1000 ms give 25.00.
  EXPECT_EQ(analysis.Text(".csv"),
            "fps, throughput(Mbps), frame count, throughput(bytes), duration(ms), start clock\n"
            "25.00,7.99,25,1048768,1001,[2024/05/17 10:00:00.000]\n"
            "-nan,8001.46,0,1048768,1,[2024/05/17 10:00:01.000]\n"
            "inf,8001.46,5,1048768,1,[2024/05/17 10:00:02.000]\n"
            "0.00,15.97,0,1048768,501,[2024/05/17 10:00:03.000]\n");
  EXPECT_FALSE(Exists(analysis.stem + ".log"));
}

TEST(SectionAnalyzerTest, ChecksEventsAgainstTheSegments) {
  const auto check = [](const std::string& events) {
    // The rows form two segments, 10:00:08 to 10:00:30 and 10:01:00 to 10:01:10, as the 30 s
    // between them exceed the permitted gap. Searching for "vent" finds the event lines as well as
    // the counts.
    return Analysis({.eventLog = true}, {Row(8'000, 22'000, 551), Row(60'000)}, events)
        .Lines([](const auto& line) { return line.find("vent") != std::string::npos; });
  };
  const auto event = [](const std::string& begin, const std::string& end) {
    // 1 marks the begin of an event and 0 its end. One line ends in CR LF and the other in LF, so
    // both endings have to be accepted.
    return "1 2024/05/17 10:" + begin + ".000\r\n0 2024/05/17 10:" + end + ".000\n";
  };
  // The first event begins only 2000 ms into its segment, which gives the Pre line. The second
  // ends at 28 s, before its begin at 29 s, which gives the two Bk lines. The third lies 5 s after
  // its segment's start and 4 s before its end, and draws no remark.
  EXPECT_THAT(
      check(event("00:10", "00:20") + event("00:29", "00:28") + event("01:05", "01:06")),
      ElementsAre("{Event Pre } 2024/05/17 10:00:10.000 2000",
                  "{Event Bk 1} 2024/05/17 10:00:29.000", "{Event Bk 0} 2024/05/17 10:00:28.000",
                  "{Event Post} 2024/05/17 10:00:28.000 2061", "eventCount = 2", "eventCount = 1",
                  "total event count = 3"));
  // An event that begins exactly at a segment's end, 10:00:30, is no longer part of it. Once it is
  // lost, the event after it counts as lost too, although 10:01:05 lies within the second segment.
  EXPECT_THAT(check(event("00:30", "00:31") + event("01:05", "01:06")),
              ElementsAre("eventCount = 0", "{Event Lost} 2024/05/17 10:00:30.000",
                          "eventCount = 0", "{Event Lost Count} 2",
                          "{Event Lost From} 2024/05/17 10:00:30.000", "total event count = 2"));

  const std::string sound = event("00:15", "00:16");
  // No log, a log that starts with an end mark, and one with an overlong line all count as having
  // no events, even where a sound event follows.
  for (const std::string& none : {std::string(), "0 2024/05/17 10:00:14.000\n" + sound,
                                  "1 2024/05/17 " + std::string(5000, '1') + "\n" + sound}) {
    EXPECT_THAT(check(none),
                ElementsAre("eventCount = 0", "eventCount = 0", "total event count = 0"));
  }
}

TEST(SectionAnalyzerTest, SpansAreCutAtTheLimitAndAtGaps) {
  CZaSectionAnalyzer analyzer;
  analyzer.OpenForSpans(/*maxSpanMinutes=*/10);
  for (const uint32_t minute : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 20u}) {
    OverviewRecord row;
    row.startClock = kTen + minute * 60'000;
    row.durationMs = 60'000;
    row.frameCount = 61;
    ASSERT_EQ(analyzer.AddSectionB(&row, &kChannel), 1);
  }
  int32_t count = 0;
  analyzer.Finish(&count);

  EXPECT_EQ(count, 3);
  const auto span = [](uint32_t beginMs, uint32_t ms) {
    return testing::FieldsAre(kChannel, kTen + beginMs, kTen + beginMs + ms, ms);
  };
  // Minutes 0 to 9 fill the limit of 10, so minute 10 opens a new span although it follows without
  // a gap. The span cut at the limit runs 1000 ms into the next one (601000 ms); the one that ends
  // at the gap before minute 20 does not.
  EXPECT_THAT(analyzer.Spans(),
              ElementsAre(span(0, 601'000), span(600'000, 60'000), span(1'200'000, 60'000)));
}

TEST(SectionAnalyzerTest, KeepsInterleavedChannelsApart) {
  const ChannelKey other{8, 3, 1};
  CZaSectionAnalyzer analyzer;
  analyzer.OpenForSpans(/*maxSpanMinutes=*/0);
  // The channels' rows alternate and lie a minute apart. Joined across channels they would break
  // at every row; kept apart, each channel gives one span of 20 s.
  for (const uint32_t startMs : {0u, 10'000u}) {
    const SectionInfoRow early = Row(startMs);
    const SectionInfoRow late = Row(startMs + 60'000);
    ASSERT_EQ(analyzer.AddSectionA(&early, &kChannel), 1);
    ASSERT_EQ(analyzer.AddSectionA(&late, &other), 1);
  }
  analyzer.Finish();

  EXPECT_THAT(analyzer.Spans(),
              ElementsAre(testing::FieldsAre(kChannel, kTen, kTen + 20'000, 20'000u),
                          testing::FieldsAre(other, kTen + 60'000, kTen + 80'000, 20'000u)));
}

TEST(SectionAnalyzerTest, RefusesWhatItCannotAnalyseAndCreatesNoFolder) {
  const TempFolder folder;
  CZaSectionAnalyzer analyzer;
  analyzer.Open(folder.Path(), "missing", {.replayReversed = true});
  SectionInfoRow row = Row(0);
  const ChannelKey other{7, 4, 1};
  EXPECT_EQ(analyzer.AddSectionA(&row, &kChannel), 1);
  // In this mode a row of a second channel is refused after the first channel's, whereas an
  // analyzer opened for spans takes both.
  EXPECT_EQ(analyzer.AddSectionA(&row, &other), 0);
  EXPECT_EQ(analyzer.AddSectionA(nullptr, &kChannel), 0);
  EXPECT_FALSE(analyzer.AddSection(kChannel, FILE_TAIL_ITEM{}));
  row.entryMode = 2;
  EXPECT_EQ(analyzer.AddSectionA(&row, &kChannel), 0);
  analyzer.Finish();
  EXPECT_FALSE(Exists(folder / "missing"));
}

}  // namespace
}  // namespace fv::test
