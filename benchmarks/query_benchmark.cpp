// Reading recordings back through the main index, against plain reads of the same bytes.

#include <array>
#include <thread>
#include <vector>

#include "benchmark.h"
#include "format/frame_header.h"
#include "foundation/time.h"
#include "index/main/idx_ctrl.h"
#include "platform/file.h"
#include "support/index_fixture.h"
#include "support/query_fixture.h"

namespace fv::bench {
namespace {

constexpr int kRounds = 7;

// A running main index, by default with the item cache off.
class IndexedStorage : public test::IndexFixture {
 public:
  enum class ItemCache { kOff, kDefault };

  explicit IndexedStorage(ItemCache itemCache = ItemCache::kOff)
      : IndexFixture(ItemArrays::kDefault) {
    if (itemCache == ItemCache::kOff) parameters.CacheHostelSize = 0;
  }
  ~IndexedStorage() { m_index.Stop(); }

  // Storage learns here of the dats that have been written.
  void StartIndex() {
    Require(Start() && m_index.Start({.locations = locations}) && m_index.EnableQueries(),
            "start the index");
  }

  void Index(const test::DatBuilder& dat) {
    for (size_t i = 0; i < dat.Items().size(); ++i) {
      Require(m_index.PostSection(MakeSection(dat, i)) == HandOver::kAccepted, "post a section");
    }
    // A query runs after the changes that were posted before it.
    WithQuery(dat.Dat().chdef,
              [](CZaQuery& query) { query.SeekNewest(nullptr, nullptr, nullptr); });
  }

  // A new query each time, so that none profits from what an earlier one loaded.
  template <class Use>
  void WithQuery(const ChannelKey& channel, Use use) {
    CZaQuery query(m_environment);
    Require(query.Open(channel, kSourceMain), "open a query");
    use(query);
  }

 private:
  CIdxCtrl m_index{Services()};
  test::FakeRecordingState m_recording;
  const QueryEnvironment m_environment{hub,
                                       pools,
                                       ItemStorage::For(hub, parameters, pools),
                                       m_recording,
                                       m_index.Queries(),
                                       m_index.Queries(),
                                       m_index.Queries()};
};

// How one dat of a channel is recorded: each I-block is one frame of `iblockBytes` in all.
struct Recording {
  int sections = 8;
  int iblocksPerSection = 5;
  uint32_t iblockBytes = kMiB;

  uint64_t Bytes() const { return uint64_t{iblockBytes} * iblocksPerSection * sections; }
};

test::DatBuilder MakeRecording(IndexedStorage& storage, int32_t deviceId,
                               const Recording& recording) {
  test::DatBuilder dat = storage.MakeDat({.sections = 0, .deviceId = deviceId});
  dat.AddSections(recording.sections,
                  {.iblocks = recording.iblocksPerSection,
                   .framesPerIBlock = 1,
                   .packetSize = recording.iblockBytes - uint32_t{sizeof(FrameHeader)}});
  return dat;
}

// Reads every I-block of the dat, and returns their bytes.
uint64_t Play(CZaQuery& query, uint64_t datId, MutableByteView buffer) {
  const auto capacity = static_cast<int32_t>(buffer.size());
  _ZATIME time;
  uint32_t bytesRead = 0;
  uint64_t total = 0;
  query.ReadFrameAt(0, datId, 0, 0, &time, nullptr, nullptr, buffer.data(), capacity, &bytesRead,
                    nullptr);
  while (bytesRead > 0) {
    total += bytesRead;
    query.ReadNextFrame(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, buffer.data(),
                        capacity, &bytesRead, nullptr);
  }
  return total;
}

// Reads the payload of every I-block of the dat as a plain program would, one pread each.
void ReadPlainly(const platform::File& file, const test::DatBuilder& dat,
                 const Recording& recording, MutableByteView buffer) {
  for (const FILE_TAIL_ITEM& section : dat.Items()) {
    for (uint64_t i = 0; i < static_cast<uint64_t>(recording.iblocksPerSection); ++i) {
      const uint64_t payload =
          section.iblock_pos + (i + 1) * sizeof(IBlockHeader) + i * recording.iblockBytes;
      Require(static_cast<bool>(file.ReadAt(payload, buffer)), "read the dat");
    }
  }
}

// One channel played through a query, against the same payloads read plainly.
double PlaybackRatio(const Recording& recording) {
  constexpr int kPasses = 10;
  IndexedStorage storage;
  const test::DatBuilder dat = MakeRecording(storage, IndexedStorage::kChannel.deviceId, recording);
  const auto file = platform::File::Open(dat.Write(storage.Root()));
  Require(static_cast<bool>(file), "open the dat");
  storage.StartIndex();
  storage.Index(dat);

  std::vector<uint8_t> buffer(recording.iblockBytes);
  const double plain = BestSeconds(kRounds, [&] {
    for (int pass = 0; pass < kPasses; ++pass) ReadPlainly(*file, dat, recording, buffer);
  });
  const double played = BestSeconds(kRounds, [&] {
    storage.WithQuery(IndexedStorage::kChannel, [&](CZaQuery& query) {
      for (int pass = 0; pass < kPasses; ++pass) {
        Require(Play(query, dat.Dat().seq, buffer) == recording.Bytes(), "play every I-block");
      }
    });
  });
  return plain / played;
}

// The seconds that `work` takes when each of `count` threads does it at once.
template <class Work>
double SecondsOnThreads(int count, Work work) {
  return BestSeconds(kRounds, [&] {
    std::vector<std::jthread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back(work, i);
  });
}

// Each thread plays a channel of its own, against as many threads that read the same payloads.
double ParallelPlaybackRatio(int channelCount) {
  constexpr int kPasses = 4;
  constexpr Recording kRecording{.sections = 4};
  IndexedStorage storage;
  std::vector<test::DatBuilder> dats;
  std::vector<platform::File> files;
  for (int32_t deviceId = 1; deviceId <= channelCount; ++deviceId) {
    if (deviceId > 2) storage.AddChannel(deviceId);
    dats.push_back(MakeRecording(storage, deviceId, kRecording));
    auto file = platform::File::Open(dats.back().Write(storage.Root()));
    Require(static_cast<bool>(file), "open the dat");
    files.push_back(std::move(*file));
  }
  storage.StartIndex();
  for (const test::DatBuilder& dat : dats) storage.Index(dat);

  const auto channel = [&](int i) { return dats[static_cast<size_t>(i)].Dat().chdef; };
  const double plain = SecondsOnThreads(channelCount, [&](int i) {
    std::vector<uint8_t> buffer(kRecording.iblockBytes);
    for (int pass = 0; pass < kPasses; ++pass) {
      ReadPlainly(files[static_cast<size_t>(i)], dats[static_cast<size_t>(i)], kRecording, buffer);
    }
  });
  const double played = SecondsOnThreads(channelCount, [&](int i) {
    std::vector<uint8_t> buffer(kRecording.iblockBytes);
    storage.WithQuery(channel(i), [&](CZaQuery& query) {
      for (int pass = 0; pass < kPasses; ++pass) {
        Require(Play(query, dats[static_cast<size_t>(i)].Dat().seq, buffer) == kRecording.Bytes(),
                "play every I-block");
      }
    });
  });
  return plain / played;
}

// A viewer's first frame: a new query finds the section that starts at a time in the middle of a
// day of footage and reads its first I-block, against one pread of that I-block's payload. The
// item cache is on, as it is by default, and holds the day's items after the first round. Where
// one of the day's other dats is lost, the first load leaves it out and says so, and the rest
// should cost no more.
enum class DayOfDats { kWhole, kWithALostDat };
double FirstFrameRatio(DayOfDats day) {
  constexpr int kSectionsPerDat = 30;
  constexpr uint32_t kSectionMs = kMsPerQuarter / kSectionsPerDat;
  constexpr int kFirstFrames = 60;
  constexpr int64_t kMiddleQuarter = 48;
  constexpr size_t kLostQuarter = 10;
  IndexedStorage storage(IndexedStorage::ItemCache::kDefault);
  std::vector<test::DatBuilder> dats;
  for (int64_t quarter = 0; quarter < kMsPerDay / kMsPerQuarter; ++quarter) {
    const uint64_t startMs = static_cast<uint64_t>(quarter * kMsPerQuarter);
    dats.push_back(storage.MakeDat({.start = ZaTimeAddSpan64(test::March(1), startMs),
                                    .sections = quarter == kMiddleQuarter ? 0 : kSectionsPerDat,
                                    .spacingMs = kSectionMs}));
  }
  // Only the dat that is read needs its bytes; the others lie there as sparse files, as a
  // recorder's preallocated dats do, without taking a day's disk.
  for (size_t i = 0; i < dats.size(); ++i) {
    const bool isLost = day == DayOfDats::kWithALostDat && i == kLostQuarter;
    if (i != kMiddleQuarter && !isLost) storage.Place(dats[i].Dat());
  }
  test::DatBuilder& middle = dats[kMiddleQuarter];
  for (uint32_t i = 0; i < kSectionsPerDat; ++i) {
    middle.AddSection({.startOffsetMs = i * kSectionMs,
                       .iblocks = 1,
                       .framesPerIBlock = 1,
                       .packetSize = kMiB - uint32_t{sizeof(FrameHeader)}});
  }
  const auto file = platform::File::Open(middle.Write(storage.Root()));
  Require(static_cast<bool>(file), "open the dat");
  storage.StartIndex();
  for (const test::DatBuilder& dat : dats) storage.Index(dat);

  // A time just before each section's start, so that the browse finds that section.
  const auto wantedTime = [&](uint32_t section) {
    return ZaTimeAddSpan64(middle.Dat().clock, section * kSectionMs - kMsPerSecond);
  };
  const auto sectionOf = [](int i) { return static_cast<uint32_t>(1 + i % (kSectionsPerDat - 1)); };
  std::vector<uint8_t> buffer(kMiB);
  const double plain = BestSeconds(kRounds, [&] {
    for (int i = 0; i < kFirstFrames; ++i) {
      const uint64_t payload = middle.Items()[sectionOf(i)].iblock_pos + sizeof(IBlockHeader);
      Require(static_cast<bool>(file->ReadAt(payload, buffer)), "read the dat");
    }
  });
  const double played = BestSeconds(kRounds, [&] {
    for (int i = 0; i < kFirstFrames; ++i) {
      const _ZATIME from = wantedTime(sectionOf(i));
      const _ZATIME until = from + 1;
      storage.WithQuery(IndexedStorage::kChannel, [&](CZaQuery& query) {
        OverviewRecord row;
        uint32_t written = 0;
        query.BrowseItems(&from, &until, 0, nullptr, nullptr, &row, 1, nullptr, &written);
        Require(written == 1 && row.sectionIndex == sectionOf(i), "find the section");
        _ZATIME time;
        uint32_t bytesRead = 0;
        query.ReadFrameAt(0, row.datId, row.sectionIndex, 0, &time, nullptr, nullptr, buffer.data(),
                          static_cast<int32_t>(buffer.size()), &bytesRead, nullptr);
        Require(bytesRead == buffer.size(), "read the first frame");
      });
    }
  });
  return played / plain;
}

// The time to list one quarter hour from the middle of a recording of so many days.
double BrowseSeconds(int days) {
  constexpr int kSectionsPerDat = 30;
  constexpr uint32_t kSectionMs = kMsPerQuarter / kSectionsPerDat;
  constexpr int kBrowses = 100;
  IndexedStorage storage;
  storage.StartIndex();
  const _ZATIME start = test::March(1);
  for (uint64_t ms = 0; ms < static_cast<uint64_t>(days * kMsPerDay); ms += kMsPerQuarter) {
    storage.Index(storage.MakeDat({.start = ZaTimeAddSpan64(start, ms),
                                   .sections = kSectionsPerDat,
                                   .spacingMs = kSectionMs}));
  }

  const _ZATIME begin = test::March(static_cast<uint16_t>(1 + days / 2), 12);
  const _ZATIME end = begin + (kMsPerQuarter - 1);
  std::array<OverviewRecord, 2 * kSectionsPerDat> rows;
  const auto browse = [&](CZaQuery& query) {
    uint32_t written = 0;
    query.BrowseItems(&begin, &end, 0, nullptr, nullptr, rows.data(), rows.size(), nullptr,
                      &written);
    Require(written == kSectionsPerDat, "list the quarter hour");
  };
  return BestSeconds(kRounds, [&] {
    for (int i = 0; i < kBrowses; ++i) storage.WithQuery(IndexedStorage::kChannel, browse);
  });
}

void MeasureQueries() {
  PrintFigure("playback_vs_pread", PlaybackRatio({}));
  PrintFigure("playback_small_vs_pread",
              PlaybackRatio({.iblocksPerSection = 50, .iblockBytes = 64 * kKiB}));
  PrintFigure("playback_parallel_vs_pread", ParallelPlaybackRatio(/*channelCount=*/16));
  PrintFigure("first_frame_vs_pread", FirstFrameRatio(DayOfDats::kWhole));
  PrintFigure("first_frame_lost_dat_vs_pread", FirstFrameRatio(DayOfDats::kWithALostDat));
  PrintFigure("browse_30x_history_time_ratio", BrowseSeconds(30) / BrowseSeconds(1));
}

const Topic kTopic("queries", MeasureQueries);

}  // namespace
}  // namespace fv::bench
