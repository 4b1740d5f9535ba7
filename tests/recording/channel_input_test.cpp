// What a channel refuses, and how it behaves under overload.
#include "recording/write_path_fixture.h"

namespace fv::test {
namespace {

constexpr uint32_t kMinuteMs = 60 * 1000;

using testing::ElementsAre;
using testing::HasSubstr;

// A camera on an open channel, whose every frame may have its own size.
struct SizedFeed {
  std::unique_ptr<ChannelInput> input;
  FrameSource camera{kCodecH264, kNoon};

  FV_WriteResult Send(Kind kind, uint32_t size) {
    camera.frameSize = size;
    // A frame uses up its number even when it is dropped, so the numbers found in a file tell
    // which frames got through.
    return camera.Send(*input, kind);
  }
};

struct ChannelInputTest : testing::Test, WritePath {
  // Only the input is given here; the camera takes its default initializer, which uses the same
  // codec.
  SizedFeed OpenSizedFeed() { return {Open(kCodecH264)}; }

  // Sends `kinds` as frames of a MiB while no memory can be had; the errors reported so far.
  size_t SendShortOfMemory(SizedFeed& feed, std::initializer_list<Kind> kinds) {
    platform.RefuseMemory(/*skip=*/0, /*times=*/Fault::kForever);
    for (const Kind kind : kinds) EXPECT_EQ(feed.Send(kind, kMiB), kDropped);
    platform.ClearFaults();
    memory.Compact(0);
    // Counts from the start of the test, not from this call, so an unchanged result means that
    // this shortage added no error.
    return reports.CountReports(NotifyKind::kError);
  }
};

TEST_F(ChannelInputTest, SetUpIsRefusedWithItsReasonAndCannotBeStarted) {
  parameters.MaxMemoryUsed = 4;
  BuildPools();
  ASSERT_TRUE(Start());
  EXPECT_FALSE(receiver.Init(0));
  EXPECT_THAT(hub.GetLastError().text, HasSubstr("max_channel_count"));

  // Holds on to every buffer until the pool has none left, so that Init(1) fails for want of
  // buffers and not because of its argument.
  std::vector<IoBuffer> hoard;
  while (IoBuffer buffer = pools.ioBufferPool->Get()) hoard.push_back(std::move(buffer));
  EXPECT_FALSE(receiver.Init(1));
  EXPECT_THAT(reports.Reports(), testing::IsSupersetOf({Report{NotifyKind::kWarning, 4, 94},
                                                        Report{NotifyKind::kWarning, 16, 143}}));
  EXPECT_FALSE(receiver.Start());
}

TEST_F(ChannelInputTest, OpenIsRefusedWithItsReason) {
  const auto refusal = [&](const ChannelSettings& settings) {
    // A channel that does open is held by a temporary only and is released before the lambda
    // returns.
    return receiver.OpenChannel(settings) ? "opened" : hub.GetLastError().text;
  };
  // Asked before recording has begun: the same settings are acceptable later on.
  EXPECT_EQ(refusal({channel, kCodecTest}), "recording is prohibited");

  const auto input = Open(kCodecTest);
  // One character over the limit: 144 are refused here, while the last case passes with 143. In
  // the same way checksum method 4 is refused and 3 accepted.
  const std::string longName(144, 'x');
  EXPECT_THAT(refusal({channel, kCodecTest}), HasSubstr("already open"));
  EXPECT_THAT(refusal({{channel.serverId, 2, 0}, kCodecTest}), HasSubstr("is not enabled"));
  EXPECT_THAT(refusal({{channel.serverId, 1, -1}, kCodecTest}), HasSubstr("\"channel\""));
  // Closed first, so that the refusals below have their own reasons and not that of a channel
  // still open.
  EXPECT_TRUE(input->Close());
  // Makes the channel's server the old id of another one. The list is emptied again afterwards, or
  // the remaining cases could be refused for this reason.
  aliases.Build(std::vector<ServerIdPair>{{.newId = 99, .oldId = channel.serverId}});
  EXPECT_THAT(refusal({channel, kCodecTest}), HasSubstr("slave channel"));
  aliases.Build({});
  EXPECT_THAT(refusal({channel, FourCc("ABCD")}), HasSubstr("\"codec\""));
  EXPECT_THAT(refusal({channel, kCodecTest, longName}), HasSubstr("\"camera_name\""));
  EXPECT_THAT(refusal({channel, kCodecTest, "", 4}), HasSubstr("\"checksum_method\""));
  EXPECT_EQ(refusal({channel, kCodecTest, longName.substr(1), 3}), "opened");
}

TEST_F(ChannelInputTest, InvalidFramesAreRefusedAndChangeNothing) {
  auto input = Open(kCodecH264);
  FrameSource camera(kCodecH264, kNoon);
  ASSERT_TRUE(camera.SendVideo(*input, 2));
  const FV_Frame good = camera.Next(Kind::kKey);
  // Copies of one sound frame, each spoilt in a single field, so that a refusal can be put down to
  // that field: no data, no size, an empty time, a year before 1970, a day that February lacks and
  // a year of five digits.
  std::vector<FV_Frame> bad(6, good);
  bad[0].data = nullptr;
  bad[1].size = 0;
  bad[2].time = {};
  bad[3].time = {1969, 12, 31, 0, 0, 0, 0};
  bad[4].time = {2021, 2, 30, 0, 0, 0, 0};
  bad[5].time = {10000, 1, 1, 0, 0, 0, 0};
  for (const FV_Frame& frame : bad) EXPECT_EQ(input->WriteFrame(&frame), kRefused);
  EXPECT_EQ(input->WriteFrame(nullptr), kRefused);
  // The sound frame 2 was made but never written, so this sends frame 3. The stream goes on in the
  // same I-block, as the refused frames did not break it off.
  ASSERT_TRUE(camera.SendVideo(*input, 1));
  EXPECT_TRUE(input->Close());

  input = Open(kCodecTest);
  FrameSource tester(kCodecTest, kNoon + 60'000);
  FV_Frame packet = tester.Next(Kind::kKey);
  for (const uint32_t wrongSize : {39, 999}) {
    packet.size = wrongSize;
    EXPECT_EQ(input->WriteFrame(&packet), kRefused);
  }
  EXPECT_EQ(input->WriteFrame(&camera.Next(Kind::kKey)), kRefused);  // no test packet

  // A shape lists the files, in each its sections, and for each section its number of I-blocks.
  // Here that is one file with one section of one I-block, so the test packets added nothing.
  ASSERT_EQ(ShapeOf(Finish()), (Shape{{1}}));
  EXPECT_THAT(FrameNumbers(reports.FileNotices()[0].path), ElementsAre(0, 1, 3));
}

TEST(ChannelHandleTest, OutlivesTheLibraryAsAClosedChannel) {
  // Declared outside the block, so the handle is still there when the write path has been
  // destroyed. Its calls must then answer without reaching into the library.
  std::unique_ptr<ChannelInput> input;
  FrameSource camera(kCodecTest, kNoon);
  {
    WritePath path;
    input = path.Open(kCodecTest, /*preRecording=*/true);
    ASSERT_TRUE(camera.SendVideo(*input, 60));
  }
  EXPECT_EQ(camera.Send(*input, Kind::kKey), kRefused);
  EXPECT_EQ(input->SetPreRecording(0), 0);
  EXPECT_TRUE(input->Close());
}

TEST_F(ChannelInputTest, StuckDiskMakesTheChannelBusyAndLosesNothing) {
  parameters.DataReceiverFlags = 64;  // tell the index when recording falls behind
  const auto input = Open(kCodecH264);
  FrameSource camera(kCodecH264, kNoon);
  camera.frameSize = 10'000;
  EXPECT_FALSE(receiver.ComputeQuerySuppression());
  StuckDisk disk(platform);
  // An I-block takes 25 frames, so this uses up the channel's I-blocks while the disk is stuck and
  // none comes back.
  ASSERT_TRUE(camera.SendVideo(*input, 25 * parameters.NumIBlock));

  // The key frame needs a new I-block. Busy, unlike dropped, leaves the frame with the caller, so
  // the very same frame is offered until it is taken. Frames 0 to 99 fill four I-blocks and frame
  // 100 begins the fifth, without a gap.
  const FV_Frame& key = camera.Next(Kind::kKey);
  EXPECT_EQ(input->WriteFrame(&key), kBusy);
  EXPECT_EQ(input->WriteFrame(&key), kBusy);
  EXPECT_TRUE(receiver.ComputeQuerySuppression());
  EXPECT_TRUE(WaitUntil([&] { return sinks.recordingBusy.load(); }));
  disk.Release();
  EXPECT_TRUE(WaitUntil([&] { return input->WriteFrame(&key) == kTaken; }));

  ASSERT_EQ(ShapeOf(Finish()), (Shape{{5}}));
  EXPECT_EQ(FrameNumbers(reports.FileNotices()[0].path), Numbers(0, 101));
}

TEST_F(ChannelInputTest, OversizedFrameCostsTheRestOfItsIBlockOnly) {
  pools.statisticsEnabled = true;
  SizedFeed feed = OpenSizedFeed();
  const auto send = [&](Kind kind, uint32_t size) { return feed.Send(kind, size); };
  const auto tooLarge = static_cast<uint32_t>(parameters.MaxIBlockSize);
  // A braced list is evaluated from left to right, so the frames are sent in the order written.
  // Frame 2 is too large and takes frames 3 and 4 with it, audio included. Key frame 5 could start
  // afresh but is too large itself, which costs frame 6 as well. Frame 7 is the next key frame and
  // is taken.
  const std::vector<FV_WriteResult> results = {
      send(Kind::kKey, 100),   send(Kind::kDelta, 100), send(Kind::kDelta, tooLarge),
      send(Kind::kDelta, 100), send(Kind::kAudio, 100), send(Kind::kKey, tooLarge),
      send(Kind::kDelta, 100), send(Kind::kKey, 100)};
  EXPECT_THAT(results, ElementsAre(kTaken, kTaken, kDropped, kDropped, kDropped, kDropped, kDropped,
                                   kTaken));

  const std::vector<ChannelInputRow> rows = receiver.GetInputCounters();
  ASSERT_EQ(rows.size(), 1u);
  // All eight frames count as input: six of 100 bytes and two oversized ones. Dropped are both
  // oversized frames and the small frames 3, 4 and 6.
  EXPECT_EQ(rows[0].bytes, 600 + 2 * tooLarge);
  EXPECT_EQ(rows[0].droppedBytes, 300 + 2 * tooLarge);
  // Reading the counters resets them, so a second reading starts from zero.
  EXPECT_EQ(receiver.GetInputCounters()[0].bytes, 0u);

  ASSERT_EQ(ShapeOf(Finish()), (Shape{{2}}));
  EXPECT_THAT(FrameNumbers(reports.FileNotices()[0].path), ElementsAre(0, 1, 7));
}

TEST_F(ChannelInputTest, FrameThatNoDatCouldHoldIsDropped) {
  parameters.MaxBitrate = 100;
  // The pools are built after the new bit rate is set, so that they go by it.
  BuildPools();
  const auto input = Open(kCodecH264);
  FrameSource camera(kCodecH264, kNoon);
  ASSERT_TRUE(camera.SendVideo(*input, 1));
  // Smaller than a whole storage file by 2048 bytes, yet too large to share one with the file's
  // own structures.
  camera.frameSize = kStorageFileSize - 2048;
  EXPECT_EQ(camera.Send(*input, Kind::kDelta), kDropped);
  EXPECT_EQ(ShapeOf(Finish()), (Shape{{1}}));
  EXPECT_THAT(reports.LogText(), HasSubstr("unfinished packet"));
}

TEST_F(ChannelInputTest, FrameIsRolledBackWhenMemoryRunsOutInTheMiddleOfIt) {
  const auto input = Open(kCodecH264);
  FrameSource camera(kCodecH264, kNoon);
  ASSERT_TRUE(camera.SendVideo(*input, 3));
  camera.frameSize = kMiB;
  // Three requests succeed before one is refused, so part of the frame has been stored by then and
  // must be taken back without harming frames 0 to 2 of the same I-block.
  platform.RefuseMemory(/*skip=*/3, /*times=*/1);
  EXPECT_EQ(camera.Send(*input, Kind::kDelta), kDropped);
  memory.Compact(0);
  camera.frameSize = 100;
  // A key frame, because the rest of an I-block is dropped after a lost frame. It has number 4 and
  // opens the second I-block.
  EXPECT_EQ(camera.Send(*input, Kind::kKey), kTaken);

  ASSERT_EQ(ShapeOf(Finish()), (Shape{{2}}));
  EXPECT_THAT(FrameNumbers(reports.FileNotices()[0].path), ElementsAre(0, 1, 2, 4));
}

// However many frames a shortage costs, the host hears of it once as an error, and again only after
// the channel has recorded a whole I-block a minute after its last drop. A frame too large for an
// I-block is no shortage.
TEST_F(ChannelInputTest, FramesDroppedForWantOfMemoryAreAnErrorOncePerShortage) {
  SizedFeed feed = OpenSizedFeed();
  const auto send = [&](Kind kind, uint32_t size) { return feed.Send(kind, size); };
  const auto shortage = [&](std::initializer_list<Kind> kinds) {
    return SendShortOfMemory(feed, kinds);
  };
  constexpr uint32_t kSmall = 100;
  EXPECT_EQ(send(Kind::kKey, static_cast<uint32_t>(parameters.MaxIBlockSize)), kDropped);
  EXPECT_EQ(reports.CountReports(NotifyKind::kError), 0u);

  // Frames 1 to 3 are lost, two key frames among them, and still make a single error.
  EXPECT_EQ(shortage({Kind::kKey, Kind::kDelta, Kind::kKey}), 1u);
  EXPECT_EQ(send(Kind::kKey, kSmall), kTaken);
  EXPECT_EQ(shortage({Kind::kDelta, Kind::kKey}), 1u);  // it cut that I-block short
  platform.Advance(kMinuteMs);
  EXPECT_EQ(send(Kind::kKey, kSmall), kTaken);
  EXPECT_EQ(send(Kind::kDelta, kSmall), kTaken);
  // Frame 9 completes the I-block of frames 7 and 8. That one was recorded after the minute had
  // passed, so it ends the shortage and the next drop is reported anew.
  EXPECT_EQ(send(Kind::kKey, kSmall), kTaken);
  EXPECT_EQ(shortage({Kind::kDelta}), 2u);

  // The I-block that was cut short found no memory for its section either.
  ASSERT_EQ(ShapeOf(Finish()), (Shape{{2}}));
  EXPECT_THAT(FrameNumbers(reports.FileNotices()[0].path), ElementsAre(7, 8, 9));
}

// A budget that is short for hours must not report every few I-blocks.
TEST_F(ChannelInputTest, AShortageLastsUntilAMinutePassesWithoutADrop) {
  SizedFeed feed = OpenSizedFeed();
  const auto send = [&](Kind kind, uint32_t size) { return feed.Send(kind, size); };
  const auto dropOne = [&] { SendShortOfMemory(feed, {Kind::kDelta}); };
  constexpr uint32_t kSmall = 100;
  ASSERT_EQ(send(Kind::kKey, kSmall), kTaken);
  for (int episode = 0; episode < 5; ++episode) {
    dropOne();
    ASSERT_EQ(send(Kind::kKey, kSmall), kTaken);
    ASSERT_EQ(send(Kind::kKey, kSmall), kTaken);  // a whole I-block, within the minute
    // Only half a minute lies between one drop and the next, so the whole I-block recorded in each
    // round does not end the shortage.
    platform.Advance(kMinuteMs / 2);
  }
  EXPECT_EQ(reports.CountReports(NotifyKind::kError), 1u);

  // With the half minute from the last round, 90 seconds have passed since the last drop. The key
  // frame that follows completes an I-block, and so the next drop counts as a new shortage.
  platform.Advance(kMinuteMs);
  ASSERT_EQ(send(Kind::kKey, kSmall), kTaken);
  dropOne();
  EXPECT_EQ(reports.CountReports(NotifyKind::kError), 2u);
}

TEST_F(ChannelInputTest, NoDatIsTakenForAnIBlockThatLeftNoMemoryForItsSection) {
  const auto input = Open(kCodecH264);
  FrameSource camera(kCodecH264, kNoon);
  camera.framesPerKey = 10;
  // Frames 0 to 9 make one I-block, which stays open until the key frame of the next one arrives.
  ASSERT_TRUE(camera.SendVideo(*input, 10));
  // Refuses just one request, the one for the section that is due when frame 10 completes the
  // first I-block. That I-block is lost, and no file may have been made for it.
  platform.RefuseMemory(/*skip=*/0, /*times=*/1);
  ASSERT_TRUE(camera.SendVideo(*input, 10));
  EXPECT_THAT(SeqsOnDisk(".d"), testing::IsEmpty());
  EXPECT_EQ(reports.CountReports(NotifyKind::kWarning), 1u);

  ASSERT_EQ(ShapeOf(Finish()), (Shape{{1}}));
  EXPECT_EQ(FrameNumbers(reports.FileNotices()[0].path), Numbers(10, 20));
}

TEST_F(ChannelInputTest, RecordingResumesWithoutAGapInNumbersWhenDatsCanBeMadeAgain) {
  const auto input = Open(kCodecTest);
  FrameSource camera(kCodecTest, kNoon);
  // No file can be opened from here on, so no dat can be made until the faults are cleared.
  platform.Inject(
      {.call = FileCall::kOpen, .error = SystemError::kOutOfResources, .times = Fault::kForever});
  ASSERT_TRUE(camera.SendVideo(*input, 25));
  EXPECT_FALSE(camera.SendVideo(*input, 25));  // no dat for the first I-block, nor for this one
  EXPECT_THAT(reports.Reports(), testing::Contains(Report{NotifyKind::kReport, 3, 1414}));
  platform.ClearFaults();
  ASSERT_TRUE(camera.SendVideo(*input, 25));

  EXPECT_EQ(ShapeOf(Finish()), (Shape{{1}}));
  // The I-blocks lost in between used up no section number, so the first section recorded is
  // number 0.
  EXPECT_THAT(Each(sinks.Sections(), &SectionInfo::sectionNumber), ElementsAre(0));
}

}  // namespace
}  // namespace fv::test
