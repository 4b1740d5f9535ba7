#include "support/fault_sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include "format/dat_records.h"
#include "format/file_name.h"
#include "foundation/time.h"
#include "library/framevault_imp.h"
#include "support/footage.h"
#include "support/host_code.h"
#include "support/recorder.h"
#include "support/wait.h"

namespace fv::test {
namespace {

namespace fs = std::filesystem;

constexpr ChannelKey kChannel = Channel(0);
constexpr int kIBlocksPerClip = 6;  // two sections
constexpr CameraOptions kCamera{.frameBytes = 101, .frameStepMs = 500, .framesPerIBlock = 2};
constexpr uint64_t kRecycledDats = 2;
// Nothing but zeros lies between these two ends of a file.
constexpr uint64_t kEndBytes = 32 * kKiB;
constexpr uint64_t kLastEndPos = kStorageFileSize - kEndBytes;

CameraOptions CameraAt(int day, int minute) {
  CameraOptions options = kCamera;
  options.start = ZaTimeAddSpan64(kFootageStart, day * kMsPerDay + minute * kMsPerMinute);
  return options;
}

size_t CountDescriptorsIn(const std::string& folder) {
  return std::ranges::count_if(fs::directory_iterator("/proc/self/fd"), [&](const auto& entry) {
    std::error_code closedMeanwhile;
    return fs::read_symlink(entry, closedMeanwhile).native().starts_with(folder);
  });
}

// The frames of a channel by their time, each with the dat that holds it.
using Holdings = std::map<int64_t, uint64_t>;

// Plays all that is listed, whatever fails. False unless every call delivered.
bool PlayAll(IFramevault& library, Holdings& played) {
  CZaQuery* const query = library.OpenQuery(&kChannel, kSourceMain);
  const _ZATIME end = CameraAt(/*day=*/9, 0).start;
  OverviewRecord sections[32];
  uint32_t count = 0;
  bool delivered = library.BrowseItems(query, &kFootageStart, &end, 0, nullptr, nullptr, sections,
                                       std::size(sections), nullptr, &count) == 1;
  for (const OverviewRecord& section : std::span(sections, count)) {
    for (uint32_t index = 0; index < section.iblockCount; ++index) {
      uint8_t data[kKiB];
      _ZATIME start;
      uint32_t offsetMs = 0;
      uint32_t size = 0;
      delivered &= library.ReadFrameAt(query, 1, section.datId, section.sectionIndex, index, &start,
                                       &offsetMs, nullptr, data, sizeof(data), &size, nullptr) &&
                   size > 0;
      if (size == 0) continue;

      const HostCode host;
      const Footage frames = ParseIBlock(kChannel, {data, size});
      EXPECT_EQ(frames.at(0).timeMs, ZaTimeToUNIXEpoch(section.startClock) + offsetMs);
      for (const Frame& frame : frames) {
        EXPECT_TRUE(frame.intact) << testing::PrintToString(frame);
        played[frame.timeMs] = section.datId;
      }
    }
  }
  EXPECT_TRUE(query == nullptr || library.CloseQuery(query) == 1);
  return delivered;
}

// One dat of one day and five of the next, the last of which was never closed.
class CrashedVolume {
 public:
  CrashedVolume() {
    Recorder recorder;
    FV_CHECK(recorder.Start());
    RecordClip(recorder.Library(), kChannel, kIBlocksPerClip, CameraAt(0, 0));
    for (int minute = 0; minute < 5; ++minute) {
      RecordClip(recorder.Library(), kChannel, kIBlocksPerClip, CameraAt(1, minute));
    }
    FV_CHECK(recorder->StopService() && recorder.Start() && PlayAll(recorder.Library(), holdings));
    FV_CHECK(recorder->StopService());

    for (const std::string& name : FileNames(recorder.Root())) {
      const std::string path = recorder.Root() + "/" + name;
      if (fs::file_size(path) != kStorageFileSize) continue;
      m_files[name] = {ReadFile(path, 0, kEndBytes), ReadFile(path, kLastEndPos)};
    }
    Ends& unclosed = m_files.at(FileNames(recorder.Root(), ".d").back());
    std::fill_n(unclosed.first.begin(), sizeof(DatHeader), '\0');
    std::ranges::fill(unclosed.last, '\0');
  }

  // The volume has no room for another file.
  void CopyTo(const std::string& root, FakePlatform& platform) const {
    for (const auto& [name, ends] : m_files) {
      const std::string path = root + "/" + name;
      MakeSparseFile(path, kStorageFileSize);
      PatchFile(path, 0, AsBytes(std::string_view(ends.first)));
      PatchFile(path, kLastEndPos, AsBytes(std::string_view(ends.last)));
    }
    platform.SetVolumeSize(root, (m_files.size() + 1) * kStorageFileSize);
  }

  Holdings holdings;

 private:
  struct Ends {
    std::string first;
    std::string last;
  };
  std::map<std::string, Ends> m_files;
};

class Life {
 public:
  Life(const CrashedVolume& volume, const Failures& failures)
      : m_failures(failures), m_root(m_recorder.Root()), m_queryable(volume.holdings) {
    volume.CopyTo(m_root, m_platform);
    m_platform.Observe([this](FileCall call, const std::string& path) {
      if (call != FileCall::kDelete) return;
      std::lock_guard lock(m_mutex);
      if (const auto dat = ParseDatPath(path)) m_deletedDats.insert(dat->seq);
    });
  }
  Life(const Life&) = delete;
  ~Life() { m_platform.Observe(nullptr); }

  // Whether anything failed.
  bool Live(int skip) {
    m_failures.arm(m_platform, m_root, skip);
    if (Start()) {
      Record(CameraAt(/*day=*/1, /*minute=*/10));
      CameraOptions nextDay = CameraAt(/*day=*/2, 0);
      nextDay.preRecording = true;
      Record(nextDay);
      Play();
    }
    Stop();
    if (Start()) Play();
    Stop();
    m_failures.disarm();
    m_platform.ClearFaults();
    for (const NotifyKind kind : {NotifyKind::kReport, NotifyKind::kWarning, NotifyKind::kError}) {
      m_wasTold |= m_recorder.CountReports(kind) > 0;
    }
    std::lock_guard lock(m_mutex);
    m_wasTold |= !m_deletedDats.empty();  // by the log
    return HasFired();
  }

  void CheckAftermath() {
    CheckNothingIsHeld();
    ASSERT_TRUE(m_recorder.Start()) << m_recorder.GetLastError().text;
    ASSERT_TRUE(m_recorder.AwaitRepair());
    Holdings found;
    PlayAll(m_recorder.Library(), found);
    CheckNothingIsLost(found);
    if (!m_wasTold) {
      EXPECT_FALSE(m_playedTooLittle);
      for (const Frame& frame : m_taken) EXPECT_TRUE(found.contains(frame.timeMs));
    }

    const Footage more = RecordClip(m_recorder.Library(), kChannel, 1, CameraAt(/*day=*/3, 0));
    EXPECT_TRUE(WaitUntil([&] {
      PlayAll(m_recorder.Library(), found);
      return more.empty() || found.contains(more.back().timeMs);
    }));
  }

  bool WasTold() const { return m_wasTold; }
  std::string Describe() {
    return m_recorder.LogText() + testing::PrintToString(FileNames(m_root));
  }

 private:
  bool HasFired() const { return m_platform.FaultsFired() > 0 || m_failures.fired(); }
  bool Note(bool succeeded) {
    m_wasTold |= !succeeded;
    return succeeded;
  }

  bool Start() {
    if (!Note(m_recorder.Start())) return false;
    EXPECT_TRUE(m_recorder.AwaitRepair());
    return true;
  }

  void Stop() { EXPECT_EQ(m_recorder->StopService(), 1); }

  void Record(const CameraOptions& options) {
    constexpr int kHalf = kIBlocksPerClip / 2;
    Camera camera(m_recorder.Library(), kChannel, options);
    if (!Note(camera.Input() != nullptr)) return;
    Note(camera.Record(kHalf));
    Note(camera.Input()->SetPreRecording(0) == 1);
    Note(camera.Record(kHalf));
    Note(camera.Close());

    const HostCode host;
    m_taken.insert(m_taken.end(), camera.Recorded().begin(), camera.Recorded().end());
    ++m_clips;
    EXPECT_TRUE(
        WaitUntil([&] { return HasFired() || m_recorder.FileNotices().size() == m_clips; }));
  }

  void Play() {
    // Until then the index may be behind, since a failure ends the waiting for the writer.
    const bool isComplete = m_restarted || !HasFired();
    m_restarted = true;
    Holdings played;
    EXPECT_TRUE(m_recorder.AwaitRepair());  // for its query, which lets the index catch up
    Note(PlayAll(m_recorder.Library(), played));

    const HostCode host;
    const auto wasPlayed = [&](const Frame& frame) { return played.contains(frame.timeMs); };
    m_playedTooLittle |= isComplete && !(std::ranges::all_of(m_taken, wasPlayed) &&
                                         Missing(played, kRecycledDats).empty());
    m_queryable.merge(played);
  }

  // The dats, other than the oldest, of which a frame was queryable once and is not now.
  std::set<uint64_t> Missing(const Holdings& found, uint64_t oldestCount) const {
    std::set<uint64_t> dats;
    for (const auto& [timeMs, dat] : m_queryable) {
      if (dat >= oldestCount && !found.contains(timeMs)) dats.insert(dat);
    }
    return dats;
  }

  void CheckNothingIsHeld() {
    FramevaultContext& context = FramevaultImp::Of(m_recorder.Library()).Context();
    const FvMemoryFigures memory = context.memory.Measure();
    EXPECT_EQ(memory.used, 0);
    EXPECT_EQ(context.pools.budget.Used(), static_cast<uint64_t>(memory.allocated));
    EXPECT_EQ(context.pools.filePool.Used(), 0U);
    EXPECT_EQ(CountDescriptorsIn(m_root), 0U);
  }

  // A recording that fails half-way goes on in another dat, for which one more is recycled.
  void CheckNothingIsLost(const Holdings& found) {
    std::set<uint64_t> missing = Missing(found, kRecycledDats + (m_clips > 0 ? 1 : 0));
    std::lock_guard lock(m_mutex);
    std::erase_if(m_deletedDats, [&](uint64_t dat) {
      return std::ranges::count(m_queryable, dat, &Holdings::value_type::second) == 0;
    });
    EXPECT_LE(m_deletedDats.size(), m_failures.mayCostADat ? 1U : 0U);
    for (const uint64_t dat : m_deletedDats) missing.erase(dat);
    EXPECT_THAT(missing, testing::IsEmpty());
  }

  const Failures& m_failures;
  std::mutex m_mutex;
  std::set<uint64_t> m_deletedDats;
  FakePlatform m_platform;
  Recorder m_recorder;
  const std::string m_root;

  Holdings m_queryable;
  Footage m_taken;
  size_t m_clips = 0;
  bool m_restarted = false;
  bool m_playedTooLittle = false;
  bool m_wasTold = false;  // of a failure, by a result or a report
};

}  // namespace

void SweepFailures(const Failures& failures, int first, int stride) {
#ifdef __SANITIZE_THREAD__
  // Shadowing each 48 MiB image makes a life many times slower; the other builds take every step.
  constexpr int kThinning = 9;
  first *= kThinning;
  stride *= kThinning;
#endif
  const CrashedVolume volume;
  const size_t threads = CountThreads();
  int failedLives = 0;
  for (bool fired = true; fired && !testing::Test::HasFailure(); failedLives += fired) {
    const int skip = first + failedLives * stride;
    SCOPED_TRACE(testing::Message() << "after " << skip << " steps");
    {
      Life life(volume, failures);
      fired = life.Live(skip);
      // Else anything could go missing in the other lives.
      EXPECT_TRUE(fired || !life.WasTold());
      life.CheckAftermath();
      if (testing::Test::HasFailure()) std::cout << life.Describe() << "\n";
    }
    EXPECT_TRUE(WaitUntil([&] { return CountThreads() <= threads; }));
  }
  EXPECT_GT(failedLives, 0);
  std::cout << failedLives << " lives with failures\n";
}

size_t CountThreads() { return std::ranges::distance(fs::directory_iterator("/proc/self/task")); }

}  // namespace fv::test
