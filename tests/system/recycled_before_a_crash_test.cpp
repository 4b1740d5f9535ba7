// A crash comes moments after recycling took a channel's oldest dat, before the index had written
// the cut header of the idx file that listed it. The next start finds that file still listing a dat
// that the rules took: that is no loss to tell of, and nothing to rebuild.

#include <gmock/gmock.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/time.h"
#include "support/disk_image.h"
#include "support/fake_platform.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/stored_files.h"

namespace fv::test {
namespace {

size_t Count(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(RecycledBeforeACrashTest, AnOlderDaysIdxFileThatStillListsTheRecycledDatIsNoLoss) {
  FakePlatform platform;
  Recorder recorder;
  const ChannelKey channel = Channel(1);
  // Two idx files, the reserved spare and three dats.
  CrowdVolume(recorder, platform, {channel}, 6);
  ASSERT_TRUE(recorder.Start()) << recorder.GetLastError().text;
  constexpr _ZATIME kNextDay{2024, 5, 18, 10, 0, 0, 0};
  // Each clip is indexed before the next asks for a dat, so that the next day's idx file has
  // taken its room by then.
  Footage recorded;
  for (const CameraOptions& options :
       {StartingAt(0), StartingAt(10), StartingAt(0, kNextDay), StartingAt(10, kNextDay)}) {
    const Footage clip = RecordClip(recorder.Library(), channel, 2, options);
    recorded.insert(recorded.end(), clip.begin(), clip.end());
    if (recorded.size() <= 3 * clip.size()) {
      ASSERT_TRUE(Player(recorder.Library(), channel).AwaitFrames(recorded.size()));
    }
  }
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

}  // namespace
}  // namespace fv::test
