#include <future>

#include "recording/write_path_fixture.h"

namespace fv::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

// Holds the reminder worker at its first read of a store file, before it asks for a dat.
class HeldStoreRead {
 public:
  explicit HeldStoreRead(FakePlatform& platform) : m_platform(platform) {
    platform.Observe([gate = m_gate](FileCall call, const std::string& path) {
      if (call != FileCall::kRead || !path.ends_with(".t") || gate->reached.exchange(true)) return;
      gate->open.wait(false);
    });
  }
  ~HeldStoreRead() {
    Release();
    m_platform.Observe(nullptr);
  }

  [[nodiscard]] bool AwaitReader() const {
    return WaitUntil([this] { return m_gate->reached.load(); });
  }
  void Release() {
    m_gate->open = true;
    m_gate->open.notify_all();
  }

 private:
  struct Gate {
    std::atomic<bool> open = false;
    std::atomic<bool> reached = false;
  };
  FakePlatform& m_platform;
  const std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

struct PreRecordTest : testing::Test, WritePath {
  std::vector<uint64_t> RecordedFrames() {
    std::vector<uint64_t> numbers;
    for (const FileNotice& notice : reports.FileNotices()) {
      for (const uint64_t number : FrameNumbers(notice.path)) numbers.push_back(number);
    }
    return numbers;
  }

  // A store that had not been given back could not be lent again: a new file would be made.
  void ExpectStoreIsSpareAgain() {
    const std::vector<uint64_t> spares = SeqsOnDisk(".t");
    auto lent = recycle.AllocateStoreFile(channel);
    ASSERT_TRUE(lent);
    EXPECT_THAT(spares, Contains(lent->info.seq));
  }

  // Pre-records 80 frames and switches that off, which hands them to the stuck disk.
  void HandOverToTheStuckDisk(ChannelInput& input, const StuckDisk& disk) {
    camera.frameSize = 5000;
    ASSERT_TRUE(camera.SendVideo(input, 80));
    EXPECT_EQ(input.SetPreRecording(0), 1);
    EXPECT_TRUE(disk.AwaitWriter());
  }

  FrameSource camera{kCodecH264, kNoon};
};

TEST_F(PreRecordTest, SwitchRecordsTheLastSecondsAndGoesOnWithoutAGap) {
  const auto input = Open(kCodecH264, /*preRecording=*/true);
  camera.frameSize = 5000;  // the ring wraps
  ASSERT_TRUE(camera.SendVideo(*input, 510));
  EXPECT_THAT(SeqsOnDisk(".d"), IsEmpty());
  EXPECT_EQ(input->SetPreRecording(0), 1);
  ASSERT_TRUE(camera.SendVideo(*input, 40));

  // Five I-blocks of 960 ms span only 4960 ms, so a sixth is kept.
  EXPECT_EQ(ShapeOf(Finish()), (Shape{{6, 2}}));
  EXPECT_EQ(RecordedFrames(), Numbers(350, 550));
  EXPECT_THAT(Each(sinks.Sections(), &SectionInfo::sectionNumber), ElementsAre(0, 1));
  EXPECT_THAT(reports.Reports(), IsEmpty());
}

TEST_F(PreRecordTest, SpilledIBlocksAreRecordedAndTheirStoresBecomeSparesAgain) {
  pools.statisticsEnabled = true;
  const auto input = Open(kCodecH264, /*preRecording=*/true);
  camera.frameSize = 16'000;  // two I-blocks to the ring
  ASSERT_TRUE(camera.SendVideo(*input, 250));
  camera.frameSize = 50'000;  // larger than the ring
  ASSERT_TRUE(camera.SendVideo(*input, 25));
  camera.frameSize = 16'000;
  ASSERT_TRUE(camera.SendVideo(*input, 30));
  EXPECT_EQ(input->SetPreRecording(0), 1);

  constexpr uint64_t kSmall = 25 * (16'000 + 32 + 16);
  constexpr uint64_t kLarge = 25 * (50'000 + 32 + 16);
  EXPECT_EQ(receiver.GetReminderCounters(), 10 * kSmall + kLarge);
  EXPECT_EQ(ShapeOf(Finish()), (Shape{{6, 1}}));
  EXPECT_EQ(receiver.GetReloadCounter(), 4 * kSmall + kLarge);
  EXPECT_EQ(RecordedFrames(), Numbers(150, 305));
  ExpectStoreIsSpareAgain();
}

TEST_F(PreRecordTest, BufferLargerThanAFileSpansStoresAndDats) {
  const auto input = Open(kCodecH264, /*preRecording=*/true);
  camera.framesPerKey = 1;
  camera.stepMs = 1000;
  camera.frameSize = 14 * kMiB;  // three to a file
  ASSERT_TRUE(camera.SendVideo(*input, 14));
  EXPECT_LE(SeqsOnDisk(".t").size(), 3u);  // trimmed stores are used again
  EXPECT_EQ(input->SetPreRecording(0), 1);

  EXPECT_EQ(ShapeOf(Finish()), (Shape{{3}, {3}, {1}}));
  EXPECT_EQ(RecordedFrames(), Numbers(7, 14));
}

TEST_F(PreRecordTest, ClosingDiscardsTheBufferButNotWhatWasBegunWhileRecording) {
  const auto input = Open(kCodecH264);
  camera.frameSize = 16'000;
  ASSERT_TRUE(camera.SendVideo(*input, 60));
  EXPECT_EQ(input->SetPreRecording(1), 1);
  EXPECT_TRUE(WaitUntil([&] { return sinks.Sections().size() == 1; }));
  ASSERT_TRUE(camera.SendVideo(*input, 200));
  EXPECT_TRUE(WaitUntil([&] { return sinks.Sections().size() == 2; }));
  EXPECT_TRUE(input->Close());

  EXPECT_EQ(ShapeOf(Finish()), (Shape{{2, 1}}));
  EXPECT_EQ(RecordedFrames(), Numbers(0, 75));
  ExpectStoreIsSpareAgain();
}

TEST_F(PreRecordTest, BufferIsEmptiedByAClockSetBackAndCutAtMidnight) {
  const auto input = Open(kCodecH264, /*preRecording=*/true);
  ASSERT_TRUE(camera.SendVideo(*input, 75));
  camera.time = {2021, 3, 3, 23, 59, 58, 0};
  ASSERT_TRUE(camera.SendVideo(*input, 100));
  EXPECT_EQ(input->SetPreRecording(0), 1);

  EXPECT_EQ(ShapeOf(Finish()), (Shape{{2}, {1, 1}}));
  EXPECT_EQ(RecordedFrames(), Numbers(75, 175));
}

TEST_F(PreRecordTest, SwitchReturnsWhileTheDiskIsStuckAndLiveFramesFollowTheBuffer) {
  const auto input = Open(kCodecH264, /*preRecording=*/true);
  camera.frameSize = 5000;
  ASSERT_TRUE(camera.SendVideo(*input, 80));
  std::future<int> switched;  // outlives the stuck disk, which a failed test releases
  StuckDisk disk(platform);
  switched = std::async(std::launch::async, [&] { return input->SetPreRecording(0); });
  EXPECT_TRUE(disk.AwaitWriter());
  ASSERT_EQ(switched.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(switched.get(), 1);
  EXPECT_TRUE(camera.SendVideo(*input, 70));
  disk.Release();

  EXPECT_EQ(ShapeOf(Finish()), (Shape{{3, 3}}));
  EXPECT_EQ(RecordedFrames(), Numbers(0, 150));
}

// Live I-blocks that fill the channel's pool while the buffer is written leave it busy only until
// the buffer is done.
TEST_F(PreRecordTest, ChannelWhoseLiveIBlocksFillThePoolTakesFramesAgainOnceTheBufferIsWritten) {
  pools.statisticsEnabled = true;
  const auto input = Open(kCodecH264, /*preRecording=*/true);
  std::future<bool> sent;  // outlives the stuck disk, which a failed test releases
  StuckDisk disk(platform);
  HandOverToTheStuckDisk(*input, disk);
  sent = std::async(std::launch::async, [&] { return camera.SendVideo(*input, 150); });
  // The four I-blocks of its pool wait behind the buffer, and the key frame of the fifth finds
  // none: 95 live frames are taken.
  uint64_t takenBytes = 0;
  EXPECT_TRUE(WaitUntil([&] {
    for (const ChannelInputRow& row : receiver.GetInputCounters()) takenBytes += row.bytes;
    return takenBytes == (80 + 95) * uint64_t{camera.frameSize};
  }));
  disk.Release();
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(sent.get());

  EXPECT_TRUE(input->Close());
  Finish();
  EXPECT_EQ(RecordedFrames(), Numbers(0, 230));
}

// The worker waits for I-blocks that the stuck writer holds, so neither a second switch nor the
// close can go on with the channel's sections: each gives up after the writer's stall limit of
// 10 s, as the close does for its own sections.
TEST_F(PreRecordTest, SwitchAndCloseGiveUpOnABufferThatTheStuckDiskHoldsUp) {
  parameters.NumIBlockReminder = 1;
  const auto input = Open(kCodecH264, /*preRecording=*/true);
  camera.frameSize = 5000;
  ASSERT_TRUE(camera.SendVideo(*input, 80));
  std::future<int> switched;  // both outlive the stuck disk, which a failed test releases
  std::future<bool> closed;
  StuckDisk disk(platform);
  ASSERT_EQ(input->SetPreRecording(0), 1);
  EXPECT_TRUE(disk.AwaitWriter());
  ASSERT_EQ(input->SetPreRecording(1), 1);
  switched = std::async(std::launch::async, [&] { return input->SetPreRecording(0); });
  ASSERT_EQ(switched.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(switched.get(), 0);
  closed = std::async(std::launch::async, [&] { return input->Close(); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(closed.get());
  disk.Release();
  Finish();
}

// The close gives up after the writer's stall limit of 10 s; the frames that it was handed, and
// those taken while the buffer was written, still follow the buffer once the disk answers.
TEST_F(PreRecordTest, CloseGivesUpOnAStuckDiskWhileTheBufferIsWrittenAndLosesNothing) {
  const auto input = Open(kCodecH264, /*preRecording=*/true);
  std::future<bool> closed;  // outlives the stuck disk, which a failed test releases
  StuckDisk disk(platform);
  HandOverToTheStuckDisk(*input, disk);
  EXPECT_TRUE(camera.SendVideo(*input, 70));
  closed = std::async(std::launch::async, [&] { return input->Close(); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(closed.get());
  EXPECT_FALSE(input->Close());
  disk.Release();

  EXPECT_EQ(ShapeOf(Finish()), (Shape{{3, 3}}));
  EXPECT_EQ(RecordedFrames(), Numbers(0, 150));
}

// Switching off again waits for the first buffer to be written, but not for a disk that does not
// answer: the channel then goes on pre-recording, and a later switch records both buffers in order.
TEST_F(PreRecordTest, SecondSwitchFailsOnAStuckDiskAndKeepsTheNewBuffer) {
  const auto input = Open(kCodecH264, /*preRecording=*/true);
  std::future<int> switched;  // outlives the stuck disk, which a failed test releases
  StuckDisk disk(platform);
  HandOverToTheStuckDisk(*input, disk);
  EXPECT_EQ(input->SetPreRecording(1), 1);
  EXPECT_TRUE(camera.SendVideo(*input, 50));
  switched = std::async(std::launch::async, [&] { return input->SetPreRecording(0); });
  ASSERT_EQ(switched.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(switched.get(), 0);
  disk.Release();
  EXPECT_EQ(input->SetPreRecording(0), 1);

  EXPECT_TRUE(input->Close());
  Finish();
  EXPECT_EQ(RecordedFrames(), Numbers(0, 130));
}

TEST_F(PreRecordTest, FailedSpillCostsOnlyTheIBlockThatNeededTheRoom) {
  const auto input = Open(kCodecH264, /*preRecording=*/true);
  camera.frameSize = 16'000;
  ASSERT_TRUE(camera.SendVideo(*input, 100));  // one I-block is spilled
  platform.Inject({.call = FileCall::kWrite, .pathContains = ".t", .skip = 2});
  ASSERT_TRUE(camera.SendVideo(*input, 50));
  EXPECT_THAT(reports.Reports(), Contains(Report{NotifyKind::kError, 13, 607}));
  EXPECT_EQ(input->SetPreRecording(0), 1);

  Finish();
  std::vector<uint64_t> expected = Numbers(0, 150);
  expected.erase(expected.begin() + 75, expected.begin() + 100);
  EXPECT_EQ(RecordedFrames(), expected);
}

// A channel that had no dat when it began to pre-record asks again with the buffer's first I-block,
// which is recorded first: a dat begun for a later one could not take the buffer, and the second
// dat would cost the oldest recording on a full volume.
TEST_F(PreRecordTest, DatAskedForAgainAfterAFailureIsTheOneThatTheBufferGoesTo) {
  platform.SetVolumeSize(Root(), 4 * kStorageFileSize + kStorageFileSize / 2);
  {
    const auto input = Open(kCodecH264);
    ASSERT_TRUE(camera.SendVideo(*input, 50));
    ASSERT_TRUE(input->Close());
  }
  const auto input = Open(kCodecH264);
  platform.Inject({.call = FileCall::kOpen, .pathContains = ".d", .times = Fault::kForever});
  EXPECT_FALSE(camera.SendVideo(*input, 50));
  EXPECT_EQ(input->SetPreRecording(1), 1);
  platform.ClearFaults();
  camera.frameSize = 16'000;  // an I-block is spilled to a store
  ASSERT_TRUE(camera.SendVideo(*input, 110));
  {
    HeldStoreRead held(platform);
    EXPECT_EQ(input->SetPreRecording(0), 1);
    ASSERT_TRUE(held.AwaitReader());
    ASSERT_TRUE(camera.SendVideo(*input, 40));  // with a key frame, which waits behind the buffer
  }
  ASSERT_TRUE(camera.SendVideo(*input, 40));
  EXPECT_FALSE(input->Close());  // the frames of its first I-block were taken, and lost

  Finish();
  std::vector<uint64_t> expected = Numbers(0, 50);
  std::ranges::copy(Numbers(100, 290), std::back_inserter(expected));
  EXPECT_EQ(RecordedFrames(), expected);
  EXPECT_EQ(SeqsOnDisk(".d").size(), 2u);
}

TEST(PreRecordFailureTest, UnreadableStoreFailsThatSwitchOnly) {
  const struct {
    FileCall call;
    Report expected;
  } cases[] = {{FileCall::kOpen, {NotifyKind::kError, 42, 394}},
               {FileCall::kRead, {NotifyKind::kError, 2, 428}}};
  for (const auto& test : cases) {
    WritePath path;
    const auto input = path.Open(kCodecH264, /*preRecording=*/true);
    FrameSource camera(kCodecH264, kNoon);
    camera.frameSize = 16'000;
    ASSERT_TRUE(camera.SendVideo(*input, 100));
    path.platform.Inject({.call = test.call, .pathContains = ".t"});
    EXPECT_EQ(input->SetPreRecording(0), 1);  // the buffer is handed over before it is read
    EXPECT_TRUE(
        WaitUntil([&] { return std::ranges::count(path.reports.Reports(), test.expected); }));

    EXPECT_EQ(input->SetPreRecording(1), 1);
    ASSERT_TRUE(camera.SendVideo(*input, 100));
    EXPECT_EQ(input->SetPreRecording(0), 1);
    EXPECT_FALSE(input->Close());
    ASSERT_EQ(ShapeOf(path.Finish()), (Shape{{1, 3, 1}}));
    EXPECT_EQ(FrameNumbers(path.reports.FileNotices()[0].path), Numbers(75, 200));
  }
}

}  // namespace
}  // namespace fv::test
