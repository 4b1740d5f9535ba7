// What becomes of frames: which sections and dats they end up in.
#include <set>
#include <thread>

#include "format/record_bytes.h"
#include "recording/write_path_fixture.h"
#include "verify/file_verifier.h"

namespace fv::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct RecordingTest : testing::Test, WritePath {};

TEST(RecordingLayoutTest, TwelveSecondsOfTestPacketsMakeThreeSections) {
  for (const ChecksumMethod method : {ChecksumMethod::kNone, ChecksumMethod::kMd5,
                                      ChecksumMethod::kCrc32, ChecksumMethod::kXor}) {
    SCOPED_TRACE(static_cast<int>(method));
    WritePath path;
    path.checksum = method;
    ASSERT_TRUE(FrameSource(kCodecTest, kNoon).SendVideo(*path.Open(kCodecTest), 300));

    const std::vector<Dat> dats = path.Finish();
    ASSERT_EQ(ShapeOf(dats), (Shape{{5, 5, 2}}));
    EXPECT_THAT(Each(dats[0], &FILE_TAIL_ITEM::record_pos), ElementsAre(512, 129536, 258560));
    EXPECT_THAT(Each(dats[0], &FILE_TAIL_ITEM::duration), ElementsAre(4960, 4960, 1960));
    EXPECT_THAT(Each(dats[0], &FILE_TAIL_ITEM::cameraNameChanged), ElementsAre(1, 0, 0));
    const std::string file = path.reports.FileNotices()[0].path;
    EXPECT_EQ(CZaFileVerifier().VerifyDescribed(file, VerifyMode::kSections).fileEncryptMode,
              method);

    const std::vector<SectionInfo> indexed = path.sinks.Sections();
    EXPECT_THAT(Each(indexed, &SectionInfo::sectionNumber), ElementsAre(0, 1, 2));
    EXPECT_THAT(Each(indexed, &SectionInfo::indexInDat), ElementsAre(0, 1, 2));
    EXPECT_EQ(Each(indexed, &SectionInfo::indexPos),
              Each(dats[0], &FILE_TAIL_ITEM::iblock_info_pos));
    EXPECT_THAT(path.reports.Reports(), IsEmpty());
  }
}

TEST_F(RecordingTest, OddSizedVideoAndAudioComeBackWhole) {
  const auto input = Open(kCodecH264);
  FrameSource camera(kCodecH264, kNoon);
  EXPECT_EQ(camera.Send(*input, Kind::kAudio), kDropped);  // no key frame yet
  for (uint32_t i = 0; i < 60; ++i) {
    camera.frameSize = 1 + i * 2477;
    ASSERT_TRUE(camera.SendVideo(*input, 1));
    camera.frameSize = 161;
    ASSERT_EQ(camera.Send(*input, Kind::kAudio), kTaken);
  }
  EXPECT_TRUE(input->Close());

  const std::vector<Dat> dats = Finish();
  ASSERT_EQ(ShapeOf(dats), (Shape{{3}}));
  EXPECT_EQ(dats[0][0].frame_count, 60);
  EXPECT_EQ(dats[0][0].duration, 59u * 40);
  EXPECT_EQ(dats[0][0].channelWord, 77u);
  EXPECT_EQ(FrameNumbers(reports.FileNotices()[0].path), Numbers(1, 121));
}

TEST_F(RecordingTest, SectionIsIndexedAsSoonAsTheKeyFrameAfterItArrives) {
  const auto input = Open(kCodecTest);
  ASSERT_TRUE(FrameSource(kCodecTest, kNoon).SendVideo(*input, 126));
  ASSERT_TRUE(WaitUntil([&] { return !sinks.Sections().empty(); }));

  const uint64_t seq = sinks.Sections()[0].seq;
  EXPECT_EQ(files.FindOpenDatSeq(channel), seq);
  ASSERT_TRUE(files.GetOpenFileInfo(channel, seq));
  EXPECT_STREQ(files.GetOpenFileInfo(channel, seq)->cameraName.data(), "Gate");
  EXPECT_EQ(files.GetOpenFileInfo(channel, seq)->server, MakeServerBlocks(kLocalServerId));
  EXPECT_FALSE(files.GetOpenFileInfo(channel, seq + 1));

  EXPECT_TRUE(input->Close());
  EXPECT_TRUE(WaitUntil([&] { return reports.FileNotices().size() == 1; }));
  EXPECT_FALSE(files.FindOpenDatSeq(channel));
}

TEST_F(RecordingTest, TailOfAnotherServersChannelNamesBothServers) {
  ChannelKey remote = AddChannel(2);
  remote.serverId = channels.back().channel.serverId = kLocalServerId + 1;
  AddServer(remote.serverId);
  ASSERT_TRUE(StartRecording());
  const auto input = receiver.OpenChannel({remote, kCodecTest});
  ASSERT_TRUE(input && FrameSource(kCodecTest, kNoon).SendVideo(*input, 25));
  ASSERT_EQ(ShapeOf(Finish()), (Shape{{1}}));

  const std::string path = reports.FileNotices()[0].path;
  const std::string bytes = ReadFile(path, SummaryPos(Form::kLong), sizeof(TailSummaryExtended));
  const auto summary = LoadRecord<TailSummaryExtended>(AsBytes(std::span(bytes)), 0);
  EXPECT_EQ(summary.hostServerId, kLocalServerId);
  EXPECT_EQ(summary.targetServerId, remote.serverId);
  EXPECT_EQ(summary.host, MakeServerBlocks(kLocalServerId));
  EXPECT_EQ(summary.core.target, MakeServerBlocks(remote.serverId));
}

TEST(RecordingLayoutTest, ASecondIBlockLandsWhereItsTimeAllows) {
  constexpr uint32_t kFourHours = 14'400'000;
  const struct {
    const char* name;
    _ZATIME first;
    _ZATIME second;
    Shape expected;
  } cases[] = {
      {"just within the section", kNoon, kNoon + 4899, {{2}}},
      {"section long enough", kNoon, kNoon + 4900, {{1, 1}}},
      {"before the last test packet", kNoon, kNoon + 959, {{1, 1}}},
      {"just within four hours", kNoon, kNoon + (kFourHours - 1), {{1, 1}}},
      {"four hours", kNoon, kNoon + kFourHours, {{1}, {1}}},
      {"midnight", {2021, 3, 4, 23, 59, 59, 0}, {2021, 3, 5, 0, 0, 0, 0}, {{1}, {1}}},
      {"an I-block past midnight",
       {2021, 3, 4, 23, 59, 59, 500},
       {2021, 3, 5, 0, 0, 1, 0},
       {{1}, {1}}},
      {"clock set back", kNoon, kNoon - 1, {{1}, {1}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    WritePath path;
    const auto input = path.Open(kCodecTest);
    FrameSource camera(kCodecTest, test.first);
    ASSERT_TRUE(camera.SendVideo(*input, 25));
    camera.time = test.second;
    ASSERT_TRUE(camera.SendVideo(*input, 25));
    EXPECT_EQ(ShapeOf(path.Finish()), test.expected);
  }
}

TEST_F(RecordingTest, ClockSetBackWithinTheDatsSpanStillBeginsANewDat) {
  const auto input = Open(kCodecH264);
  FrameSource camera(kCodecH264, kNoon);
  ASSERT_TRUE(camera.SendVideo(*input, 235));
  camera.time = kNoon + 7000;  // in mid I-block, and after the last section's start
  ASSERT_TRUE(camera.SendVideo(*input, 40));
  EXPECT_EQ(ShapeOf(Finish()), (Shape{{5, 5}, {1}}));
  EXPECT_THAT(Each(sinks.Sections(), &SectionInfo::sectionNumber), ElementsAre(0, 1, 2));
}

TEST_F(RecordingTest, FullDatIsFilledToItsLastByteAndFollowedByAnother) {
  constexpr uint32_t kFrameHeader = 32;
  const auto input = Open(kCodecH264);
  FrameSource camera(kCodecH264, kNoon);
  camera.framesPerKey = 1;
  camera.frameSize = 12 * kMiB - kFrameHeader;
  ASSERT_TRUE(camera.SendVideo(*input, 3));
  const int64_t room = SectionRoom(Form::kLong, 0, kFirstSectionPos);
  camera.frameSize = room - SectionSize(Form::kLong, 36 * kMiB, 4, 4) - kFrameHeader;
  ASSERT_TRUE(camera.SendVideo(*input, 1));
  camera.frameSize = 1;
  ASSERT_TRUE(camera.SendVideo(*input, 1));

  const std::vector<Dat> dats = Finish();
  ASSERT_EQ(ShapeOf(dats), (Shape{{4}, {1}}));
  EXPECT_EQ(dats[0][0].trailer_pos + sizeof(SectionTrailer), TailPos(Form::kLong, 1));
}

TEST_F(RecordingTest, OnlyANewCameraNameIsFlaggedInTheNextDat) {
  FrameSource camera(kCodecTest, kNoon);
  for (const char* name : {"Gate", "Gate", "Yard"}) {
    const auto input = Open(kCodecTest, false, name);
    ASSERT_TRUE(camera.SendVideo(*input, 25));
    EXPECT_TRUE(input->Close());
  }
  EXPECT_EQ(ShapeOf(Finish()), (Shape{{1}, {1}, {1}}));
  EXPECT_THAT(Each(sinks.Sections(), &SectionInfo::cameraNameChanged), ElementsAre(1, 0, 1));
  EXPECT_THAT(Each(sinks.Sections(), &SectionInfo::sectionNumber), ElementsAre(0, 1, 2));
}

TEST_F(RecordingTest, SectionEndsBeforeEitherTableOverflows) {
  parameters.MaxIFrameInterval = 1;  // 8192 frames
  BuildPools();
  const auto input = Open(kCodecTest);
  FrameSource camera(kCodecTest, kNoon);
  camera.stepMs = 0;
  camera.frameSize = 41;
  camera.framesPerKey = 1;
  ASSERT_TRUE(camera.SendVideo(*input, 256));
  for (const int deltas : {4095, 4095, 0}) {
    ASSERT_EQ(camera.Send(*input, Kind::kKey), kTaken);
    for (int i = 0; i < deltas; ++i) ASSERT_EQ(camera.Send(*input, Kind::kDelta), kTaken);
  }
  EXPECT_EQ(ShapeOf(Finish()), (Shape{{256, 2, 1}}));
}

TEST_F(RecordingTest, DatTakesNoMoreSectionsThanTheIndexExpects) {
  parameters.MinDurationInSection = 7'200'000;  // two sections in four hours
  const auto input = Open(kCodecTest);
  FrameSource camera(kCodecTest, kNoon);
  for (uint32_t i = 0; i < 3; ++i) {
    camera.time = kNoon + i;  // before the previous packet, which ends the section
    ASSERT_TRUE(camera.SendVideo(*input, 25));
  }
  EXPECT_EQ(ShapeOf(Finish()), (Shape{{1, 1}, {1}}));
}

// Nobody knows before the first I-block is committed; from then on the host learns it at once.
TEST_F(RecordingTest, WithoutADatToWriteToFramesAreDroppedUntilOneCanBeHad) {
  const auto input = Open(kCodecTest);
  FrameSource camera(kCodecTest, kNoon);
  const auto answers = [&](int frames) {
    std::set<FV_WriteResult> seen;
    for (int i = 0; i < frames; ++i) seen.insert(camera.SendVideo(*input, 1) ? kTaken : kDropped);
    return seen;
  };
  platform.SetVolumeSize(Root(), 0);  // another process took the space
  EXPECT_THAT(answers(25), ElementsAre(kTaken));
  EXPECT_THAT(answers(75), ElementsAre(kDropped));
  EXPECT_EQ(reports.CountReports(NotifyKind::kError), 1u);

  platform.SetVolumeSize(Root(), 64 * uint64_t{kStorageFileSize});
  EXPECT_THAT(answers(50), ElementsAre(kTaken));
  EXPECT_FALSE(input->Close());
  EXPECT_EQ(ShapeOf(Finish()), (Shape{{2}}));
}

TEST_F(RecordingTest, ChannelsOnTheirOwnThreadsSurviveAStopInMidStream) {
  std::vector<ChannelKey> keys = {channel, AddChannel(2), AddChannel(3)};
  ASSERT_TRUE(StartRecording());
  std::vector<int> taken(keys.size());
  {
    std::vector<std::jthread> cameras;
    for (size_t i = 0; i < keys.size(); ++i) {
      cameras.emplace_back([&, i, input = receiver.OpenChannel({keys[i], kCodecTest})] {
        FrameSource camera(kCodecTest, kNoon);
        camera.frameSize = 48;
        while (camera.SendVideo(*input, 1)) ++taken[i];
        EXPECT_TRUE(input->Close());
      });
    }
    EXPECT_TRUE(WaitUntil([&] { return sinks.Sections().size() >= 12; }));
    receiver.Stop();
  }

  std::vector<int> recorded(keys.size());
  for (const Dat& dat : Finish()) {
    for (const FILE_TAIL_ITEM& item : dat) recorded[item.deviceId - 1] += item.frame_count;
  }
  EXPECT_EQ(recorded, taken);
}

}  // namespace
}  // namespace fv::test
