/*
 * One recording with a gap is reported on twice, and the two reports must be equal byte for byte.
 * The first report is fed row by row from a player's sections while the service runs, the second
 * is made by the directory analyzer from the recorder's location after the service has stopped.
 * Each goes to its own subfolder of one output folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "framevault/section_analyzer.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/wait.h"

namespace fv::test {
namespace {

using testing::HasSubstr;

TEST(AnalyzersTest, QueriesAndDatFilesGiveTheSameReportOfARecordingWithAGap) {
  Recorder recorder;
  const ChannelKey channel = Channel(0);
  ASSERT_TRUE(recorder.Start());
  Camera camera(recorder.Library(), channel);
  ASSERT_TRUE(camera.Record(10));
  camera.JumpTo(kFootageStart + 60'000);
  ASSERT_TRUE(camera.Record(5));
  ASSERT_TRUE(camera.Close());

  const TempFolder out;
  const std::u16string outPath = ToUtf16(out.Path());
  const std::string fromQueries = out.Subfolder("Queries");
  const std::string fromDats = out.Subfolder("Log");
  {
    Player player(recorder.Library(), channel);
    // Rows listed before the index has all frames would leave the end of the recording out of the
    // first report.
    ASSERT_TRUE(player.AwaitFrames(camera.Recorded().size()));
    ISectionAnalyzer* sections = CreateSectionAnalyzer();
    sections->Open(outPath.c_str(), u"Queries", 1, /*ignoreAttributes=*/1, 0, 0, 0, 0, 0);
    for (const OverviewRecord& row : player.Sections())
      EXPECT_EQ(sections->AddSectionB(&row, &channel), 1);
    sections->Finish(nullptr);
    DestroySectionAnalyzer(sections);
  }

  ASSERT_EQ(recorder->StopService(), 1);
  CZaDirAnalyzer* analyzer = recorder->CreateDirAnalyzer();
  EXPECT_EQ(recorder->SetDirAnalyzerOptions(analyzer, 1, 1, 1, 0, 0, 0, 0, outPath.c_str()), 1);
  EXPECT_EQ(recorder->StartDirAnalyzer(analyzer, recorder.locations.data(), 1, /*mode=*/3, 0), 1);
  constexpr size_t kFinished = 4;
  std::array<uint32_t, 7> results{};
  // The analyzer works on after StartDirAnalyzer returns, so its result is polled until the
  // finished entry is set.
  EXPECT_TRUE(WaitUntil([&] {
    return recorder->GetDirAnalyzerResult(analyzer, results.data()) && results[kFinished];
  }));
  recorder->DestroyDirAnalyzer(analyzer);

  const auto names = FileNames(fromDats);
  ASSERT_EQ(names.size(), 1u);
  const std::string report = ReadFile(fromDats + "/" + names[0]);
  EXPECT_THAT(report, HasSubstr("[Possible Stop]"));
  // The first 10 I-blocks hold five frames each; the second part starts 60'000 ms after 10:00:00.
  EXPECT_THAT(report, HasSubstr("frameCount = 50"));
  EXPECT_THAT(report, HasSubstr("startClock = 2024/05/17 10:01:00.000"));
  // Both reports must also bear the same file name.
  EXPECT_EQ(report, ReadFile(fromQueries + "/" + names[0]));
}

}  // namespace
}  // namespace fv::test
