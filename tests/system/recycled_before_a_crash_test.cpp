// A crash comes moments after recycling took a channel's oldest dat, before the index had written
// the cut header of the idx file that listed it. The next start finds that file still listing a dat
// that the rules took: that is no loss to tell of, and nothing to rebuild.

#include <gmock/gmock.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/file_name.h"
#include "foundation/time.h"
#include "storage/listing/idx_lag.h"
#include "support/disk_image.h"
#include "support/fake_platform.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/stored_files.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace fv::test {
namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

constexpr _ZATIME kNextDay{2024, 5, 18, 10, 0, 0, 0};

// One channel on a volume of six files: two idx files, the reserved spare and three dats.
class RecycledBeforeACrashTest : public testing::Test {
 protected:
  void SetUp() override {
    CrowdVolume(recorder, platform, {channel}, 6);
    ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  }

  // Each clip is indexed before the next asks for a dat, so that the next day's idx file has
  // taken its room by then. The fourth clip then takes the first clip's dat.
  void RecordThreeClips() {
    for (const CameraOptions& options : {StartingAt(0), StartingAt(10), StartingAt(0, kNextDay)}) {
      const Footage clip = RecordClip(recorder.Library(), channel, 2, options);
      recorded.insert(recorded.end(), clip.begin(), clip.end());
      ASSERT_TRUE(Player(recorder.Library(), channel).AwaitFrames(recorded.size()));
    }
  }
  Footage RecordTheFourthClip() {
    return RecordClip(recorder.Library(), channel, 2, StartingAt(10, kNextDay));
  }

  FakePlatform platform;
  Recorder recorder;
  const ChannelKey channel = Channel(1);
  Footage recorded;
};

TEST_F(RecycledBeforeACrashTest, AnOlderDaysIdxFileThatStillListsTheRecycledDatIsNoLoss) {
  RecordThreeClips();
  const Footage fourth = RecordTheFourthClip();
  recorded.insert(recorded.end(), fourth.begin(), fourth.end());
  const Footage kept(recorded.begin() + static_cast<std::ptrdiff_t>(recorded.size() / 4),
                     recorded.end());
  ASSERT_EQ(StoredFiles(recorder, channel, ".d").size(), 3U);  // the first clip's dat was taken
  ASSERT_TRUE(Player(recorder.Library(), channel).AwaitFrames(kept.size()));
  // The files as a crash now would leave them: the first day's header still lists that dat.
  const DiskImage crashed(recorder.Root());

  recorder.Reload();
  crashed.CopyTo(recorder.Root());
  const size_t errorsBefore = recorder.CountReports(NotifyKind::kError);
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  ASSERT_TRUE(recorder.AwaitRepair());
  EXPECT_EQ(Player(recorder.Library(), channel).PlayForward(), kept);
  EXPECT_EQ(recorder.CountReports(NotifyKind::kError), errorsBefore);
  EXPECT_THAT(recorder.LogText(), testing::Not(testing::HasSubstr("lost dat")));

  // Nor does the start after it rebuild a day.
  const size_t repaired = Count(recorder.LogText(), "repaired idx:");
  recorder.Reload();
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  ASSERT_TRUE(recorder.AwaitRepair());
  EXPECT_EQ(recorder.CountReports(NotifyKind::kError), errorsBefore);
  EXPECT_EQ(Player(recorder.Library(), channel).PlayForward(), kept);
  EXPECT_EQ(Count(recorder.LogText(), "repaired idx:"), repaired);
}

// Whether every idx file of the channel has been flushed since its last item, and its header is
// clean on disk.
bool IdxFilesAreFlushed(const Recorder& recorder, const ChannelKey& channel) {
  const std::vector<ZaFileInfo> idxFiles = StoredFiles(recorder, channel, ".i");
  const std::vector<ZaFileInfo> dats = StoredFiles(recorder, channel, ".d");
  for (const ZaFileInfo& idx : idxFiles) {
    const std::string path = recorder.Root() + "/" + ZaBuildFileName(idx).value();
    if (ReadFile(path, 0, 1) != std::string(1, '\0')) return false;
  }
  return !idxFiles.empty() && !dats.empty() &&
         !IdxLagsBehind(recorder.Root(), idxFiles.back(), dats.back());
}

// A channel that begins a clip after a quiet spell asks for a dat, and recycling takes the oldest:
// under a spare's name, erased, then under the new dat's name. A crash between the two renames
// leaves every dat closed and every idx header clean and up to date, the spare erased: nothing on
// the disk tells the dat from one that was removed by hand, so the start must not call it lost.
TEST_F(RecycledBeforeACrashTest, ACrashBetweenTheRenamesOfAReuseAfterAQuietSpellIsNoLoss) {
  RecordThreeClips();
  const std::vector<ZaFileInfo> dats = StoredFiles(recorder, channel, ".d");
  ASSERT_EQ(dats.size(), 3U);
  platform.Advance(21'000);
  ASSERT_TRUE(WaitUntil([&] { return IdxFilesAreFlushed(recorder, channel); }));

  std::mutex mutex;
  bool datRenamed = false;
  std::optional<DiskImage> crashed;  // the files as a crash at the second rename leaves them
  platform.Observe([&](FileCall call, const std::string& path) {
    std::lock_guard lock(mutex);
    if (call != FileCall::kRename || crashed) return;
    if (path.ends_with(".d")) datRenamed = true;
    if (datRenamed && path.ends_with(".t")) crashed.emplace(recorder.Root());
  });
  RecordTheFourthClip();
  platform.Observe(nullptr);
  const DiskImage image = [&] {
    std::lock_guard lock(mutex);
    return crashed.value_or(DiskImage());
  }();
  ASSERT_FALSE(image.files.empty());
  ASSERT_FALSE(image.HasFile(ZaBuildFileName(dats[0]).value()));

  recorder.Reload();
  for (const std::string& name : FileNames(recorder.Root())) {
    fs::remove(recorder.Root() + "/" + name);
  }
  image.CopyTo(recorder.Root());
  const size_t errorsBefore = recorder.CountReports(NotifyKind::kError);
  const size_t logBefore = recorder.LogText().size();
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  ASSERT_TRUE(recorder.AwaitRepair());
  const std::string log = recorder.LogText().substr(logBefore);
  // The case is only worth its name while the start finds nothing that a crash leaves.
  for (const char* sign : {"repair is required", "lagging idx", "ghost dat", "broken"}) {
    EXPECT_THAT(log, testing::Not(testing::HasSubstr(sign)));
  }
  const Footage kept(recorded.begin() + static_cast<std::ptrdiff_t>(recorded.size() / 3),
                     recorded.end());
  EXPECT_EQ(Player(recorder.Library(), channel).PlayForward(), kept);
  EXPECT_EQ(recorder.CountReports(NotifyKind::kError), errorsBefore);
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("lost dat")));
}

}  // namespace
}  // namespace fv::test
