/*
 * Checks what VerifyAndReport() gives for a dat: a text file beside it, a folder with one file for
 * each I-block, and records of frame contents and timestamps. The two numbers after the path
 * switch the text and the I-block files on. Tests write a dat with the builder, sometimes damage
 * it, and compare the results with the layout they asked for. The records belong to the caller, so
 * the fixture holds them and releases them at the end.
 */
#include "support/fake_platform.h"
#include "verify/verifier_fixture.h"

namespace fv::test {
namespace {

using testing::Contains;
using testing::IsEmpty;

class ReportTest : public VerifierFixture {
 protected:
  // Runs after failed calls too, when both pointers are still null.
  ~ReportTest() override {
    FV_SafeReleaseFrameContent(&contents);
    FV_SafeReleaseVideoFrameTimestamp(&timestamps);
  }

  int ReportAll() {
    return verifier.VerifyAndReport(HostPath().c_str(), 1, 0, &sections, &contents, &timestamps);
  }

  std::string Report() const {
    std::string text;
    for (const std::string& line : ReadFileLines(path + ".txt")) text += line + "\n";
    return text;
  }

  int32_t sections = -1;
  FV_FrameContent* contents = nullptr;
  FV_VideoFrameTimestamp* timestamps = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Forms, ReportTest, kBothForms, FormName);

TEST_P(ReportTest, TextListsSectionsIBlocksAndFrames) {
  builder.AddSection({.iblocks = 2, .framesPerIBlock = 2, .withAudio = true});
  builder.AddSection({.startOffsetMs = 1000,
                      .iblocks = 1,
                      .framesPerIBlock = 2,
                      .stepMs = 100,
                      .codec = FourCc("H265")});
  Write();
  ASSERT_EQ(ReportAll(), 1);
  const bool isLong = form == Form::kLong;
  // Frame rate is frames over duration, and duration runs from the first frame to the last: 4
  // frames at 40 ms last 120 ms, which gives 33.3 and not 25. Sizes are multiples of a 144-byte
  // packet: 432 is two video packets and one audio packet, 288 two video packets. The average step
  // is (4 * 40 + 2 * 100) / 6 = 60. Of all these values, only the throughput depends on the form.
  EXPECT_EQ(Report(), Format(R"(section_count = 2
file_encrypt_mode = 1
file_status = 0

section 0:
codec = H264
status = 0
start_clock = [2017/02/17 10:20:30.456]
duration = 120
iblock_count = 2
frame_count = 4
fps = 33.333333
throughput = %s Mbps

section 1:
codec = H265
status = 0
start_clock = [2017/02/17 10:20:31.456]
duration = 100
iblock_count = 1
frame_count = 2
fps = 20.000000
throughput = %s Mbps

total_iblock_count = 3
total_frame_count = 6

iblock_info[]
            td     size clock
(    0)      0      432 [2017/02/17 10:20:30.456]
(    1)     80      432 [2017/02/17 10:20:30.536]
(    2)      0      288 [2017/02/17 10:20:31.456]

frame_info[]
           ts clock
(    0) I  40 [2017/02/17 10:20:30.456]
(    1)    40 [2017/02/17 10:20:30.496]
(    2) I  40 [2017/02/17 10:20:30.536]
(    3)    40 [2017/02/17 10:20:30.576]
(    4) I 100 [2017/02/17 10:20:31.456]
(    5)   100 [2017/02/17 10:20:31.556]
max ts = 100
avg ts = 60.000000
frame content is okay
  key frame count = 3
  video frame count = 6
  audio frame count = 2
  total frame count = 8

)",
                             isLong ? "0.060531" : "0.057504", isLong ? "0.026590" : "0.024172"));
}

TEST_P(ReportTest, RecordsGrowToHoldEveryFrame) {
  // Makes 50 * 100 = 5000 frames, which end up in records with a capacity of 8192.
  builder.AddSection({.iblocks = 50, .framesPerIBlock = 100, .packetSize = 5});
  Write();
  ASSERT_EQ(verifier.VerifyAndReport(HostPath().c_str(), 0, 0, &sections, &contents, &timestamps),
            1);
  EXPECT_THAT(FileNames(folder.Path(), ".txt"), IsEmpty());
  ASSERT_TRUE(contents && timestamps);
  EXPECT_EQ(std::tuple(contents->frameCount, contents->capacity, timestamps->count),
            std::tuple(5000, 8192, 5000));
  EXPECT_EQ(timestamps->path, HostPath());
  // The first frame, the last one below half the capacity, and the very last, so that a loss while
  // the records grow would show.
  for (const uint32_t i : {0, 4095, 4999}) {
    const _FV_FrameDetail& frame = contents->frames[i];
    EXPECT_EQ(timestamps->times[i], builder.Dat().clock + 40 * i);
    EXPECT_EQ(ZaTimeFromUNIXEpoch(frame.packet_time()), timestamps->times[i]);
    // The payload repeats the low byte of the frame's number: 4095 gives 255, and 4999 gives 135.
    EXPECT_EQ(std::vector(frame.payload, frame.payload + frame.payloadSize),
              std::vector<uint8_t>(5, i));
  }
}

TEST_P(ReportTest, KeyFrameFilesHoldEachIBlocksData) {
  builder.AddSection({.iblocks = 1}).AddSections(1, {.iblocks = 2});
  Write();
  FakePlatform platform;
  // I-blocks are numbered through the whole file, so section 0 has number 0 and section 1 has 1
  // and 2. A failed write of the first file neither fails the call nor stops the others.
  platform.Inject({.call = FileCall::kWrite, .pathContains = "00000.bin"});
  ASSERT_EQ(verifier.VerifyAndReport(HostPath().c_str(), 0, 1, &sections, nullptr, nullptr), 1);
  EXPECT_THAT(FileNames(path + ".iblock"), testing::ElementsAre("00001.bin", "00002.bin"));
  // The file holds the I-block's data without its header: 4 packets of 144 bytes.
  EXPECT_EQ(ReadFile(path + ".iblock/00001.bin"),
            ReadFile(path, Item(1).iblock_pos + headerSize, 4 * 144));
}

TEST_P(ReportTest, FramesThatOverrunTheirIBlockGiveNoContents) {
  builder.AddSections(2);
  Write();
  // Gives the first packet of section 1 a length far beyond its I-block. The digests are not
  // renewed, and the call still succeeds: only the contents are withheld, while the timestamps
  // remain.
  PatchFile(path, Item(1).iblock_pos + headerSize + 4, AsBytes(UINT32_MAX));
  ASSERT_EQ(ReportAll(), 1);
  EXPECT_TRUE(!contents && timestamps);
  EXPECT_THAT(ReadFileLines(path + ".txt"), Contains("frame content is failed"));
}

TEST_P(ReportTest, BrokenFileGivesNothingAndEarlierRecordsAreReleased) {
  builder.AddSection();
  Write();
  ASSERT_EQ(verifier.VerifyAndReport(HostPath().c_str(), 0, 0, &sections, &contents, &timestamps),
            1);
  // Damages the file header while the pointers still hold the records of the first call. The
  // second call has to replace them with null, or the test would be left with records of a file
  // that no longer verifies.
  AddToWord(0, 1);
  EXPECT_EQ(ReportAll(), 1);
  EXPECT_TRUE(sections == 0 && !contents && !timestamps);
  EXPECT_THAT(FileNames(folder.Path(), ".txt"), IsEmpty());
}

TEST_P(ReportTest, ReportThatCannotBeWrittenFailsTheCall) {
  builder.AddSection();
  Write();
  FakePlatform platform;
  for (const FileCall call : {FileCall::kOpen, FileCall::kWrite}) {
    // Only the report's path matches, so the dat itself can still be opened and read.
    platform.Inject({.call = call, .pathContains = ".txt"});
    EXPECT_EQ(ReportAll(), 0);
    EXPECT_TRUE(!contents && !timestamps);
  }

  // The dat's own path just fits; the report's does not.
  path = builder.Write(folder.Subfolder(std::string(kZaMaxPath - 2 - path.size(), 'f')));
  // The subfolder's name and one separator bring the path to kZaMaxPath - 1 characters, and the 4
  // characters of ".txt" take the report beyond the limit.
  EXPECT_TRUE(Verify(VerifyMode::kTail).IsSound());
  EXPECT_EQ(ReportAll(), 0);
}

}  // namespace
}  // namespace fv::test
