// A recording host is killed, and started again. FV_KILL_ROUNDS sets the number of kills and
// FV_KILL_SEED their instants.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "format/file_name.h"
#include "foundation/time.h"
#include "support/disk_image.h"
#include "support/fake_platform.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/stored_files.h"
#include "support/wait.h"
#include "verify/file_verifier.h"

namespace fv::test {
namespace {

constexpr int kCameras = 2;
constexpr uint32_t kFrameBytes = 200'000;  // the same everywhere, so that stale bytes line up
constexpr uint64_t kVolumeBytes = 16ULL * kStorageFileSize;
constexpr uint32_t kIdxFlushDueMs = 21'000;

uint32_t FromEnvironment(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return text != nullptr ? std::stoul(text) : fallback;
}

// Runs `host` in a child process, and tells whether SIGKILL ended it. The caller has no threads.
bool RunUntilKilled(const std::function<void()>& host) {
  constexpr unsigned kHangSeconds = 240;
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0) {
    alarm(kHangSeconds);
    host();
    _exit(EXIT_FAILURE);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A timer's signal can also land in the middle of a write.
void KillSelfAfter(long microseconds) {
  if (microseconds == 0) raise(SIGKILL);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGKILL;
  timer_t timer{};
  const itimerspec delay{{0, 0}, {0, microseconds * 1000}};
  FV_CHECK(timer_create(CLOCK_MONOTONIC, &event, &timer) == 0 &&
           timer_settime(timer, 0, &delay, nullptr) == 0);
}

// What a host has seen. Each entry is written at once, and so outlives it.
class Journal {
 public:
  struct Entry {
    enum class Kind : int32_t { kQueried, kRecycled, kKilledInRepair } kind;
    int32_t camera;
    OverviewRecord section;  // of a recycled dat, only the id
  };

  explicit Journal(const std::string& path)
      : m_path(path), m_descriptor(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {}
  Journal(const Journal&) = delete;
  ~Journal() { close(m_descriptor); }

  void Add(const Entry& entry) const {
    FV_CHECK(write(m_descriptor, &entry, sizeof entry) == sizeof entry);
  }

  std::vector<Entry> Take() const {
    const std::string bytes = ReadFile(m_path);
    FV_CHECK(ftruncate(m_descriptor, 0) == 0);
    std::vector<Entry> entries;
    while (const auto entry = ReadRecord<Entry>(AsBytes(std::string_view(bytes)),
                                                entries.size() * sizeof(Entry))) {
      entries.push_back(*entry);
    }
    return entries;
  }

 private:
  std::string m_path;
  int m_descriptor;
};
using Kind = Journal::Entry::Kind;

struct Life {
  _ZATIME start;     // of the cameras' clocks
  bool fillsVolume;  // its file calls count only from the first recycling on
  int flushAtCall;   // when the idx headers are made due
  int killAtCall;    // the file call at which the kill is set off
  long killDelayUs;
};

class KillTest : public testing::Test {
 protected:
  void Configure(Recorder& recorder, FakePlatform& platform) {
    for (int camera = 1; camera < kCameras; ++camera) recorder.AddChannel(Channel(camera));
    platform.SetVolumeSize(recorder.Root(), kVolumeBytes);
  }

  void RecordUntilKilled(const Life& life) {
    FakePlatform platform;
    Recorder recorder(1, m_folder.Path());
    Configure(recorder, platform);

    std::atomic<bool> counting = !life.fillsVolume;
    std::atomic<bool> repairing = true;
    std::atomic<int> calls = 0;
    platform.Observe([&](FileCall call, const std::string& path) {
      const std::optional<ZaFileInfo> dat = ParseDatPath(path);
      if (dat && (call == FileCall::kErase || call == FileCall::kRename)) {
        m_journal.Add(
            {Kind::kRecycled, dat->chdef.deviceId, {.datId = dat->seq, .startClock = {}}});
        counting = true;
      }
      const int number = counting ? ++calls : 0;
      if (number == life.flushAtCall) platform.Advance(kIdxFlushDueMs);
      if (number != life.killAtCall) return;
      if (repairing) m_journal.Add({Kind::kKilledInRepair, 0, {}});
      KillSelfAfter(life.killDelayUs);
    });
    FV_CHECK(recorder.Start());

    std::vector<std::jthread> threads;
    for (int camera = 0; camera < kCameras; ++camera) {
      threads.emplace_back([&, camera] {
        Camera source(recorder.Library(), Channel(camera),
                      {.start = life.start, .frameBytes = kFrameBytes});
        while (true) FV_CHECK(source.Record(1));
      });
      threads.emplace_back([&, camera] { WatchIndex(recorder.Library(), camera); });
    }
    FV_CHECK(recorder.AwaitRepair());
    repairing = false;
  }

  [[noreturn]] void WatchIndex(IFramevault& library, int camera) {
    Player player(library, Channel(camera));
    std::set<std::pair<uint64_t, uint32_t>> seen;
    for (;; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
      uint64_t datId = 0;
      uint32_t sectionIndex = 0;
      OverviewRecord rows[8];
      uint32_t count = 0;
      if (!library.GetDatExtent(player.Query(), &datId, &sectionIndex, nullptr) ||
          !library.ListItems(player.Query(), datId, sectionIndex, /*reverse=*/1, 0, 0, rows,
                             std::size(rows), &count)) {
        continue;
      }
      for (const OverviewRecord& row : std::span(rows, count)) {
        if (seen.emplace(row.datId, row.sectionIndex).second) {
          m_journal.Add({Kind::kQueried, camera, row});
        }
      }
    }
  }

  void ReadJournal() {
    for (const Journal::Entry& entry : m_journal.Take()) {
      if (entry.kind == Kind::kQueried) m_promised[entry.camera].insert(RowOf(entry.section));
      if (entry.kind == Kind::kRecycled) m_recycled.insert(entry.section.datId);
      if (entry.kind == Kind::kKilledInRepair) ++m_tally["kills during set-up or repair"];
    }
  }

  void RestartAndCheck() {
    FakePlatform platform;
    Recorder recorder(1, m_folder.Path());
    Configure(recorder, platform);
    ASSERT_TRUE(recorder.Start());
    ASSERT_TRUE(recorder.AwaitRepair());
    for (int camera = 0; camera < kCameras; ++camera) CheckFootage(recorder.Library(), camera);
    CheckDats(recorder.Root());

    const std::string log = recorder.LogText();
    // A kill only ever catches recycling by the rules: no dat is lost or foreign to the host.
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("[error]: lost dat")));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("[error]: foreign dat")));
    for (const char* line : {"[ok]: repaired dat", "[warning]: lost dat", "[ok]: repair idx",
                             "[ok]: rebuild idx", "lagging idx"}) {
      m_tally[std::string("checks with \"") + line + "\""] += log.find(line) != std::string::npos;
    }
    ++m_tally["checks"];
    if (HasFailure()) std::cout << log << testing::PrintToString(FileNames(recorder.Root()));
  }

  void CheckFootage(IFramevault& library, int camera) {
    Player player(library, Channel(camera));
    std::set<Row> found;
    int64_t latestMs = 0;
    for (const OverviewRecord& section : player.Sections()) {
      // An older day's header may still list what was recycled just before the kill.
      if (m_recycled.contains(section.datId)) continue;
      found.insert(RowOf(section));
      const int64_t startMs = ZaTimeToUNIXEpoch(section.startClock);
      Footage expected;
      for (uint32_t i = 0; i < section.frameCount; ++i) {
        constexpr CameraOptions kOptions;
        expected.push_back(
            {startMs + i * kOptions.frameStepMs, kFrameBytes, i % kOptions.framesPerIBlock == 0});
      }
      ASSERT_GT(startMs, latestMs);
      ASSERT_EQ(player.PlaySection(section), expected) << "dat " << section.datId;
      latestMs = expected.back().timeMs;
    }
    std::erase_if(m_promised[camera],
                  [&](const Row& row) { return m_recycled.contains(std::get<0>(row)); });
    for (const Row& row : m_promised[camera]) {
      EXPECT_TRUE(found.contains(row)) << "lost: " << testing::PrintToString(row);
    }
    m_tally["promised sections found"] += m_promised[camera].size();
    m_promised[camera] = found;
  }

  // A dat that the kill caught being recycled is empty, and waits for its turn again.
  void CheckDats(const std::string& root) {
    CZaFileVerifier verifier;
    for (const std::string& name : FileNames(root, ".d")) {
      const std::string path = root + "/" + name;
      if (m_recycled.contains(ParseDatPath(path)->seq)) continue;
      EXPECT_TRUE(verifier.VerifyDescribed(path, VerifyMode::kWholeImage).dataIntact) << name;
      ++m_tally["dats verified"];
    }
  }

  using Row = std::tuple<uint64_t, uint32_t, int64_t, uint32_t, uint32_t, uint32_t>;
  static Row RowOf(const OverviewRecord& section) {
    return {section.datId,      section.sectionIndex, ZaTimeToUNIXEpoch(section.startClock),
            section.frameCount, section.durationMs,   section.payloadBytes};
  }

  TempFolder m_folder;
  Journal m_journal{m_folder / "journal"};
  std::set<Row> m_promised[kCameras];  // a query has returned them
  std::set<uint64_t> m_recycled;
  std::map<std::string, size_t> m_tally;
};

TEST_F(KillTest, WhatAQueryReturnedSurvivesAnyKill) {
  constexpr int kCallsOfALongLife = 900;  // about nine dats, so that older lives remain
  constexpr int kCallsOfARepair = 200;
  constexpr _ZATIME kEvening{2024, 5, 17, 15, 0, 0, 0};
  const uint32_t rounds = FromEnvironment("FV_KILL_ROUNDS", 6);
  std::mt19937 random(FromEnvironment("FV_KILL_SEED", 1));
  const auto upTo = [&](int limit) { return 1 + static_cast<int>(random() % limit); };

  bool needsRepair = false;
  for (uint32_t round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const int calls = needsRepair && upTo(2) == 1 ? kCallsOfARepair : kCallsOfALongLife;
    // Every eighth life records across midnight.
    const Life life{.start = ZaTimeAddSpan64(kEvening, 3 * kMsPerHour * round) - upTo(60'000),
                    .fillsVolume = round == 0,
                    .flushAtCall = upTo(calls),
                    .killAtCall = upTo(calls),
                    .killDelayUs = upTo(2) == 1 ? 0 : upTo(300)};
    ASSERT_TRUE(RunUntilKilled([&] { RecordUntilKilled(life); }));
    ReadJournal();
    ++m_tally["kills"];

    // Unless it is checked now, the damage is the next life's to repair while it records.
    needsRepair = round + 1 < rounds && upTo(2) == 1;
    if (!needsRepair) RestartAndCheck();
  }
  EXPECT_GT(m_tally["promised sections found"], 0U);
  m_tally["dats recycled"] = m_recycled.size();
  for (const auto& [what, count] : m_tally) std::cout << what << ": " << count << "\n";
}

// Repair looks only at a day's two newest dats with sections, however fast they were filled.
TEST(KillWindowTest, DatIsClosedBeforeTheNextGetsASection) {
  std::mutex mutex;
  std::vector<uint64_t> written;
  FakePlatform platform;
  platform.Observe([&](FileCall call, const std::string& path) {
    const std::optional<ZaFileInfo> dat = ParseDatPath(path);
    std::lock_guard lock(mutex);
    if (dat && call == FileCall::kWrite) written.push_back(dat->seq);
  });
  Recorder recorder;
  ASSERT_TRUE(recorder.Start());
  RecordClip(recorder.Library(), Channel(0), 110, {.frameBytes = kFrameBytes});
  recorder->StopService();

  written.erase(std::unique(written.begin(), written.end()), written.end());
  EXPECT_THAT(written, testing::ElementsAre(0, 1, 2));
}

// No dat asks for repair then, and the idx header is clean but lags.
TEST(KillAfterCloseTest, SectionsSinceTheLastIdxFlushAreFound) {
  constexpr size_t kFramesPerSection = 25;
  for (const bool inAnotherDat : {false, true}) {
    SCOPED_TRACE(inAnotherDat);
    const TempFolder folder;
    ASSERT_TRUE(RunUntilKilled([&] {
      FakePlatform platform;
      Recorder recorder(1, folder.Path());
      FV_CHECK(recorder.Start());
      Player player(recorder.Library(), Channel(0));
      Camera camera(recorder.Library(), Channel(0));
      FV_CHECK(camera.Record(7) && (!inAnotherDat || camera.Close()));
      FV_CHECK(player.AwaitFrames(inAnotherDat ? camera.Recorded().size() : kFramesPerSection));

      platform.Advance(kIdxFlushDueMs);
      const std::string idx = recorder.Root() + "/" + FileNames(recorder.Root(), ".i").at(0);
      FV_CHECK(WaitUntil([&] { return ReadFile(idx, 0, 1) == std::string(1, '\0'); }));

      if (inAnotherDat) {
        RecordClip(recorder.Library(), Channel(0), 8, {.start = kFootageStart + 7000});
      } else {
        FV_CHECK(camera.Record(8) && camera.Close());
      }
      FV_CHECK(player.AwaitFrames(3 * kFramesPerSection));
      FV_CHECK(
          WaitUntil([&] { return recorder.FileNotices().size() == (inAnotherDat ? 2U : 1U); }));
      raise(SIGKILL);
    }));

    Recorder recorder(1, folder.Path());
    ASSERT_TRUE(recorder.Start());
    ASSERT_TRUE(recorder.AwaitRepair());
    const Footage footage = Player(recorder.Library(), Channel(0)).PlayForward();
    EXPECT_EQ(footage.size(), 3 * kFramesPerSection);
    EXPECT_TRUE(std::ranges::all_of(footage, &Frame::intact));
    EXPECT_THAT(recorder.LogText(), testing::Not(testing::HasSubstr("broken dat")));
  }
}

// A day's idx file is lost, and the start that rebuilds it (and renumbers the later days' files
// behind it) is killed at each of its file calls in turn. Clean starts after that play every frame,
// give no number to two idx files, keep the idx files in day order, and settle.
// Each shard takes every fourth call, from its own on.
constexpr int kRebuildShards = 4;

class KillWhileRebuildingTest : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(KillWhileRebuildingTest, CleanStartsKeepEveryFrameAndSettle) {
  constexpr int kDays = 3;
  const TempFolder recorded;
  Footage frames;
  std::string location;  // within the recorder's folder
  DiskImage image;
  {
    Recorder recorder(1, recorded.Path());
    ASSERT_TRUE(recorder.Start());
    for (int clip = 0; clip < 2 * kDays; ++clip) {
      const _ZATIME start =
          ZaTimeAddSpan64(kFootageStart, clip / 2 * kMsPerDay + clip % 2 * 10 * kMsPerMinute);
      const Footage footage = RecordClip(recorder.Library(), Channel(0), 4,
                                         {.start = start, .frameBytes = 101, .frameStepMs = 500});
      frames.insert(frames.end(), footage.begin(), footage.end());
    }
    ASSERT_EQ(recorder->StopService(), 1);
    const std::vector<std::string> idxNames = FileNames(recorder.Root(), ".i");
    ASSERT_EQ(idxNames.size(), size_t{kDays});
    std::filesystem::remove(recorder.Root() + "/" + idxNames[std::get<0>(GetParam())]);
    image = DiskImage(recorder.Root());
    location = recorder.Root().substr(recorded.Path().size());
  }

  int kills = 0;
  for (int call = 1 + std::get<1>(GetParam());; call += kRebuildShards) {
    SCOPED_TRACE(testing::Message() << "killed at call " << call);
    const TempFolder folder;
    std::filesystem::create_directories(folder.Path() + location);
    image.CopyTo(folder.Path() + location);
    const bool killed = RunUntilKilled([&] {
      FakePlatform platform;
      Recorder recorder(1, folder.Path());
      std::atomic<int> calls = 0;
      platform.Observe([&](FileCall, const std::string&) {
        if (++calls == call) raise(SIGKILL);
      });
      if (recorder.Start()) {
        static_cast<void>(recorder.AwaitRepair());
        static_cast<void>(recorder->StopService());
      }
    });
    size_t repaired = 0;
    for (int start = 0; start < 3; ++start) {
      SCOPED_TRACE(testing::Message() << "start " << start);
      Recorder recorder(1, folder.Path());
      ASSERT_TRUE(recorder.Start() && recorder.AwaitRepair()) << recorder.LogText();
      ASSERT_THAT(Player(recorder.Library(), Channel(0)).PlayForward(),
                  testing::IsSupersetOf(frames))
          << recorder.LogText();
      ExpectIdxFilesInDayOrder(recorder, Channel(0), kDays);
      ASSERT_FALSE(HasFailure());
      const size_t repairs = CountInLog(recorder.LogText(), "repair idx:");
      if (start == 2) {
        ASSERT_EQ(repairs, repaired) << recorder.LogText();
      }
      repaired = repairs;
    }
    if (!killed) break;
    ++kills;
  }
  std::cout << "kills: " << kills << "\n";
}

// The oldest day's, and a middle day's, whose later day is renumbered.
INSTANTIATE_TEST_SUITE_P(Kills, KillWhileRebuildingTest,
                         testing::Combine(testing::Values(0, 1),
                                          testing::Range(0, kRebuildShards)));

}  // namespace
}  // namespace fv::test
