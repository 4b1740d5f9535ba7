/*
 * Records test frames through the whole write path and makes the writer's side fail, stall or
 * skip, by faults in file calls, an exception, a refusing index or a stuck disk. The writer works
 * on its own thread, so tests wait for it or finish recording before they look at files and
 * reports. A dat that failed must not be announced, yet stopping must still return.
 */
#include <stdexcept>

#include "recording/write_path_fixture.h"
#include "verify/file_verifier.h"

namespace fv::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

struct FileWriterTest : testing::Test, WritePath {
  FrameSource camera{kCodecTest, kNoon};
};

TEST(FileWriterFailureTest, WhicheverWriteFailsTheDatIsNotAnnouncedAndTheStopReturns) {
  // Lets one more write succeed in each round before the fault strikes. The loop ends with the
  // first round in which the fault never fired, as every write has then failed once.
  for (int failing = 0;; ++failing) {
    SCOPED_TRACE(failing);
    WritePath path;
    const auto input = path.Open(kCodecTest);
    path.platform.Inject({.call = FileCall::kWrite, .pathContains = ".d", .skip = failing});
    FrameSource(kCodecTest, kNoon).SendVideo(*input, 150);
    const std::vector<Dat> dats = path.Finish();
    if (path.platform.FaultsFired() == 0) {
      // Guards against a loop that ends early because hardly any write was matched.
      EXPECT_GE(failing, 5);
      // 150 frames make six I-blocks of 25, five in the first section and one in the second.
      EXPECT_EQ(ShapeOf(dats), (Shape{{5, 1}}));
      return;
    }
    EXPECT_THAT(dats, IsEmpty());
    EXPECT_EQ(path.reports.CountReports(NotifyKind::kError), 1u);
  }
}

TEST_F(FileWriterTest, AfterAFailureNoFrameIsTakenUntilTheNextStart) {
  auto input = Open(kCodecTest);
  platform.Inject({.call = FileCall::kWrite, .pathContains = ".d"});
  camera.SendVideo(*input, 150);
  // The write fails on the writer's thread some time after the frames were taken, so the drop can
  // be expected only from here on.
  ASSERT_TRUE(WaitUntil([&] { return writer.HasFailed(); }));
  EXPECT_EQ(camera.Send(*input, Kind::kKey), kDropped);
  EXPECT_FALSE(input->Close());
  EXPECT_THAT(Finish(), IsEmpty());
  EXPECT_THAT(sinks.Sections(), IsEmpty());

  input = Open(kCodecTest);
  EXPECT_TRUE(camera.SendVideo(*input, 25));
  EXPECT_EQ(ShapeOf(Finish()), (Shape{{1}}));
}

TEST_F(FileWriterTest, ExceptionOnTheWritersThreadIsAFailureAndNoHang) {
  const auto input = Open(kCodecTest);
  platform.Observe([](FileCall call, const std::string& path) {
    // Thrown on the thread that makes the write; if it escaped that thread's function, the process
    // would be terminated.
    if (call == FileCall::kWrite && path.ends_with(".d")) throw std::runtime_error("unforeseen");
  });
  camera.SendVideo(*input, 300);
  EXPECT_FALSE(input->Close());
  EXPECT_THAT(Finish(), IsEmpty());
  EXPECT_EQ(reports.CountReports(NotifyKind::kWarning), 1u);
}

TEST_F(FileWriterTest, SectionRefusedByTheIndexStopsTheWriter) {
  sinks.answer = HandOver::kQueueFull;
  camera.SendVideo(*Open(kCodecTest), 300);
  EXPECT_THAT(Finish(), IsEmpty());
  // 300 frames would make three sections; after the first refusal no other is offered.
  EXPECT_EQ(sinks.Sections().size(), 1u);
  EXPECT_EQ(reports.CountReports(NotifyKind::kWarning), 1u);
}

TEST_F(FileWriterTest, CountsDataAndOtherBytesAndSkipsMostOfTheGap) {
  pools.statisticsEnabled = true;
  ASSERT_TRUE(camera.SendVideo(*Open(kCodecTest), 25));
  Finish();
  // The counter's read side carries the frame data, its written side the remaining bytes.
  constexpr uint64_t kData = 25 * 1008;
  EXPECT_EQ(writer.OutputCounter().TakeRead(), kData);
  // The first and the last 64 KiB of the file, and the header once more.
  EXPECT_EQ(writer.OutputCounter().TakeWritten(), 2 * 64 * kKiB + sizeof(DatHeader) - kData);
}

TEST_F(FileWriterTest, SkipModeWritesOnlyTailAndHeader) {
  parameters.FileWriterFlags = 1;
  ASSERT_TRUE(camera.SendVideo(*Open(kCodecTest), 150));
  StopRecording();
  ASSERT_EQ(reports.FileNotices().size(), 1u);
  const std::string path = reports.FileNotices()[0].path;
  EXPECT_EQ(CZaFileVerifier().VerifyDescribed(path, VerifyMode::kTail).sectionCount, 2);
  // The tail describes two sections although their place in the file reads as zeros.
  EXPECT_TRUE(ReadFile(path, kFirstSectionPos, kMiB) == std::string(kMiB, '\0'));
}

TEST_F(FileWriterTest, SlowStepIsReportedWithItsMessageType) {
  parameters.FileWriterLatencyCriterion = 100'000;
  const auto input = Open(kCodecTest);
  StuckDisk disk(platform);
  ASSERT_TRUE(camera.SendVideo(*input, 25));
  EXPECT_EQ(input->SetPreRecording(1), 1);
  ASSERT_TRUE(camera.SendVideo(*input, 1));  // ends the section, whose flush is the first write
  // The writer must be inside its write before the clock moves, or the step would not seem slow.
  ASSERT_TRUE(disk.AwaitWriter());
  platform.Advance(100'000);
  disk.Release();
  Finish();
  EXPECT_EQ(reports.CountReports(NotifyKind::kSlowWrite), 1u);
  EXPECT_THAT(reports.LogText(), HasSubstr("msg(2) 1"));
}

TEST(FileWriterConstellationTest, DatIsHandedOnAndAnnouncedEvenIfItCannotBeMoved) {
  for (const bool movable : {true, false}) {
    WritePath path;
    path.parameters.RecycleCtrlFlags = Parameters::kRecycleConstellationMode;
    // A folder that does not exist makes the move fail: the dat then stays where it is and an
    // error is logged.
    path.sinks.uploadFolder = movable ? path.folder.Subfolder("upload") : path.folder / "missing";
    ASSERT_TRUE(FrameSource(kCodecTest, kNoon).SendVideo(*path.Open(kCodecTest), 25));
    path.StopRecording();

    ASSERT_EQ(path.reports.FileNotices().size(), 1u);
    EXPECT_THAT(path.sinks.FinishedDats(), ElementsAre(path.reports.FileNotices()[0].file));
    EXPECT_EQ(path.SeqsOnDisk(".d").empty(), movable);
    EXPECT_EQ(path.reports.LogText().find("[Error]: ch(") == std::string::npos, movable);
  }
}

}  // namespace
}  // namespace fv::test
