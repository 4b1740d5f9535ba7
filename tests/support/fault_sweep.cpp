#include "support/fault_sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include "format/dat_records.h"
#include "format/file_name.h"
#include "foundation/text.h"
#include "foundation/time.h"
#include "framevault/file_verifier.h"
#include "library/framevault_imp.h"
#include "support/disk_image.h"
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
// Sections of these cross the boundaries of the write buffer, which gathers the pieces.
constexpr uint32_t kLargeFrameBytes = 12 * 1024;
constexpr size_t kMaxIBlockBytes = 64 * 1024;
// A dat of the wrong size, which repair deletes.
constexpr uint64_t kWrongDatSize = 1024 * 1024;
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

std::optional<uint64_t> DatSeqOf(const std::string& path) {
  const auto dat = ParseDatPath(path);
  return dat ? std::optional(dat->seq) : std::nullopt;
}

std::map<uint64_t, std::string> DatPathsIn(const std::string& root) {
  std::map<uint64_t, std::string> paths;
  for (const std::string& name : FileNames(root, ".d")) {
    const std::string path = root + "/" + name;
    if (const auto seq = DatSeqOf(path)) paths.emplace(*seq, path);
  }
  return paths;
}

// Whether the dat at `path` holds a section that a check finds sound.
bool HoldsASoundSection(const std::string& path) {
  IFileVerifier* const verifier = CreateFileVerifier();
  int32_t sections = 0;
  const std::u16string name = ToUtf16(path);
  const bool checked = verifier->Verify(name.c_str(), 1, &sections, nullptr, nullptr, nullptr) == 1;
  DestroyFileVerifier(verifier);
  return checked && sections > 0;
}

// Plays all that is listed, whatever fails. False unless every call delivered. `unreadable` gets
// the dats of listed I-blocks that gave no bytes.
bool PlayAll(IFramevault& library, Holdings& played, std::set<uint64_t>& unreadable) {
  CZaQuery* const query = library.OpenQuery(&kChannel, kSourceMain);
  const _ZATIME end = CameraAt(/*day=*/9, 0).start;
  OverviewRecord sections[32];
  uint32_t count = 0;
  bool delivered = library.BrowseItems(query, &kFootageStart, &end, 0, nullptr, nullptr, sections,
                                       std::size(sections), nullptr, &count) == 1;
  for (const OverviewRecord& section : std::span(sections, count)) {
    for (uint32_t index = 0; index < section.iblockCount; ++index) {
      static thread_local uint8_t data[kMaxIBlockBytes];
      _ZATIME start;
      uint32_t offsetMs = 0;
      uint32_t size = 0;
      delivered &= library.ReadFrameAt(query, 1, section.datId, section.sectionIndex, index, &start,
                                       &offsetMs, nullptr, data, sizeof(data), &size, nullptr) &&
                   size > 0;
      const HostCode host;
      if (size == 0) {
        unreadable.insert(section.datId);
        continue;
      }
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

bool PlayAll(IFramevault& library, Holdings& played) {
  std::set<uint64_t> unreadable;
  return PlayAll(library, played, unreadable);
}

// One dat of one day and five of the next, the last of which was never closed.
class CrashedVolume {
 public:
  static constexpr size_t kRecordedDats = 6;

  CrashedVolume() {
    Recorder recorder;
    RequireSetUp(recorder.Start(), "the volume to crash does not start: " + recorder.LogText());
    RecordClip(recorder.Library(), kChannel, kIBlocksPerClip, CameraAt(0, 0));
    for (int minute = 0; minute < 5; ++minute) {
      RecordClip(recorder.Library(), kChannel, kIBlocksPerClip, CameraAt(1, minute));
    }
    RequireSetUp(recorder->StopService() && recorder.Start() &&
                     PlayAll(recorder.Library(), holdings) && recorder->StopService(),
                 "the volume to crash does not play: " + recorder.LogText());

    m_image = DiskImage(recorder.Root());
    for (const auto& [seq, path] : DatPathsIn(recorder.Root())) dats.insert(seq);
    RequireSetUp(dats.size() == kRecordedDats && m_image.files.size() > kRecordedDats,
                 "the volume to crash lacks files: " + recorder.LogText());
    const std::string newest = FileNames(recorder.Root(), ".d").back();
    FileEnds& unclosed = m_image.files.at(newest);
    std::fill_n(unclosed.first.begin(), sizeof(DatHeader), '\0');
    std::ranges::fill(unclosed.last, '\0');

    ZaFileInfo wrongSize = *ParseDatPath(recorder.Root() + "/" + newest);
    wrongSize.seq += 1;
    wrongSize.clock = ZaTimeAddSpan64(wrongSize.clock, kMsPerMinute);
    m_wrongSizeDat = *ZaBuildFileName(wrongSize);
  }

  // The volume has room for one more file beside its reserve, and a dat of the wrong size.
  void CopyTo(const std::string& root, FakePlatform& platform) const {
    m_image.CopyTo(root);
    MakeSparseFile(root + "/" + m_wrongSizeDat, kWrongDatSize);
    platform.SetVolumeSize(root, (m_image.files.size() + 2) * kStorageFileSize);
  }

  bool HasFile(const std::string& name) const { return m_image.HasFile(name); }

  Holdings holdings;
  std::set<uint64_t> dats;  // each of them sound, or closed soundly by a repair

 private:
  DiskImage m_image;
  std::string m_wrongSizeDat;
};

class Life {
 public:
  Life(const CrashedVolume& volume, const Failures& failures)
      : m_volume(volume),
        m_failures(failures),
        m_root(m_recorder.Root()),
        m_queryable(volume.holdings) {
    volume.CopyTo(m_root, m_platform);
    m_platform.Observe([this](FileCall call, const std::string& path) { Witness(call, path); });
  }
  Life(const Life&) = delete;
  ~Life() { m_platform.Observe(nullptr); }

  // Whether anything failed.
  bool Live(int skip) {
    m_failures.arm(m_platform, m_root, skip);
    if (Start()) {
      Record(CameraAt(/*day=*/1, /*minute=*/10));
      CameraOptions nextDay = CameraAt(/*day=*/2, /*minute=*/30);
      nextDay.preRecording = true;
      nextDay.frameBytes = kLargeFrameBytes;
      // The clock is then set back, so that the next clip asks for a dat while the live frames
      // behind its buffer wait.
      Record(nextDay, {CameraAt(/*day=*/2, 0).start});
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
    return HasFired();
  }

  // The restart without failures, and what it must give back.
  void CheckAftermath() {
    CheckNothingIsHeld();
    ASSERT_TRUE(m_recorder.Start()) << m_recorder.GetLastError().text;
    ASSERT_TRUE(m_recorder.AwaitRepair());
    Holdings found;
    std::set<uint64_t> unreadable;
    PlayAll(m_recorder.Library(), found, unreadable);
    CheckGoneDats();
    CheckPromiseIsKept(found);
    // The index may still list a dat that was recycled while its day was out of the index.
    std::erase_if(unreadable, [&](uint64_t dat) { return m_excused.contains(dat); });
    EXPECT_THAT(unreadable, testing::IsEmpty()) << "dats whose listed I-blocks cannot be read";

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

  // Keeps what the library did to the location's dats. A dat is deleted only after this has kept
  // its bytes, so that the aftermath can judge whether they held anything.
  void Witness(FileCall call, const std::string& path) {
    if (!path.starts_with(m_root + "/")) return;
    const auto seq = DatSeqOf(path);
    if (!seq) return;
    std::lock_guard lock(m_mutex);
    if (call == FileCall::kOpen) m_openedDats.insert(*seq);
    if (call == FileCall::kRename || call == FileCall::kErase) m_recycledDats.insert(*seq);
    if (call == FileCall::kDelete && Exists(path)) {
      m_deletedDats.insert_or_assign(*seq, Deleted{fs::path(path).filename(), ReadEnds(path)});
    }
  }

  bool Start() {
    if (!Note(m_recorder.Start())) return false;
    EXPECT_TRUE(m_recorder.AwaitRepair());
    return true;
  }

  void Stop() { EXPECT_EQ(m_recorder->StopService(), 1); }

  // A clip, and one at each of `laterClips` on the same channel. A pre-recording channel buffers
  // the first half of each.
  void Record(const CameraOptions& options, std::initializer_list<_ZATIME> laterClips = {}) {
    Camera camera(m_recorder.Library(), kChannel, options);
    if (!Note(camera.Input() != nullptr)) return;
    RecordHalves(camera);
    for (const _ZATIME& start : laterClips) {
      Note(camera.Input()->SetPreRecording(1) == 1);
      camera.JumpTo(start);
      RecordHalves(camera);
    }
    const bool confirmed = Note(camera.Close());

    const HostCode host;
    m_taken.insert(m_taken.end(), camera.Recorded().begin(), camera.Recorded().end());
    if (confirmed) {
      m_confirmed.insert(m_confirmed.end(), camera.Recorded().begin(), camera.Recorded().end());
    }
    m_clips += 1 + laterClips.size();
    EXPECT_TRUE(
        WaitUntil([&] { return HasFired() || m_recorder.FileNotices().size() == m_clips; }));
  }

  void RecordHalves(Camera& camera) {
    constexpr int kHalf = kIBlocksPerClip / 2;
    Note(camera.Record(kHalf));
    Note(camera.Input()->SetPreRecording(0) == 1);
    Note(camera.Record(kHalf));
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
                                         Missing(played, RecycledDats()).empty());
    m_queryable.merge(played);
  }

  std::set<uint64_t> RecycledDats() {
    std::lock_guard lock(m_mutex);
    return m_recycledDats;
  }

  // The frames that a query returned once and `found` lacks, but for those of `excused` dats.
  Holdings Missing(const Holdings& found, const std::set<uint64_t>& excused) const {
    Holdings missing;
    for (const auto& [timeMs, dat] : m_queryable) {
      if (!excused.contains(dat) && !found.contains(timeMs)) missing.emplace(timeMs, dat);
    }
    return missing;
  }

  void CheckNothingIsHeld() {
    FramevaultContext& context = FramevaultImp::Of(m_recorder.Library()).Context();
    const FvMemoryFigures memory = context.memory.Measure();
    EXPECT_EQ(memory.used, 0);
    EXPECT_EQ(context.pools.budget.Used(), static_cast<uint64_t>(memory.allocated));
    EXPECT_EQ(context.pools.filePool.Used(), 0U);
    EXPECT_EQ(CountDescriptorsIn(m_root), 0U);
  }

  // The storage files that the volume did not hold. Each may have cost a recycled dat.
  size_t CountNewFiles() const {
    return std::ranges::count_if(FileNames(m_root), [&](const std::string& name) {
      return !m_volume.HasFile(name) && fs::file_size(m_root + "/" + name) == kStorageFileSize;
    });
  }

  // Recycling erases or renames a dat, and only for a file that it makes in its place; when the
  // oldest cannot be had it may take the next. Any other dat may be deleted only for its bytes, and
  // stays queryable while it holds a sound section.
  void CheckGoneDats() {
    m_platform.Observe(nullptr);  // what follows reads the dats itself
    std::lock_guard lock(m_mutex);
    const std::map<uint64_t, std::string> present = DatPathsIn(m_root);
    std::set<uint64_t> recycled;
    for (const uint64_t dat : m_recycledDats) {
      const auto path = present.find(dat);
      if (path == present.end() || !HoldsASoundSection(path->second)) recycled.insert(dat);
    }
    EXPECT_LE(recycled.size(), CountNewFiles()) << "dats were recycled for no new file";

    std::set<uint64_t> known = m_openedDats;
    known.insert(m_volume.dats.begin(), m_volume.dats.end());
    for (const uint64_t dat : known) {
      if (present.contains(dat) || recycled.contains(dat)) continue;
      EXPECT_FALSE(m_volume.dats.contains(dat)) << "the sound dat " << dat << " was deleted";
      const auto kept = m_deletedDats.find(dat);
      if (kept == m_deletedDats.end()) continue;              // it was never made
      const std::string copy = m_copies / kept->second.name;  // a dat's name says what it holds
      WriteEnds(copy, kept->second.ends);
      EXPECT_FALSE(HoldsASoundSection(copy))
          << "the dat " << dat << " was deleted with sound sections";
    }
    m_excused = std::move(recycled);
  }

  void CheckPromiseIsKept(const Holdings& found) {
    EXPECT_THAT(Missing(found, m_excused), testing::IsEmpty()) << "frames that a query returned";
    const HostCode host;
    Footage lost;
    std::ranges::copy_if(m_confirmed, std::back_inserter(lost),
                         [&](const Frame& frame) { return !found.contains(frame.timeMs); });
    EXPECT_THAT(lost, testing::IsEmpty()) << "frames of a channel whose close returned 1";
    EXPECT_TRUE(m_wasTold || !m_playedTooLittle) << "a query left out frames unannounced";
  }

  const CrashedVolume& m_volume;
  const Failures& m_failures;
  std::mutex m_mutex;
  std::set<uint64_t> m_openedDats;
  std::set<uint64_t> m_recycledDats;  // erased or renamed, as only recycling does
  struct Deleted {
    std::string name;
    FileEnds ends;  // just before
  };
  std::map<uint64_t, Deleted> m_deletedDats;
  std::set<uint64_t> m_excused;
  FakePlatform m_platform;
  Recorder m_recorder;
  const std::string m_root;
  const TempFolder m_copies;

  Holdings m_queryable;
  Footage m_taken;
  Footage m_confirmed;  // by a close that returned 1
  size_t m_clips = 0;
  bool m_restarted = false;
  bool m_playedTooLittle = false;
  bool m_wasTold = false;  // of a failure, by a result or a report
};

// The results so far that the test has recorded, failures among them.
int CountTestParts() {
  return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

}  // namespace

void SweepFailures(const Failures& failures, int first, int stride) {
#ifdef __SANITIZE_THREAD__
  // Shadowing each 48 MiB image makes a life many times slower; the other builds take every step.
  constexpr int kThinning = 9;
  first *= kThinning;
  stride *= kThinning;
#endif
  // Set, it lives every step although one has failed: to see them all, or to time a full sweep.
  const bool keepsGoing =
      std::getenv("FV_SWEEP_KEEP_GOING") != nullptr;  // NOLINT(concurrency-mt-unsafe)
  const CrashedVolume volume;
  const size_t threads = CountThreads();
  int failedLives = 0;
  for (bool fired = true; fired && (keepsGoing || !testing::Test::HasFailure());
       failedLives += fired) {
    const int skip = first + failedLives * stride;
    SCOPED_TRACE(testing::Message() << "after " << skip << " steps");
    const int partsBefore = CountTestParts();
    {
      Life life(volume, failures);
      fired = life.Live(skip);
      // Else anything could go missing in the other lives.
      EXPECT_TRUE(fired || !life.WasTold());
      life.CheckAftermath();
      if (CountTestParts() > partsBefore) std::cout << life.Describe() << "\n";
    }
    EXPECT_TRUE(WaitUntil([&] { return CountThreads() <= threads; }));
  }
  EXPECT_GT(failedLives, 0);
  std::cout << failedLives << " lives with failures\n";
}

size_t CountThreads() { return std::ranges::distance(fs::directory_iterator("/proc/self/task")); }

}  // namespace fv::test
