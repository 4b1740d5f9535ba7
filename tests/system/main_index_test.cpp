// The main index while the library records, recycles and fails around it.

#include <gmock/gmock.h>

#include "foundation/time.h"
#include "support/fake_platform.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/stored_files.h"
#include "support/wait.h"

namespace fv::test {
namespace {

using testing::Contains;
using testing::Field;
using testing::Not;
using testing::SizeIs;

constexpr ChannelKey kChannel = Channel(0);

_ZATIME DaysLater(int days) { return kFootageStart + days * kMsPerDay; }

Footage operator+(Footage footage, const Footage& more) {
  footage.insert(footage.end(), more.begin(), more.end());
  return footage;
}

class MainIndexTest : public testing::Test {
 protected:
  IFramevault& Library() { return m_recorder.Library(); }

  // One dat of two sections. It is closed on return, and so may be recycled.
  Footage RecordDat(const _ZATIME& start) {
    const size_t finished = m_recorder.FileNotices().size();
    const Footage clip = RecordClip(Library(), kChannel, 10, {.start = start});
    EXPECT_TRUE(WaitUntil([&] { return m_recorder.FileNotices().size() > finished; }));
    return clip;
  }

  std::vector<ZaFileInfo> Files(std::string_view suffix) {
    return StoredFiles(m_recorder, kChannel, suffix);
  }

  void ExpectPlayback(const Footage& footage, const ChannelKey& channel = kChannel) {
    Player player(Library(), channel);
    EXPECT_TRUE(WaitUntil([&] {
      const std::vector<OverviewRecord> sections = player.Sections();
      return !sections.empty() &&
             ZaTimeToUNIXEpoch(sections.front().startClock) == footage.front().timeMs &&
             player.IndexedFrames() == footage.size();
    }));
    EXPECT_EQ(player.PlayForward(), footage);
    EXPECT_EQ(player.PlayBackward(), footage);
  }

  // Lets the tick count run until the index's upkeep has had the effect.
  template <class Condition>
  bool PassTimeUntil(Condition condition) {
    return WaitUntil([&] {
      m_platform.Advance(10 * kMsPerSecond);
      return condition();
    });
  }

  FakePlatform m_platform;
  Recorder m_recorder{2};
};

TEST_F(MainIndexTest, ThreeDaysOnTwoLocationsPlayInBothDirectionsWithAndWithoutTheItemCache) {
  // Arrays of 48 items, for some 250 sections a channel.
  m_recorder.host.Set("MinDurationInSection", 15 * kMsPerMinute);
  m_recorder.host.Set("CacheItemCountPerChunk", 3);
  m_recorder.host.Set("RecycleCtrlFlags", 1);
  m_recorder.AddChannel(Channel(1));
  ASSERT_TRUE(m_recorder.Start());
  const CameraOptions slow{.frameStepMs = kMsPerMinute};
  const Footage clips[] = {RecordClip(Library(), Channel(0), 720, slow),
                           RecordClip(Library(), Channel(1), 720, slow)};
  for (const int location : {0, 1}) {
    EXPECT_THAT(Files(".i"), Contains(Field(&ZaFileInfo::locationID, location)).Times(3));
  }

  for (const int device : {0, 1}) ExpectPlayback(clips[device], Channel(device));
  for (const int32_t cacheMb : {0, 1}) {
    m_recorder.Reload();
    m_recorder.host.Set("CacheHostelSize", cacheMb);
    ASSERT_TRUE(m_recorder.Start());
    for (const int device : {0, 1}) ExpectPlayback(clips[device], Channel(device));
  }
  EXPECT_EQ(m_recorder.CountReports(NotifyKind::kReport), 0u);
}

TEST_F(MainIndexTest, TheIndexFollowsASizeLimitAndADatBeingReadStaysUntilItsQueryCloses) {
  m_recorder.host.Set("MinSizeLimit_MB", 96);
  m_recorder.channels[0].sizeLimitMb = 2 * 48;
  ASSERT_TRUE(m_recorder.Start());
  const Footage first = RecordDat(DaysLater(0));
  const ZaFileInfo firstDat = Files(".d").at(0);
  std::optional<Player> reader(std::in_place, Library(), kChannel);
  ASSERT_TRUE(reader->AwaitFrames(first.size()));
  EXPECT_EQ(reader->PlayForward(), first);

  RecordDat(DaysLater(1));
  const Footage third = RecordDat(DaysLater(2));
  ExpectPlayback(third + RecordDat(DaysLater(3)));
  EXPECT_THAT(Files(".i"), SizeIs(2));
  EXPECT_THAT(Files(".d"), testing::AllOf(SizeIs(3), Contains(firstDat)));

  const size_t spares = FileNames(m_recorder.Root(firstDat.locationID), ".t").size();
  reader.reset();
  EXPECT_THAT(Files(".d"), Not(Contains(firstDat)));
  EXPECT_THAT(FileNames(m_recorder.Root(firstDat.locationID), ".t"), SizeIs(spares + 1));
}

TEST_F(MainIndexTest, DatsExpireOnceTheClockWorksAndTheirIdxFilesBecomeSpares) {
  m_recorder.locations.resize(1);
  m_recorder.channels[0].timeSpanLimitHours = 5 * 24;
  ASSERT_TRUE(m_recorder.Start());
  Footage old;
  for (const int day : {0, 1}) old = old + RecordDat(DaysLater(day));
  const Footage recent = RecordDat(DaysLater(2));
  m_platform.Advance(kMsPerMinute + 1);  // expiry is due, and the host's clock fails
  ExpectPlayback(old + recent);
  const size_t spares = FileNames(m_recorder.Root(), ".t").size();

  m_recorder.host.SetTime(DaysLater(7));
  EXPECT_TRUE(PassTimeUntil([&] { return Files(".i").size() == 1; }));
  ExpectPlayback(recent);
  EXPECT_THAT(FileNames(m_recorder.Root(), ".t"), SizeIs(spares + 4));

  m_recorder.host.SetTime(DaysLater(8));
  EXPECT_TRUE(PassTimeUntil([&] { return Files(".i").empty(); }));
  ExpectPlayback(RecordDat(DaysLater(8)));
}

TEST_F(MainIndexTest, AFailedIdxWriteCostsItsDatAndTheNextOneIsIndexed) {
  ASSERT_TRUE(m_recorder.Start());
  const Footage before = RecordDat(kFootageStart);
  ExpectPlayback(before);
  m_recorder.Reload();  // so that no header is waiting to be written
  ASSERT_TRUE(m_recorder.Start());

  m_platform.Inject({.call = FileCall::kWrite, .pathContains = ".i"});
  RecordDat(kFootageStart + kMsPerHour);
  ExpectPlayback(before + RecordDat(kFootageStart + 2 * kMsPerHour));

  uint32_t brokenSet = 0;
  uint64_t brokenSeq = UINT64_MAX;
  EXPECT_EQ(m_recorder->GetStatus(nullptr, nullptr, nullptr, nullptr, &brokenSet, &brokenSeq), 1);
  EXPECT_EQ(std::pair(brokenSet, brokenSeq), std::pair(1u, Files(".i").at(0).seq));
}

TEST_F(MainIndexTest, AFailedDatRequestCostsOneIBlock) {
  ASSERT_TRUE(m_recorder.Start());
  const Footage before = RecordDat(kFootageStart);
  ExpectPlayback(before);

  m_platform.Inject({.call = FileCall::kOpen, .pathContains = ".d"});
  Camera camera(Library(), kChannel, {.start = kFootageStart + kMsPerHour});
  EXPECT_TRUE(camera.Record(10));
  EXPECT_FALSE(camera.Close());  // the first I-block was taken and lost
  const Footage clip = camera.Recorded();
  EXPECT_EQ(m_platform.FaultsFired(), 1);
  ExpectPlayback(before + Footage(clip.begin() + CameraOptions().framesPerIBlock, clip.end()));
}

}  // namespace
}  // namespace fv::test
