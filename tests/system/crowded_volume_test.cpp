// Channels record on a volume that holds few files, so that every file is recycled while the index
// takes in what was written some moments before. After a clean restart each channel plays what it
// recorded, but for the clips that were the oldest.

#include <gmock/gmock.h>

#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "format/file_info.h"
#include "format/file_name.h"
#include "foundation/text.h"
#include "foundation/time.h"
#include "support/fake_platform.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/stored_files.h"
#include "support/wait.h"

namespace fv::test {
namespace {

constexpr int kChannels = 16;
constexpr int kRounds = 12;
constexpr int kIBlocksPerClip = 2;
// Room for a reserved spare, an idx file and two dats a channel: the last round's clips are never
// the oldest, so only whole clips from the front may go.
constexpr uint64_t kVolumeFiles = 4 * kChannels;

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

// A volume of its own for each test, on which the library records.
class CrowdedVolumeTest : public testing::Test {
 protected:
  // Records `channels` on a volume of `files` storage files, and starts.
  void Crowd(std::initializer_list<ChannelKey> channels, uint64_t files) {
    CrowdVolume(recorder, platform, channels, files);
    ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  }

  FakePlatform platform;
  Recorder recorder;
};

TEST_F(CrowdedVolumeTest, EveryChannelKeepsItsNewestClipsThroughRecycling) {
  recorder.host.Set("MaxChannelCount", kChannels);
  platform.SetVolumeSize(recorder.Root(), kVolumeFiles * GetFramevaultFileSize());
  recorder.channels.clear();
  std::vector<Feed> channels(kChannels);
  for (int device = 0; device < kChannels; ++device) {
    channels[device].key = Channel(device);
    recorder.AddChannel(channels[device].key);
  }
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;

  // Each round's clips are newer than every clip of the rounds before.
  std::barrier roundEnd(kChannels);
  std::vector<std::jthread> threads;
  for (Feed& channel : channels) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        const int64_t startMs =
            ZaTimeToUNIXEpoch(kFootageStart) + int64_t{round} * kIBlocksPerClip * kMsPerSecond;
        channel.clips.push_back(RecordClip(recorder.Library(), channel.key, kIBlocksPerClip,
                                           {.start = ZaTimeFromUNIXEpoch(startMs)}));
        roundEnd.arrive_and_wait();
      }
    });
  }
  // Reads what recycling has just released, before the index forgets it: no loss to tell of.
  std::atomic<bool> recording = true;
  std::jthread reader([&] {
    while (recording) {
      for (const Feed& channel : channels) {
        Player(recorder.Library(), channel.key).PlayForward();
      }
    }
  });
  threads.clear();
  recording = false;
  reader.join();

  recorder.Reload();
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  ASSERT_TRUE(recorder.AwaitRepair());
  for (const Feed& channel : channels) {
    ASSERT_EQ(channel.clips.size(), static_cast<size_t>(kRounds));
    Player player(recorder.Library(), channel.key);
    EXPECT_TRUE(IsNewestClips(channel.clips, player.PlayForward()))
        << "device " << channel.key.deviceId;
  }
  const std::string log = recorder.LogText();
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("lost dat")));
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("foreign dat")));
}

// Holds the index thread at a file call until opened, at the latest when it goes out of scope.
class IndexGate {
 public:
  ~IndexGate() { Open(); }

  void StopIfIndexing() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::string_view(name) != "fv-index") return;
    std::unique_lock lock(m_mutex);
    m_held = true;
    m_opened.wait(lock, [&] { return m_open; });
  }
  bool IsHeld() {
    std::lock_guard lock(m_mutex);
    return m_held;
  }
  void Open() {
    {
      std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_opened.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_opened;
  bool m_held = false;
  bool m_open = false;
};

// While the index is held back, a channel records a clip, and the next clip's dat is made of the
// first. The index then gives back the idx file that the first clip emptied and finds no room for
// the second clip's. It may make it neither of that very clip nor of the other channel's only dat:
// the day waits, and the next start indexes the clip.
TEST_F(CrowdedVolumeTest, AnIdxFileIsNotMadeOfTheClipThatItIsToIndex) {
  const ChannelKey gate = Channel(1);
  const ChannelKey channel = Channel(2);
  // Four files: the gate channel's idx file and dat, the channel's reserved spare and first dat.
  Crowd({gate, channel}, 4);

  // The index stops at its first write, which is the header of the gate channel's idx file.
  IndexGate index;
  std::atomic<int> datsClosed = 0;
  platform.Observe([&](FileCall call, const std::string& path) {
    if (call == FileCall::kClose && path.ends_with(".d")) ++datsClosed;
    if (call == FileCall::kWrite) index.StopIfIndexing();
  });
  Camera gateCamera(recorder.Library(), gate);
  ASSERT_TRUE(gateCamera.Record(6));  // one section is written, and the dat stays open
  ASSERT_TRUE(WaitUntil([&] { return index.IsHeld(); }));

  const int64_t startMs = ZaTimeToUNIXEpoch(kFootageStart);
  RecordClip(recorder.Library(), channel, 2);
  ASSERT_TRUE(WaitUntil([&] { return datsClosed == 1; }));
  // Its dat is made of the first clip's, the oldest that is not open.
  const Footage kept = RecordClip(recorder.Library(), channel, 2,
                                  {.start = ZaTimeFromUNIXEpoch(startMs + 10 * kMsPerSecond)});
  ASSERT_TRUE(gateCamera.Close());
  // Other channels would take the spare that the emptied idx file becomes; here it stays as it is.
  platform.Inject({.call = FileCall::kRename, .pathContains = ".i", .times = Fault::kForever});
  platform.Inject({.call = FileCall::kDelete, .pathContains = ".i", .times = Fault::kForever});
  index.Open();
  EXPECT_TRUE(
      WaitUntil([&] { return recorder.LogText().find("request idx file") != std::string::npos; }));
  platform.Observe({});
  platform.ClearFaults();

  recorder.Reload();
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  ASSERT_TRUE(recorder.AwaitRepair());
  EXPECT_EQ(Player(recorder.Library(), channel).PlayForward(), kept);
}

// The host holds every dat of a full location, as an exporter of all of it would. A new clip then
// finds no dat that may go, and no held dat leaves the index: each stays listed and playable. Once
// they are let go, recycling takes the oldest again, and after a clean restart every frame that a
// close confirmed and the rules kept plays again.
TEST_F(CrowdedVolumeTest, HeldDatsStayListedAndPlayableAndTheRestartKeepsThem) {
  const ChannelKey first = Channel(1);
  const ChannelKey second = Channel(2);
  // An idx file, a reserved spare and two dats a channel.
  Crowd({first, second}, 8);
  std::vector<Footage> clips[2];
  for (int round = 0; round < 2; ++round) {
    for (int channel = 0; channel < 2; ++channel) {
      clips[channel].push_back(RecordClip(recorder.Library(), channel == 0 ? first : second, 2,
                                          StartingAt(10 * (2 * round + channel))));
    }
  }
  // The volume is full: what plays now is what the rules kept.
  Footage kept[2];
  for (int channel = 0; channel < 2; ++channel) {
    kept[channel] = Player(recorder.Library(), channel == 0 ? first : second).PlayForward();
    ASSERT_TRUE(IsNewestClips(clips[channel], kept[channel]));
  }
  std::vector<std::u16string> held;
  for (const ChannelKey& channel : {first, second}) {
    for (const ZaFileInfo& dat : StoredFiles(recorder, channel, ".d")) {
      held.push_back(ToUtf16(recorder.Root(dat.locationID) + "/" + ZaBuildFileName(dat).value()));
      ASSERT_EQ(recorder.Library().LockDatFile(held.back().c_str()), 1);
    }
  }

  Camera refused(recorder.Library(), first, StartingAt(40));
  static_cast<void>(refused.Record(2));
  static_cast<void>(refused.Close());
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_EQ(Player(recorder.Library(), channel == 0 ? first : second).PlayForward(),
              kept[channel]);
  }

  for (const std::u16string& path : held) {
    EXPECT_EQ(recorder.Library().UnlockDatFile(path.c_str()), 1);
  }
  Camera later(recorder.Library(), second, StartingAt(50));
  ASSERT_TRUE(later.Record(2));
  ASSERT_TRUE(later.Close());
  kept[1].insert(kept[1].end(), later.Recorded().begin(), later.Recorded().end());
  recorder.Reload();
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  ASSERT_TRUE(recorder.AwaitRepair());
  // Recycling took whole clips from the front only.
  const auto endsWith = [](const Footage& whole, const Footage& played) {
    return played.size() <= whole.size() &&
           std::equal(played.begin(), played.end(), whole.end() - played.size());
  };
  const Footage firstPlayed = Player(recorder.Library(), first).PlayForward();
  EXPECT_FALSE(firstPlayed.empty());
  EXPECT_TRUE(endsWith(kept[0], firstPlayed));
  const Footage secondPlayed = Player(recorder.Library(), second).PlayForward();
  EXPECT_GT(secondPlayed.size(), later.Recorded().size());
  EXPECT_TRUE(endsWith(kept[1], secondPlayed));
}

// A channel alone on its volume, whose oldest dat may not be renamed: it records nothing new while
// that lasts, and is told so once, however often its key frames ask. It records again once the
// file may be renamed, and the clip that it kept meanwhile stays.
TEST_F(CrowdedVolumeTest, ADatThatMayNotBeRenamedIsToldOnceAndTakenOnceItMayBe) {
  const ChannelKey channel = Channel(1);
  // The idx file, the reserved spare and two dats.
  Crowd({channel}, 4);
  RecordClip(recorder.Library(), channel, 2);
  const Footage kept = RecordClip(recorder.Library(), channel, 2, StartingAt(10));
  // Until the index has its file, the volume has room for one more.
  ASSERT_TRUE(Player(recorder.Library(), channel).AwaitFrames(2 * kept.size()));
  const std::vector<ZaFileInfo> dats = StoredFiles(recorder, channel, ".d");
  ASSERT_EQ(dats.size(), 2U);
  platform.Inject({.call = FileCall::kRename,
                   .pathContains = ZaBuildFileName(dats[0]).value(),
                   .error = SystemError::kAccessDenied,
                   .times = Fault::kForever});

  {
    Camera refused(recorder.Library(), channel, StartingAt(20));
    // The first I-block is taken before it finds no dat; each later one asks again.
    for (int iblock = 0; iblock < 10; ++iblock) refused.Record(1);
    EXPECT_LT(refused.Recorded().size(), size_t{10 * 5});
    EXPECT_FALSE(refused.Close());
  }
  EXPECT_LE(recorder.CountReports(NotifyKind::kError), 2U);
  EXPECT_EQ(StoredFiles(recorder, channel, ".d"), dats);

  platform.ClearFaults();
  const Footage later = RecordClip(recorder.Library(), channel, 2, StartingAt(40));
  recorder.Reload();
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  ASSERT_TRUE(recorder.AwaitRepair());
  Footage expected = kept;
  expected.insert(expected.end(), later.begin(), later.end());
  EXPECT_EQ(Player(recorder.Library(), channel).PlayForward(), expected);
}

}  // namespace
}  // namespace fv::test
