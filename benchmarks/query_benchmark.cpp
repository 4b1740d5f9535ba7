// Reading recordings back through the main index and its thread.

#include <array>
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

// A running main index with the item cache off.
class IndexedStorage : public test::IndexFixture {
 public:
  IndexedStorage() : IndexFixture(ItemArrays::kDefault) { parameters.CacheHostelSize = 0; }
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
    WithQuery([](CZaQuery& query) { query.SeekNewest(nullptr, nullptr, nullptr); });
  }

  // A new query each time, so that none profits from what an earlier one loaded.
  template <class Use>
  void WithQuery(Use use) {
    CZaQuery query(m_environment);
    Require(query.Open(kChannel, kSourceMain), "open a query");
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

void MeasurePlayback() {
  constexpr int kSections = 8;
  constexpr int kIBlocksPerSection = 5;
  constexpr int kPasses = 10;
  IndexedStorage storage;
  test::DatBuilder dat = storage.MakeDat({.sections = 0});
  dat.AddSections(kSections, {.iblocks = kIBlocksPerSection,
                              .framesPerIBlock = 1,
                              .packetSize = kMiB - sizeof(FrameHeader)});
  const auto file = platform::File::Open(dat.Write(storage.Root()));
  Require(static_cast<bool>(file), "open the dat");
  storage.StartIndex();
  storage.Index(dat);

  std::vector<uint8_t> buffer(kMiB);
  const double plain = BestSeconds(kRounds, [&] {
    for (int pass = 0; pass < kPasses; ++pass) {
      for (const FILE_TAIL_ITEM& section : dat.Items()) {
        for (uint64_t i = 0; i < kIBlocksPerSection; ++i) {
          const uint64_t payload = section.iblock_pos + (i + 1) * sizeof(IBlockHeader) + i * kMiB;
          Require(static_cast<bool>(file->ReadAt(payload, buffer)), "read the dat");
        }
      }
    }
  });
  const double played = BestSeconds(kRounds, [&] {
    storage.WithQuery([&](CZaQuery& query) {
      for (int pass = 0; pass < kPasses; ++pass) {
        Require(Play(query, dat.Dat().seq, buffer) == kSections * kIBlocksPerSection * kMiB,
                "play every I-block");
      }
    });
  });
  PrintFigure("playback_vs_pread", plain / played);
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
    for (int i = 0; i < kBrowses; ++i) storage.WithQuery(browse);
  });
}

void MeasureQueries() {
  MeasurePlayback();
  PrintFigure("browse_30x_history_time_ratio", BrowseSeconds(30) / BrowseSeconds(1));
}

const Topic kTopic("queries", MeasureQueries);

}  // namespace
}  // namespace fv::bench
