// Hundreds of cameras record as fast as the library takes their frames, on a volume that holds a
// few files a channel and with a short memory budget, so that dats are recycled all through the run
// while the index follows. After a clean restart every channel plays what it was last given, with
// nothing missing after its oldest frame that is left, unless its close said otherwise.
//
// By default 16 cameras record for 10 s, which is enough to recycle and small enough for every
// build. FV_MANY_CAMERAS (16) names the number of cameras, FV_MANY_CAMERAS_SECONDS (10),
// FV_MANY_CAMERAS_THREADS (8) and FV_MANY_CAMERAS_MEMORY (a MiB a camera, at least 64) set the
// rest, and FV_MANY_CAMERAS_INDEX_DELAY_US slows each file call of the index; FV_MANY_CAMERAS_LOG
// names a file for the log of the run and the restart. It needs 160 MiB of disk a camera.

#include <gmock/gmock.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/time.h"
#include "support/fake_platform.h"
#include "support/footage.h"
#include "support/recorder.h"

namespace fv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Each channel's clock crosses a midnight early on, so that each needs a new idx file while its
// dats are recycled.
constexpr _ZATIME kBeforeMidnight{2024, 5, 17, 23, 59, 0, 0};
constexpr uint32_t kFrameBytes = 20'000;
constexpr uint32_t kFrameStepMs = 40;
constexpr int kFramesPerIBlock = 25;
// Four files for every channel, a quarter of them short: an idx file, a reserved spare, the dat
// being written and, for three channels of four, the one before it.
constexpr uint64_t kQuarterFilesPerChannel = 13;
constexpr int kDefaultCameras = 16;
constexpr int kDefaultSeconds = 10;
constexpr int kDefaultThreads = 8;

int Setting(const char* name, int fallback) {
  const char* text = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return text == nullptr ? fallback : std::atoi(text);
}

struct Feed {
  ChannelKey key;
  IChannelInput* input = nullptr;
  int64_t nextMs = 0;
  int frame = 0;
  Footage taken;
  bool closed = false;
};

void Offer(Feed& feed) {
  const Frame frame{feed.nextMs, kFrameBytes, feed.frame % kFramesPerIBlock == 0};
  const auto payload = FramePayload(feed.key, frame.timeMs, frame.size);
  const FV_Frame offered{.data = payload.data(),
                         .size = static_cast<uint32_t>(payload.size()),
                         .time = ZaTimeFromUNIXEpoch(frame.timeMs),
                         .isKeyFrame = frame.isKeyFrame};
  const FV_WriteResult result = feed.input->WriteFrame(&offered);
  if (result == FV_WriteResult::kBusy) return;  // the same frame, at the next pass
  if (result == FV_WriteResult::kTaken) feed.taken.push_back(frame);
  ++feed.frame;
  feed.nextMs += kFrameStepMs;
}

// Nothing after the oldest frame played is missing, and nothing played was not taken.
testing::AssertionResult IsNewestTaken(const Footage& taken, const Footage& played) {
  if (played.empty()) return testing::AssertionFailure() << "nothing played";
  const auto first = std::ranges::find(taken, played.front());
  if (first == taken.end() ||
      !std::ranges::equal(first, taken.end(), played.begin(), played.end())) {
    return testing::AssertionFailure()
           << played.size() << " frames played, " << taken.end() - first << " expected";
  }
  return testing::AssertionSuccess();
}

TEST(ManyCamerasTest, EveryTakenFrameAfterTheOldestKeptIsPlayedAfterARestart) {
  const int cameras = Setting("FV_MANY_CAMERAS", kDefaultCameras);
  const int seconds = Setting("FV_MANY_CAMERAS_SECONDS", kDefaultSeconds);
  const int threadCount = Setting("FV_MANY_CAMERAS_THREADS", kDefaultThreads);
  ASSERT_GT(cameras, 0);
  ASSERT_GT(threadCount, 0);

  FakePlatform platform;
  Recorder recorder;
  recorder.host.Set("MaxChannelCount", cameras);
  recorder.host.Set("MaxMemoryUsed", Setting("FV_MANY_CAMERAS_MEMORY", std::max(64, cameras)));
  platform.SetVolumeSize(recorder.Root(),
                         uint64_t{GetFramevaultFileSize()} * cameras * kQuarterFilesPerChannel / 4);
  recorder.channels.clear();
  std::vector<Feed> feeds(cameras);
  for (int device = 0; device < cameras; ++device) {
    feeds[device].key = Channel(device);
    feeds[device].nextMs = ZaTimeToUNIXEpoch(kBeforeMidnight);
    recorder.AddChannel(feeds[device].key);
  }
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  // A slow disk under the index lets it fall behind the writers by many sections.
  if (const int delayUs = Setting("FV_MANY_CAMERAS_INDEX_DELAY_US", 0); delayUs > 0) {
    platform.Observe([delayUs](FileCall, const std::string&) {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      if (std::string_view(name) == "fv-index") {
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
      }
    });
  }
  for (Feed& feed : feeds) {
    feed.input =
        FV_OpenChannel(&recorder.Library(), &feed.key, FV_CodecTag("H264"), "camera", 3, 0, false);
    ASSERT_NE(feed.input, nullptr);
  }

  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  std::atomic<int> closedBadly = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([&, t] {
        while (Clock::now() < end) {
          for (size_t i = t; i < feeds.size(); i += threadCount) Offer(feeds[i]);
        }
        for (size_t i = t; i < feeds.size(); i += threadCount) {
          feeds[i].closed = FV_CloseChannel(std::exchange(feeds[i].input, nullptr)) == 1;
          if (!feeds[i].closed) ++closedBadly;
        }
      });
    }
  }
  platform.Observe({});
  const size_t errors = recorder.CountReports(NotifyKind::kError);

  recorder.Reload();
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  ASSERT_TRUE(recorder.AwaitRepair());
  int empty = 0;
  int broken = 0;
  size_t takenFrames = 0;
  for (const Feed& feed : feeds) {
    takenFrames += feed.taken.size();
    if (feed.taken.empty()) continue;
    const Footage played = Player(recorder.Library(), feed.key).PlayForward();
    if (played.empty()) ++empty;
    const testing::AssertionResult kept = IsNewestTaken(feed.taken, played);
    if (!kept) ++broken;
    EXPECT_TRUE(kept || !feed.closed) << "device " << feed.key.deviceId << ": " << kept.message();
  }
  if (const char* log = std::getenv("FV_MANY_CAMERAS_LOG")) {  // NOLINT(concurrency-mt-unsafe)
    std::ofstream(log) << recorder.LogText();
  }
  std::cout << cameras << " cameras, " << takenFrames << " frames taken, " << empty
            << " channels empty, " << broken << " with frames missing, " << closedBadly
            << " closed with 0, " << errors << " errors reported\n";
  EXPECT_EQ(empty, 0);
  EXPECT_TRUE(closedBadly == 0 || errors > 0) << "a close lost frames untold";
}

}  // namespace
}  // namespace fv::test
