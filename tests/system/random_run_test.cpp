// Records, steps the clock, recycles, restarts and queries at random, and compares every answer
// with a list of sections. Which dats are left is read from the folders; all else is predicted.

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <set>

#include "foundation/time.h"
#include "index/query/reports.h"
#include "support/fake_platform.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/stored_files.h"
#include "support/wait.h"

namespace fv::test {
namespace {

// With sections this long an item array holds only 48, so queries must load from the files.
constexpr int32_t kSectionMs = 15 * kMsPerMinute;
constexpr int32_t kItemsPerChunk = 3;
constexpr uint32_t kFrameStepMs = 4 * kMsPerMinute;
constexpr int kFilesPerVolume = 22;
constexpr int kSizeLimitDats = 5;
constexpr int32_t kLimitHours = 30;
constexpr int kSteps = 150;

enum Device { kUnlimited, kSizeLimited, kTimeLimited, kDeviceCount };

struct Section {
  int64_t StartMs() const { return frames.front().timeMs; }
  // A section covers the time from its first frame to its last, and at least its first millisecond.
  int64_t EndMs() const { return std::max(frames.back().timeMs, StartMs() + 1); }

  Footage frames;
  uint64_t dat = 0;
  uint32_t index = 0;
};

// Dat, index in it, start and frame count.
using Row = std::tuple<uint64_t, uint32_t, int64_t, size_t>;
using Rows = std::vector<Row>;

Rows RowsOf(std::span<const Section> sections) {
  Rows rows;
  for (const Section& s : sections) rows.emplace_back(s.dat, s.index, s.StartMs(), s.frames.size());
  return rows;
}

Rows RowsOf(std::span<const OverviewRecord> records) {
  Rows rows;
  for (const OverviewRecord& r : records) {
    rows.emplace_back(r.datId, r.sectionIndex, ZaTimeToUNIXEpoch(r.startClock), r.frameCount);
  }
  return rows;
}

// What one channel has been given, cut into sections and dats.
class ChannelModel {
 public:
  // The sections that have ended and whose dats are left.
  const std::vector<Section>& Sections() const { return m_sections; }

  void Take(const Frame& frame) {
    if (frame.isKeyFrame && !m_open.empty() && !Continues(frame.timeMs)) EndSection();
    if (frame.isKeyFrame) m_lastKeyMs = frame.timeMs;
    m_open.push_back(frame);
  }

  void EndSection() {
    if (!m_open.empty()) m_unplaced.push_back({std::exchange(m_open, {})});
  }

  // A dat is named after its first section.
  void Follow(const std::vector<ZaFileInfo>& dats) {
    for (Section& section : m_unplaced) {
      const auto begun = std::ranges::find_if(dats, [&](const ZaFileInfo& dat) {
        return ZaTimeToUNIXEpoch(dat.clock) == section.StartMs();
      });
      if (begun != dats.end()) m_next = {.dat = begun->seq};
      m_sections.push_back({std::move(section.frames), m_next.dat, m_next.index++});
    }
    m_unplaced.clear();
    std::erase_if(m_sections, [&](const Section& section) {
      return std::ranges::find(dats, section.dat, &ZaFileInfo::seq) == dats.end();
    });
  }

  // From the first dat with a section from `fromMs` on to the last with one before `untilMs`.
  std::span<const Section> DatsWithin(int64_t fromMs, int64_t untilMs) const {
    auto first = m_sections.end();
    auto end = m_sections.begin();
    for (auto s = m_sections.begin(); s != m_sections.end(); ++s) {
      if (s->StartMs() >= fromMs) first = std::min(first, s - s->index);
      if (s->StartMs() < untilMs) end = s + 1;
    }
    return {std::min(first, end), end};
  }

  // Whether a section reaches into [fromMs, untilMs).
  bool Covers(int64_t fromMs, int64_t untilMs) const {
    return std::ranges::any_of(
        m_sections, [&](const Section& s) { return s.StartMs() < untilMs && s.EndMs() > fromMs; });
  }

  // Dats expire in their order, each with its last frame.
  size_t SectionsOutliving(int64_t horizonMs) const {
    const auto young = std::ranges::find_if(
        m_sections, [&](const Section& s) { return s.frames.back().timeMs >= horizonMs; });
    return young == m_sections.end() ? 0 : m_sections.end() - young + young->index;
  }

 private:
  bool Continues(int64_t keyMs) const {
    const int64_t startMs = m_open.front().timeMs;
    return keyMs >= m_lastKeyMs && keyMs - startMs < kSectionMs &&
           keyMs / kMsPerDay == startMs / kMsPerDay;
  }

  Footage m_open;
  int64_t m_lastKeyMs = 0;
  std::vector<Section> m_unplaced;
  Section m_next;
  std::vector<Section> m_sections;
};

class RandomRunTest : public testing::TestWithParam<uint32_t> {
 protected:
  struct Feed {
    ChannelKey channel;
    int64_t nextMs = ZaTimeToUNIXEpoch(kFootageStart);
    ChannelModel model;
    std::optional<Camera> camera;
    std::optional<Player> lister;  // lives from start to stop, and holds no dat
  };

  RandomRunTest() {
    m_recorder.AddChannel(Channel(kSizeLimited), kSizeLimitDats * 48);
    m_recorder.AddChannel(Channel(kTimeLimited), 0, kLimitHours);
    m_recorder.host.Set("MinSizeLimit_MB", 96);
    m_recorder.host.Set("MinDurationInSection", kSectionMs);
    m_recorder.host.Set("CacheItemCountPerChunk", kItemsPerChunk);
    for (const int location : {0, 1}) {
      m_platform.SetVolumeSize(m_recorder.Root(location),
                               uint64_t{kFilesPerVolume} * GetFramevaultFileSize());
    }
    for (int device = 0; device < kDeviceCount; ++device) m_feeds[device].channel = Channel(device);
  }

  int64_t Roll(int64_t sides) { return static_cast<int64_t>(m_random() % sides); }

  void Restart() {
    for (Feed& feed : m_feeds) CloseCamera(feed);
    m_recorder->StopService();
    for (Feed& feed : m_feeds) feed.lister.reset();
    if (Roll(2) == 0) m_recorder.Reload();

    m_recorder.host.Set("CacheHostelSize", static_cast<int32_t>(Roll(2)));
    m_recorder.host.Set("RecycleCtrlFlags", Roll(3) != 0);  // the locations in turn
    ASSERT_TRUE(m_recorder.Start()) << m_recorder.GetLastError().text;
    for (Feed& feed : m_feeds) feed.lister.emplace(m_recorder.Library(), feed.channel);
  }

  void Record(Feed& feed) {
    if (!feed.camera) {
      feed.camera.emplace(m_recorder.Library(), feed.channel,
                          CameraOptions{.frameStepMs = kFrameStepMs, .framesPerIBlock = 2});
    }
    const size_t before = feed.camera->Recorded().size();
    feed.camera->JumpTo(ZaTimeFromUNIXEpoch(feed.nextMs));
    ASSERT_TRUE(feed.camera->Record(1 + static_cast<int>(Roll(25))));
    for (const Frame& frame : std::span(feed.camera->Recorded()).subspan(before)) {
      feed.model.Take(frame);
      feed.nextMs = frame.timeMs + kFrameStepMs;
    }
  }

  void StepClock(Feed& feed) {
    // Back past the last key frame, which ends the dat, or forward past the section.
    const int64_t stepMs = kSectionMs + Roll(Roll(3) == 0 ? kMsPerDay : kMsPerHour);
    feed.nextMs += Roll(2) == 0 ? stepMs : -stepMs;
  }

  void CloseCamera(Feed& feed) {
    EXPECT_TRUE(!feed.camera || feed.camera->Close());
    feed.camera.reset();
    feed.model.EndSection();
  }

  // The host's clock works only here, so that nothing expires in the middle of a comparison.
  void Expire() {
    Feed& feed = m_feeds[kTimeLimited];
    CloseCamera(feed);
    ASSERT_NO_FATAL_FAILURE(Settle());
    const int64_t horizonMs = feed.nextMs - Roll(kLimitHours * kMsPerHour);
    const size_t kept = feed.model.SectionsOutliving(horizonMs);
    m_recorder.host.SetTime(ZaTimeFromUNIXEpoch(horizonMs + kLimitHours * kMsPerHour));
    EXPECT_TRUE(WaitUntil([&] {
      m_platform.Advance(10 * kMsPerSecond);
      feed.lister->Sections();  // wakes the index
      FollowDisk(feed);
      return feed.model.Sections().size() <= kept;
    }));
    m_recorder.host.SetTime(std::nullopt);
    EXPECT_EQ(feed.model.Sections().size(), kept);
  }

  void FollowDisk(Feed& feed) { feed.model.Follow(StoredFiles(m_recorder, feed.channel, ".d")); }

  // Indexing a section can itself cost a dat, of any channel: so the folders are read last.
  void Settle() {
    std::array<Rows, kDeviceCount> listed;
    std::array<Rows, kDeviceCount> expected;
    const bool settled = WaitUntil([&] {
      for (int i = 0; i < kDeviceCount; ++i) listed[i] = RowsOf(m_feeds[i].lister->Sections());
      for (int i = 0; i < kDeviceCount; ++i) {
        FollowDisk(m_feeds[i]);
        expected[i] = RowsOf(m_feeds[i].model.Sections());
      }
      return listed == expected;
    });
    for (int i = 0; !settled && i < kDeviceCount; ++i) ASSERT_EQ(listed[i], expected[i]) << i;
  }

  void ComparePlayback(const Feed& feed) {
    Footage expected;
    for (const Section& section : feed.model.Sections()) {
      expected.insert(expected.end(), section.frames.begin(), section.frames.end());
    }
    Player player(m_recorder.Library(), feed.channel);
    EXPECT_EQ(Roll(2) == 0 ? player.PlayForward() : player.PlayBackward(), expected);
  }

  void CompareDays(const Feed& feed) {
    const int32_t bias = 15 * static_cast<int32_t>(Roll(97) - 48);
    std::set<_ZATIME> expected;
    const auto dayOf = [&](int64_t ms) {
      return ZaTimeGetPureDate(ZaTimeFromUNIXEpoch(ms + bias * kMsPerMinute));
    };
    for (const Section& section : feed.model.Sections()) {
      for (_ZATIME day = dayOf(section.StartMs()); day <= dayOf(section.EndMs() - 1);
           day += kMsPerDay) {
        expected.insert(day);
      }
    }
    std::vector<_ZATIME> days(kSteps);
    uint32_t copied = 0;
    EXPECT_EQ(m_recorder->GetRecordDays(kSourceMain, 1, &feed.channel, 1, 0, nullptr, bias,
                                        days.data(), kSteps, nullptr, &copied),
              1);
    days.resize(copied);
    EXPECT_THAT(days, testing::ElementsAreArray(expected));
  }

  void CompareBrowse(Feed& feed) {
    const int64_t beginMs = feed.nextMs - Roll(2 * kMsPerDay);
    const int64_t endMs = beginMs + 1 + Roll(kMsPerDay / 2);
    const _ZATIME begin = ZaTimeFromUNIXEpoch(beginMs);
    const _ZATIME end = ZaTimeFromUNIXEpoch(endMs);
    const int64_t fromMs = beginMs - beginMs % kMsPerQuarter;
    const int64_t untilMs = endMs - endMs % kMsPerQuarter + kMsPerQuarter;
    const std::span<const Section> dats = feed.model.DatsWithin(fromMs, untilMs);

    int32_t hasRecord = -1;
    EXPECT_EQ(m_recorder->HasRecord(kSourceMain, 1, &feed.channel, 1, &begin, &end, &hasRecord, 1),
              1);
    EXPECT_EQ(hasRecord, feed.model.Covers(fromMs, untilMs));

    std::vector<OverviewRecord> found(feed.model.Sections().size() + 1);
    uint32_t written = 0;
    EXPECT_EQ(m_recorder->BrowseItems(feed.lister->Query(), &begin, &end, 0, nullptr, nullptr,
                                      found.data(), std::ssize(found), nullptr, &written),
              1);
    found.resize(written);
    const auto first =
        std::ranges::find_if(dats, [&](const Section& s) { return s.StartMs() >= beginMs; });
    EXPECT_EQ(RowsOf(found), RowsOf(std::span(first, dats.end())));
  }

  void TakeStep() {
    Feed& feed = Roll(2) == 0 ? m_feeds[kUnlimited] : m_feeds[Roll(kDeviceCount)];
    const int64_t roll = Roll(20);
    if (roll == 0) return Restart();
    if (roll == 1) return Expire();
    if (roll < 5) return CloseCamera(feed);
    if (roll < 10) StepClock(feed);
    Record(feed);
  }

  FakePlatform m_platform;
  Recorder m_recorder{2};
  std::array<Feed, kDeviceCount> m_feeds;
  std::mt19937_64 m_random{GetParam()};
};

TEST_P(RandomRunTest, EveryAnswerMatchesTheModel) {
  ASSERT_NO_FATAL_FAILURE(Restart());
  for (int step = 0; step < kSteps && !HasFailure(); ++step) {
    SCOPED_TRACE(step);
    TakeStep();
    if (!HasFailure()) Settle();
    if (HasFailure()) break;

    Feed& feed = m_feeds[Roll(kDeviceCount)];
    ComparePlayback(feed);
    CompareDays(feed);
    CompareBrowse(m_feeds[Roll(kTimeLimited)]);  // a time limit also hides what has expired
    EXPECT_LE(StoredFiles(m_recorder, Channel(kSizeLimited), ".d").size(), kSizeLimitDats);
  }
  // A lister that races recycling can step from a dat that has just left. Both its cursor and the
  // index then report the load.
  const size_t staleSteps = std::ranges::count_if(m_recorder.Reports(), [](const auto& report) {
    return report.kind == NotifyKind::kReport && report.sourceFileId == kCursorFileId;
  });
  EXPECT_EQ(m_recorder.CountReports(NotifyKind::kReport), 2 * staleSteps);
  EXPECT_EQ(m_recorder->GetStatus(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomRunTest, testing::Values(1, 2, 3));

}  // namespace
}  // namespace fv::test
