// Many channels record short clips side by side on a volume that holds few files, so that the
// index follows the recycling by a moment and every new idx file must come from a recycled dat.
// After a clean restart each channel still plays what it recorded, but for its oldest clips.

#include <gmock/gmock.h>

#include <algorithm>
#include <barrier>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <pthread.h>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/time.h"
#include "support/fake_platform.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/wait.h"

namespace fv::test {
namespace {

const int kChannels = std::getenv("CH") ? std::atoi(std::getenv("CH")) : 16;
const int kRounds = std::getenv("RO") ? std::atoi(std::getenv("RO")) : 12;
constexpr int kIBlocksPerClip = 2;
constexpr uint32_t kFrameStepMs = 200;
// Room for a reserved spare, an idx file and two dats a channel: the last round's clips are never
// the oldest, so only whole clips from the front may go.
const uint64_t kVolumeFiles = (std::getenv("VF") ? std::atoi(std::getenv("VF")) : 4) * kChannels + (std::getenv("VX") ? std::atoi(std::getenv("VX")) : 0);

struct Feed {
  ChannelKey key;
  std::vector<Footage> clips;
};

// Whether `played` is what the newest clips hold, at least the newest one.
testing::AssertionResult IsNewestClips(const std::vector<Footage>& clips, const Footage& played) {
  Footage expected;
  for (auto clip = clips.rbegin(); clip != clips.rend() && expected.size() < played.size();
       ++clip) {
    expected.insert(expected.begin(), clip->begin(), clip->end());
  }
  if (!played.empty() && played.size() >= clips.back().size() && played == expected) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << played.size() << " frames played of "
                                     << clips.size() * clips.back().size() << " recorded";
}

TEST(CrowdedVolumeTest, EveryChannelKeepsItsNewestClipsThroughRecycling) {
  FakePlatform platform;
  Recorder recorder;
  recorder.host.Set("MaxChannelCount", kChannels);
  platform.SetVolumeSize(recorder.Root(), kVolumeFiles * GetFramevaultFileSize());
  recorder.channels.clear();
  std::vector<Feed> channels(kChannels);
  for (int device = 0; device < kChannels; ++device) {
    channels[device].key = Channel(device);
    recorder.AddChannel(channels[device].key);
  }
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  // A slow disk under the index, which then follows the recording by more than a moment.
  platform.Observe([](FileCall, const std::string&) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::string_view(name) == "fv-index") std::this_thread::sleep_for(std::chrono::microseconds(std::getenv("DL") ? std::atoi(std::getenv("DL")) : 3000));
  });

  // Each round's clips are newer than every clip of the rounds before.
  std::barrier roundEnd(kChannels);
  std::vector<std::jthread> threads;
  for (Feed& channel : channels) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        const int64_t startMs =
            ZaTimeToUNIXEpoch(kFootageStart) + int64_t{round} * kIBlocksPerClip * kMsPerSecond;
        channel.clips.push_back(RecordClip(recorder.Library(), channel.key, kIBlocksPerClip,
                                           {.start = ZaTimeFromUNIXEpoch(startMs),
                                            .frameStepMs = kFrameStepMs}));
        if (!std::getenv("NOBAR")) roundEnd.arrive_and_wait();
      }
    });
  }
  threads.clear();

  platform.Observe({});
  recorder.Reload();
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  ASSERT_TRUE(recorder.AwaitRepair());
  { const std::string log = recorder.LogText(); size_t n=0; for (size_t p=0;(p=log.find("recycled",p))!=std::string::npos;++p) ++n; std::printf("DBG recycled %zu\n", n); if (std::getenv("LOGF")) { FILE* f = std::fopen(std::getenv("LOGF"), "w"); std::fputs(log.c_str(), f); std::fclose(f);}  }
  for (const Feed& channel : channels) {
    ASSERT_EQ(channel.clips.size(), static_cast<size_t>(kRounds));
    Player player(recorder.Library(), channel.key);
    EXPECT_TRUE(IsNewestClips(channel.clips, player.PlayForward())) << "device " << channel.key.deviceId;
  }
}

// The index takes in a dat's sections some time after the dat was written. While it is held back,
// a channel records a clip, begins a second and loses the first to recycling; when the index then
// finds no room for the second clip's idx file, it must not make it of that very clip.
TEST(CrowdedVolumeTest, AnIdxFileIsNotMadeOfTheClipThatItIsToIndex) {
  FakePlatform platform;
  Recorder recorder;
  const ChannelKey gate = Channel(1);
  const ChannelKey channel = Channel(2);
  recorder.channels.clear();
  recorder.AddChannel(gate);
  recorder.AddChannel(channel);
  // Four files: the gate channel's idx file and dat, the channel's reserved spare and first dat.
  platform.SetVolumeSize(recorder.Root(), 4 * uint64_t{GetFramevaultFileSize()} + 3 * kMiB);
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;

  // The index stops at its first write, which is the header of the gate channel's idx file.
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
  bool open = false;
  platform.Observe([&](FileCall call, const std::string&) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (call != FileCall::kWrite || std::string_view(name) != "fv-index") return;
    std::unique_lock lock(mutex);
    held = true;
    released.wait(lock, [&] { return open; });
  });
  Camera gateCamera(recorder.Library(), gate);
  ASSERT_TRUE(gateCamera.Record(6));  // one section is written, and the dat stays open
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return held;
  }));

  const int64_t startMs = ZaTimeToUNIXEpoch(kFootageStart);
  RecordClip(recorder.Library(), channel, 2);
  // Its dat is made of the first clip's, the oldest that is not open.
  const Footage kept = RecordClip(recorder.Library(), channel, 2,
                                  {.start = ZaTimeFromUNIXEpoch(startMs + 10 * kMsPerSecond)});
  ASSERT_TRUE(gateCamera.Close());
  // The idx file that the first clip emptied stays on disk as it is, so the volume has no room.
  platform.Inject({.call = FileCall::kRename, .pathContains = ".i", .times = Fault::kForever});
  platform.Inject({.call = FileCall::kDelete, .pathContains = ".i", .times = Fault::kForever});
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  released.notify_all();
  Player player(recorder.Library(), channel);
  EXPECT_TRUE(player.AwaitFrames(kept.size()));
  platform.Observe({});
  platform.ClearFaults();

  recorder.Reload();
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  ASSERT_TRUE(recorder.AwaitRepair());
  EXPECT_EQ(Player(recorder.Library(), channel).PlayForward(), kept);
}

}  // namespace
}  // namespace fv::test
