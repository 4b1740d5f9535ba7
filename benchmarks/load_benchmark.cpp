// A full recorder with default parameters, driven through the public interface: 64 cameras of
// 4 Mbit/s in real time on a full volume, while four readers play back. It runs for a minute, or
// for FV_LOAD_SECONDS, and needs 13 GB in the temporary folder.
//
// Memory, descriptors and processor time are those of the whole process, so they include the
// cameras and readers, which keep nothing that grows.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "benchmark.h"
#include "foundation/buffered_file.h"
#include "foundation/time.h"
#include "host/memory_meter.h"
#include "platform/seam.h"
#include "process_usage.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/stored_files.h"

namespace fv::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kChannels = 64;
constexpr int kFramesPerSecond = 25;  // and per I-block
constexpr std::chrono::milliseconds kFrameStep = 1000ms / kFramesPerSecond;
constexpr uint32_t kBytesPerSecond = 4'000'000 / 8;
constexpr uint32_t kFrameBytes = kBytesPerSecond / kFramesPerSecond;
constexpr int kSecondsPerDat = kStorageFileSize / kBytesPerSecond;
constexpr int kFilesPerChannel = 4;  // an idx file, a spare, a finished dat and the open one

constexpr int kReaders = 4;
constexpr auto kPlaybackStep = 100ms;  // per I-block: ten times real time
constexpr int kIBlocksPerClip = 30;

constexpr int kDefaultSeconds = 60;
constexpr int kLeastSeconds = 10;
constexpr auto kIdleTime = 10s;
constexpr unsigned kDescriptorLimit = 1024;

// A volume that holds so many storage files. It counts them as they come and go, because adding up
// a folder at each request would be measured along with the library.
class SmallVolume final : public platform::Seam {
 public:
  explicit SmallVolume(uint64_t files) : m_room(files) {}

  SystemError BeforeFileCall(platform::FileCall call, const std::string& /*path*/) override {
    if (call == platform::FileCall::kAllocate) ++m_files;
    return SystemError::kNone;
  }

  // The location keeps one percent free, and half a file is slack for rounding.
  platform::DiskSpace AdjustDiskSpace(const std::string& /*path*/, platform::DiskSpace) override {
    const uint64_t size = (m_room * kStorageFileSize + kStorageFileSize / 2) * 100 / 99;
    return {size - std::min(size, m_files * kStorageFileSize), size};
  }

  bool BeforeTakingMemory() override { return true; }
  uint32_t AdjustTick(uint32_t real) override { return real; }
  _ZATIME AdjustLocalTime(const _ZATIME& real) override { return real; }

 private:
  const uint64_t m_room;
  std::atomic<uint64_t> m_files = 0;
};

// Durations in buckets of a microsecond; the last bucket takes all that are longer. Thread-safe.
class Latencies {
 public:
  void Add(Clock::duration duration) {
    const int64_t micros = duration / 1us;
    ++m_counts[std::min(micros, std::ssize(m_counts) - 1)];
    for (int64_t seen = m_longest; seen < micros;) m_longest.compare_exchange_weak(seen, micros);
  }

  double PercentileMicros(uint64_t percent) const {
    const uint64_t total = std::accumulate(m_counts.begin(), m_counts.end(), uint64_t{0});
    size_t buckets = 0;
    for (uint64_t covered = 0; covered * 100 < total * percent;) covered += m_counts[buckets++];
    return static_cast<double>(buckets);
  }

  double LongestMicros() const { return static_cast<double>(m_longest); }

 private:
  std::array<std::atomic<uint32_t>, 100ms / 1us> m_counts{};
  std::atomic<int64_t> m_longest = 0;
};

// What the cameras and readers have seen.
struct Tally {
  Latencies writeFrame;
  std::atomic<uint64_t> busyBytes = 0;
  std::atomic<uint64_t> playedBytes = 0;
};

// Unlike test::Camera it keeps no list of its frames, and in real time it cannot wait.
class LiveCamera {
 public:
  // First records `pastSeconds` up to kFootageStart, as fast as they are taken.
  LiveCamera(IFramevault& library, const ChannelKey& channel, int pastSeconds)
      : m_channel(channel),
        m_input(FV_OpenChannel(&library, &channel, FV_CodecTag("H264"), "camera",
                               test::CameraOptions().checksumMethod, 0, /*preRecording=*/0)),
        m_frame(-pastSeconds * kFramesPerSecond) {
    Require(m_input != nullptr, "the channel opens");
    for (; m_frame < 0; ++m_frame) {
      while (Offer() == FV_WriteResult::kBusy) std::this_thread::sleep_for(1ms);
    }
  }
  LiveCamera(const LiveCamera&) = delete;
  LiveCamera& operator=(const LiveCamera&) = delete;
  ~LiveCamera() { Require(FV_CloseChannel(m_input) == 1, "the channel closes"); }

  void Run(const std::stop_token& stop, Clock::time_point start, Tally& tally) {
    for (; !stop.stop_requested(); ++m_frame) {
      std::this_thread::sleep_until(start + m_frame * kFrameStep);
      const Clock::time_point offered = Clock::now();
      const FV_WriteResult result = Offer();
      tally.writeFrame.Add(Clock::now() - offered);
      Require(result != FV_WriteResult::kRefused, "no frame is refused");
      if (result == FV_WriteResult::kBusy) tally.busyBytes += kFrameBytes;
    }
  }

 private:
  FV_WriteResult Offer() {
    const int64_t timeMs = ZaTimeToUNIXEpoch(test::kFootageStart) + m_frame * kFrameStep.count();
    const FV_Frame frame{.data = test::FramePayload(m_channel, timeMs, kFrameBytes).data(),
                         .size = kFrameBytes,
                         .time = ZaTimeFromUNIXEpoch(timeMs),
                         .isKeyFrame = m_frame % kFramesPerSecond == 0};
    return m_input->WriteFrame(&frame);
  }

  const ChannelKey m_channel;
  IChannelInput* const m_input;
  int64_t m_frame;  // counted from kFootageStart
};

// Plays clips of random channels from random sections on, and checks every byte.
class Reader {
 public:
  Reader(IFramevault& library, Tally& tally, unsigned seed)
      : m_library(library), m_tally(tally), m_random(seed) {}

  void Run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      const ChannelKey channel = test::Channel(static_cast<int32_t>(m_random() % kChannels));
      test::Player player(m_library, channel);
      const std::span<const OverviewRecord> sections = Browse(player.Query());
      if (sections.empty()) continue;
      const OverviewRecord first = sections[m_random() % sections.size()];
      if (PlayClip(player.Query(), channel, first)) continue;
      Require(std::ranges::count(Browse(player.Query()), first.datId, &OverviewRecord::datId) == 0,
              "only a recycled dat cannot be played");
    }
  }

 private:
  std::span<const OverviewRecord> Browse(CZaQuery* query) {
    const _ZATIME begin = ZaTimeFromUNIXEpoch(ZaTimeToUNIXEpoch(test::kFootageStart) - kMsPerHour);
    const _ZATIME end = ZaTimeAddSpan64(begin, kMsPerDay);
    uint32_t count = 0;
    Require(m_library.BrowseItems(query, &begin, &end, 0, nullptr, nullptr, m_rows.data(),
                                  std::ssize(m_rows), nullptr, &count) == 1,
            "browse a channel");
    return std::span(m_rows).first(count);
  }

  // A clip ends early when it has caught up with the camera.
  bool PlayClip(CZaQuery* query, const ChannelKey& channel, const OverviewRecord& first) {
    const auto capacity = static_cast<int32_t>(m_buffer.size());
    _ZATIME time;
    uint32_t size = 0;
    bool read = m_library.ReadFrameAt(query, 1, first.datId, first.sectionIndex, 0, &time, nullptr,
                                      nullptr, m_buffer.data(), capacity, &size, nullptr) == 1 &&
                size > 0;
    int64_t nextMs = ZaTimeToUNIXEpoch(first.startClock);
    for (int i = 0; i < kIBlocksPerClip && read && size > 0; ++i) {
      for (const test::Frame& frame : test::ParseIBlock(channel, std::span(m_buffer).first(size))) {
        Require(frame.intact && frame.size == kFrameBytes, "a frame reads as it was recorded");
        Require(frame.timeMs == nextMs || m_tally.busyBytes > 0, "no frame is missing");
        nextMs += kFrameStep.count();
      }
      m_tally.playedBytes += size;
      std::this_thread::sleep_for(kPlaybackStep);
      read = m_library.ReadNextFrame(query, 1, nullptr, nullptr, nullptr, &time, nullptr, nullptr,
                                     m_buffer.data(), capacity, &size, nullptr) == 1;
    }
    return read;
  }

  IFramevault& m_library;
  Tally& m_tally;
  std::minstd_rand m_random;
  std::array<OverviewRecord, 256> m_rows;
  std::vector<uint8_t> m_buffer = std::vector<uint8_t>(kMiB);
};

int LoadSeconds() {
  const char* text = std::getenv("FV_LOAD_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : kDefaultSeconds;
  Require(seconds >= kLeastSeconds, "FV_LOAD_SECONDS is at least 10");
  return seconds;
}

// The dats that were made and are no longer there.
uint64_t RecycledDats(const test::Recorder& recorder) {
  uint64_t made = 0;
  uint64_t present = 0;
  for (const channel_info& row : recorder.channels) {
    for (const ZaFileInfo& dat : test::StoredFiles(recorder, row.channel, ".d")) {
      made = std::max(made, dat.seq + 1);
      ++present;
    }
  }
  return made - present;
}

struct Usage {
  double residentMiB = 0;
  double descriptors = 0;
};

// Lets the seconds pass, with a sample at the end of each.
Usage MeanUsage(int seconds) {
  Usage mean;
  for (int i = 0; i < seconds; ++i) {
    std::this_thread::sleep_for(1s);
    mean.residentMiB += ResidentMiB() / seconds;
    mean.descriptors += OpenDescriptors() / seconds;
  }
  return mean;
}

// The cameras' key frames are spread evenly over a second.
std::vector<std::jthread> StartTraffic(IFramevault& library, std::deque<LiveCamera>& cameras,
                                       Tally& tally) {
  std::vector<std::jthread> threads;
  Clock::time_point start = Clock::now();
  for (LiveCamera& camera : cameras) {
    threads.emplace_back([&, start](std::stop_token stop) { camera.Run(stop, start, tally); });
    start += Clock::duration(1s) / kChannels;
  }
  for (int i = 1; i <= kReaders; ++i) {
    threads.emplace_back([&, i](std::stop_token stop) { Reader(library, tally, i).Run(stop); });
  }
  return threads;
}

// Early is the second quarter of the run, when the caches have begun to fill; late is the last.
void RunLoad(IFramevault& library, std::deque<LiveCamera>& cameras, int seconds) {
  const auto tally = std::make_unique<Tally>();
  std::vector<std::jthread> traffic = StartTraffic(library, cameras, *tally);
  FvStatisticsRecord statistics;
  std::array<Usage, 4> quarters;
  library.EnableStatistics(1);
  library.ResetStatistics();
  const double cores = CoresUsed([&] {
    for (int i = 0; i < std::ssize(quarters); ++i) {
      quarters[i] = MeanUsage((seconds + i) / static_cast<int>(quarters.size()));
    }
  });
  Require(library.GetInputStatistics(&statistics, 0, nullptr, nullptr, nullptr, 0, nullptr,
                                     nullptr) == 1 &&
              library.GetOutputStatistics(&statistics, 0, nullptr, nullptr) == 1,
          "read the statistics");
  for (std::jthread& thread : traffic) thread.request_stop();
  traffic.clear();
  Require(tally->playedBytes > 0, "the readers play");

  PrintFigure("load_written_mib_s", statistics.output.rate);
  PrintFigure("load_played_mib_s", InMiB(tally->playedBytes.load()) / seconds);
  PrintFigure("load_dropped_bytes",
              static_cast<double>(statistics.inputDropped.bytes + tally->busyBytes));
  PrintFigure("load_cpu_cores", cores);
  PrintFigure("load_write_frame_p99_us", tally->writeFrame.PercentileMicros(99));
  PrintFigure("load_write_frame_max_us", tally->writeFrame.LongestMicros());
  PrintFigure("load_peak_rss_mib", PeakResidentMiB());
  PrintFigure("load_early_rss_mib", quarters[1].residentMiB);
  PrintFigure("load_late_rss_mib", quarters.back().residentMiB);
  PrintFigure("load_early_descriptors", quarters[1].descriptors);
  PrintFigure("load_late_descriptors", quarters.back().descriptors);
}

void MeasureLoad() {
  const int seconds = LoadSeconds();
  LimitDescriptors(kDescriptorLimit);
  platform::InstallSeam(std::make_shared<SmallVolume>(kChannels * kFilesPerChannel));
  test::Recorder recorder;
  recorder.host.Refuse("MaxChannelCount");  // the only one that a Recorder sets
  recorder->SetLogLevel(0, static_cast<uint32_t>(LogLevel::kInfo));
  for (int i = 1; i < kChannels; ++i) recorder.AddChannel(test::Channel(i));
  Require(recorder.Start(), "the service starts");

  // Their past fills the volume, and leaves each at another point of its second dat.
  std::deque<LiveCamera> cameras;
  for (int i = 0; i < kChannels; ++i) {
    cameras.emplace_back(recorder.Library(), test::Channel(i),
                         kSecondsPerDat + (i + 1) * kSecondsPerDat / kChannels);
  }
  sync();  // the past's unwritten pages are no part of the load

  const uint64_t recycledBefore = RecycledDats(recorder);
  RunLoad(recorder.Library(), cameras, seconds);
  const uint64_t recycled = RecycledDats(recorder) - recycledBefore;
  PrintFigure("load_recycled_dats", static_cast<double>(recycled));
  Require(recycled > 0, "dats are recycled");

  cameras.clear();
  PrintFigure("idle_cpu_percent", 100 * CoresUsed([] { std::this_thread::sleep_for(kIdleTime); }));
  Require(recorder->GetStatus(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0,
          "no warning and no error");
}

const Topic kTopic("load", MeasureLoad);

}  // namespace
}  // namespace fv::bench
