// A query's part in each dat that it reads, with 512 channels on a full volume: its read cache
// opens and holds the dat, reads from it and lets it go, and the index asks what became of it.
// While recorders have dats recycled, renamed and erased, against the same with the recorders idle.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "benchmark.h"
#include "index/query/read_file_cache.h"
#include "support/storage_fixture.h"

namespace fv::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kChannels = 512;
constexpr int kDatsPerChannel = 3;
constexpr int kReaders = 4;
constexpr int kRecorders = 2;
constexpr int kPhasePairs = 3;
constexpr auto kPhase = 2s;
constexpr auto kReaderPause = 200us;  // between queries, as a player's reads come
constexpr uint32_t kAlmostAllPercent = 99;
constexpr _ZATIME kNow{2024, 5, 10, 12, 0, 0, 0};
constexpr double kPercentile = 0.99;
constexpr size_t kReadBytes = 4096;

ChannelKey Camera(int device) { return {test::kLocalServerId, device, 0}; }

// One location on the real volume, with so much to be kept free that every request recycles.
class FullVolume {
 public:
  FullVolume() {
    m_storage.locations = {
        test::MakeLocation(m_storage.folder.Subfolder("disk0"), 0, kAlmostAllPercent)};
    m_storage.channels.clear();
    uint64_t seq = 0;
    for (int device = 0; device < kChannels; ++device) m_storage.AddChannel(device);
    for (int round = 0; round < kDatsPerChannel; ++round) {
      for (int device = 0; device < kChannels; ++device) {
        m_storage.Place({0, ZaFileCategory::kDatLong, seq++, kNow, Camera(device)});
      }
    }
    Require(m_storage.Start(), "start recycling");
    m_readCache.emplace(m_storage.hub, m_storage.parameters, m_storage.pools,
                        CZaReadFileCache::Setup{.locationRoots = {m_storage.Root()},
                                                .recycle = &m_storage.recycle});
  }
  ~FullVolume() {
    m_readCache.reset();
    m_storage.recycle.Stop();
  }

  // On the channel's newest dat, which recycling does not take. Returns how long it took.
  Clock::duration Query(const ChannelKey& channel) {
    const Clock::time_point start = Clock::now();
    CRecycleCtrl& recycle = m_storage.recycle;
    if (const auto dat = recycle.FindNewestDatBelow(channel, UINT64_MAX)) {
      const DatReader reader = m_readCache->copen_read(*dat);
      std::array<uint8_t, kReadBytes> bytes{};
      Require(!reader || reader.Read(0, bytes), "a held dat reads");
      const std::vector<ListedDat> listed = recycle.CheckListedDats(channel, 0, {&dat->seq, 1});
      Require(listed.size() == 1, "an answer");
    }
    return Clock::now() - start;
  }

  // Recycling allocates each dat that it erases. The new dat's room goes back at once, so that the
  // run needs the disk of its files' first bytes only, not of 48 MiB a dat.
  void Record(const ChannelKey& channel) {
    const std::optional<IssuedFile> made = m_storage.recycle.PrepareDatFile(kNow, channel, true);
    Require(made.has_value(), "a new dat");
    const int descriptor = ::open(m_storage.PathOf(made->info).c_str(), O_WRONLY | O_CLOEXEC);
    Require(descriptor >= 0 && ::fallocate(descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                           0, static_cast<off_t>(kStorageFileSize)) == 0,
            "the new dat's room given back");
    ::close(descriptor);
  }

  size_t Recycled() const { return m_storage.told.Removals().size(); }

 private:
  test::StorageFixture m_storage;
  std::optional<CZaReadFileCache> m_readCache;
};

// The queries' durations while `recorders` threads record, each to channels in turn.
std::vector<Clock::duration> RunPhase(FullVolume& volume, int recorders) {
  std::atomic<bool> stop = false;
  std::vector<std::vector<Clock::duration>> durations(kReaders);
  std::vector<std::jthread> threads;
  for (int i = 0; i < recorders; ++i) {
    threads.emplace_back([&, i] {
      for (int device = i; !stop; device = (device + recorders) % kChannels) {
        volume.Record(Camera(device));
      }
    });
  }
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&, i] {
      std::minstd_rand random(i + 1);
      while (!stop) {
        durations[i].push_back(volume.Query(Camera(static_cast<int>(random() % kChannels))));
        std::this_thread::sleep_for(kReaderPause);
      }
    });
  }
  std::this_thread::sleep_for(kPhase);
  stop = true;
  threads.clear();
  std::vector<Clock::duration> all;
  for (const auto& each : durations) all.insert(all.end(), each.begin(), each.end());
  return all;
}

double PercentileMicros(std::vector<Clock::duration> durations) {
  Require(!durations.empty(), "queries ran");
  const auto rank = static_cast<size_t>(kPercentile * static_cast<double>(durations.size() - 1));
  std::ranges::nth_element(durations, durations.begin() + static_cast<std::ptrdiff_t>(rank));
  return std::chrono::duration<double, std::micro>(durations[rank]).count();
}

// Idle and recycling phases take turns, so that both meet the machine alike.
void MeasureRecyclingQueries() {
  FullVolume volume;
  std::vector<Clock::duration> idle;
  std::vector<Clock::duration> recycling;
  for (int pair = 0; pair < kPhasePairs; ++pair) {
    const auto quiet = RunPhase(volume, 0);
    idle.insert(idle.end(), quiet.begin(), quiet.end());
    const size_t recycledBefore = volume.Recycled();
    const auto busy = RunPhase(volume, kRecorders);
    Require(volume.Recycled() > recycledBefore, "dats are recycled");
    recycling.insert(recycling.end(), busy.begin(), busy.end());
  }
  const double idleP99 = PercentileMicros(idle);
  const double recyclingP99 = PercentileMicros(recycling);
  PrintFigure("query_512_channels_p99_us", idleP99);
  PrintFigure("query_512_channels_recycling_p99_us", recyclingP99);
  PrintFigure("query_512_channels_recycling_p99_ratio", recyclingP99 / idleP99);
}

const Topic kTopic("recycling_queries", MeasureRecyclingQueries);

}  // namespace
}  // namespace fv::bench
