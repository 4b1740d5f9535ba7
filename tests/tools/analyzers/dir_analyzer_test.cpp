/*
 * Runs the directory analyzer over two temporary folders, `a` and `b`, filled with dats that are
 * whole, edited, unclosed or unreadable, and checks what it counts, logs and writes to its "Log"
 * folder. A run goes on after Start returns, so Analyze polls the results for the finished flag.
 * Finishing does not end the run: the locations stay claimed after it. Log lines give a location
 * by its position in `locations`, so 0 is `a` and 1 is `b`.
 */
#include "tools/analyzers/dir_analyzer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/buffered_file.h"
#include "storage/listing/file_text.h"
#include "support/dat_builder.h"
#include "support/fake_platform.h"
#include "support/observed_hub.h"
#include "support/wait.h"

namespace fv::test {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

class DirAnalyzerTest : public testing::Test {
 protected:
  static DatBuilder Dat(uint64_t seq) {
    return DatBuilder(SampleDat(Form::kLong, seq)).AddSections(2);
  }

  bool Analyze(uint32_t mode) {
    return analyzer.Start(locations, mode, /*hostServerId=*/0) &&
           WaitUntil([&] { return analyzer.Results()[kAnalysisFinished] == 1; });
  }

  // Members are destroyed in reverse order, so the analyzer goes first, while the hub and the
  // folder it was given still exist. `a`, `b` and `locations` are built from the folder and must
  // follow it.
  TempFolder folder;
  std::string a = folder.Subfolder("a");
  std::string b = folder.Subfolder("b");
  std::vector<ZaLocationInfo> locations = {MakeLocation(a), MakeLocation(b)};
  ObservedHub reports;
  FakePlatform platform;
  CZaDirAnalyzer analyzer{reports.Hub()};
};

TEST_F(DirAnalyzerTest, TellsGoodInvalidBrokenAndFalseDatsApart) {
  const std::string good = Dat(1).Write(b);
  const std::string tampered = Dat(2).Write(a);
  // Building Dat(2) again tells where its first I-block lies. Overwriting four bytes there leaves
  // the file's size as it was; the mode 0 run logs no false dat, the mode 3 run does.
  const uint32_t payloadPos = Dat(2).Items()[0].iblock_pos + 128;
  PatchFile(tampered, payloadPos, AsBytes(std::string_view("edit")));
  const std::string broken = Dat(3).WriteUnclosed(a);
  const std::string invalid = Dat(4).Write(b);
  platform.Inject({FileCall::kRead, invalid, SystemError::kDeviceFailure, 0, Fault::kForever});
  MakeSparseFile(a + "/0000000001.t", kStorageFileSize);
  const std::string logs = folder.Subfolder("Log");

  ASSERT_TRUE(Analyze(/*mode=*/0));
  EXPECT_THAT(reports.LogText(), Not(HasSubstr("false dat")));
  analyzer.SetOptions({.analyzeSections = true,
                       .sections = {.perChannelSegments = false},
                       .folder = folder.Path()});
  ASSERT_TRUE(Analyze(/*mode=*/3));

  // A finished run counts as running until Stop, and its results can still be read afterwards.
  EXPECT_TRUE(analyzer.IsRunning());
  analyzer.Stop();
  EXPECT_FALSE(analyzer.IsRunning());
  EXPECT_THAT(analyzer.Results(), ElementsAre(4, 1, 0, 1, 1, 4, 2));
  const std::string log = reports.LogText();
  EXPECT_THAT(log, HasSubstr("[0 @ 71.281] false dat: 0<" + tampered + ">"));
  EXPECT_THAT(log, HasSubstr("[0 @ 71.275] broken dat: 0<" + broken + ">"));
  EXPECT_THAT(log, HasSubstr("[0 @ 71.265] invalid dat: 1<" + invalid + ">"));
  // Two dats with two sections each give four rows under the header. Seq 1 comes before seq 2
  // although it lies in the second location. The tampered dat has rows too; the broken and the
  // invalid one have none.
  EXPECT_THAT(ReadFileLines(logs + "/SV00000000000000000007_V0000000003_S0000000001.csv"),
              ElementsAre(StartsWith("filename,section index,fps"), StartsWith(good + ",0,"),
                          StartsWith(good + ",1,"), StartsWith(tampered + ",0,"),
                          StartsWith(tampered + ",1,")));
}

// Its name is no evidence that it holds no recording.
TEST_F(DirAnalyzerTest, LeavesADatWithAMisspeltNameAsItIs) {
  const std::string dat = Dat(1).Write(a);
  std::string misspelt = dat;
  misspelt[a.size() + 1 + 20] = '1';
  std::filesystem::rename(dat, misspelt);

  ASSERT_TRUE(Analyze(/*mode=*/0));
  EXPECT_TRUE(Exists(misspelt));
  EXPECT_THAT(reports.LogText(), HasSubstr("[error]: unusable name: 0<" + misspelt + ">"));
}

TEST_F(DirAnalyzerTest, HoldsItsLocationsFromStartToStopAndKeepsOffClaimedOnes) {
  LocationClaim service;
  ASSERT_TRUE(Analyze(/*mode=*/0));
  EXPECT_FALSE(service.SetLocations(LocationUse::kAutarky, locations));
  // Start refuses mode 5, yet the finished run's claim is gone after it: the service's claim fails
  // just before this call and succeeds just after.
  EXPECT_FALSE(analyzer.Start(locations, /*mode=*/5, 0));
  ASSERT_TRUE(service.SetLocations(LocationUse::kRecording, locations));

  // A listing would delete a file that the service is just creating.
  const std::string growing = PathText(a, SampleDat());
  WriteFile(growing, "");
  EXPECT_FALSE(analyzer.Start(locations, /*mode=*/0, 0));
  EXPECT_FALSE(analyzer.IsRunning());
  EXPECT_TRUE(Exists(growing));
}

TEST_F(DirAnalyzerTest, ConflictOrUnreadableLocationFailsTheStartAndHoldsNothing) {
  const auto reportedLines = [&] {
    std::vector<uint32_t> lines;
    for (const auto& report : reports.Reports()) {
      if (report.sourceFileId == 71) lines.push_back(report.sourceLine);
    }
    return lines;
  };
  const std::string first = Dat(1).Write(a);
  // The same dat in both locations is the conflict. The list is written to the first location and
  // names the dat there.
  Dat(1).Write(b);
  EXPECT_FALSE(analyzer.Start(locations, /*mode=*/0, 0));
  EXPECT_THAT(ReadFileLines(a + "/FV_conflict_list.log"), ElementsAre(first));

  platform.Inject({FileCall::kList, b});
  EXPECT_FALSE(analyzer.Start(locations, /*mode=*/0, 0));
  EXPECT_FALSE(analyzer.Start({}, /*mode=*/0, 0));
  // These are the reports of all three refused starts in order, identified by source line. Moving
  // the report statements in the analyzer's source changes these numbers.
  EXPECT_THAT(reportedLines(), ElementsAre(192, 82, 179, 82, 75));
  EXPECT_TRUE(LocationClaim().SetLocations(LocationUse::kRecording, locations));
}

TEST_F(DirAnalyzerTest, StopEndsTheRunAtACheckAndStillWritesTheSummary) {
  for (uint64_t seq = 0; seq < 12; ++seq) Dat(seq).Write(a);
  const std::string logs = folder.Subfolder("Log");
  analyzer.SetOptions({.analyzeSections = true, .folder = folder.Path()});

  ASSERT_TRUE(analyzer.Start(locations, /*mode=*/2, 0));
  analyzer.Stop();

  const auto results = analyzer.Results();
  EXPECT_EQ(results[kAnalysisFinished], 1u);
  // Stop follows Start at once, so timing decides how far the run gets: it ends after 4, 8 or 12
  // dats, and the summary must state the same count.
  EXPECT_THAT(results[kDatsVisited], testing::AnyOf(4, 8, 12));
  ASSERT_THAT(FileNames(logs), ElementsAre(EndsWith("_S0000000001.log")));
  EXPECT_THAT(ReadFile(logs + "/" + FileNames(logs)[0]),
              HasSubstr("total dat file count= " + std::to_string(results[kDatsVisited])));
}

}  // namespace
}  // namespace fv::test
