// How the set-up and a recycling request grow with the number of files that a recorder holds.
#include "benchmark.h"
#include "foundation/time.h"
#include "support/dat_builder.h"
#include "support/storage_fixture.h"

namespace fv::bench {
namespace {

constexpr int kChannels = 8;
constexpr int kFewFiles = 2'000;
constexpr int kRounds = 5;
constexpr int kRequestsPerRound = 20;
constexpr _ZATIME kFirstDay{2024, 1, 1, 0, 0, 0, 0};

struct Timings {
  double setupSeconds = 0;
  double requestSeconds = 0;
};

// A dat per channel and hour and an idx file per channel and day. Only the dats that the set-up
// reads, each channel's first and last, hold a recording.
_ZATIME PlaceHistory(test::StorageFixture& storage, int fileCount) {
  const int hours = fileCount / kChannels * 24 / 25;
  uint64_t datSeq = 0;
  uint64_t idxSeq = 0;
  _ZATIME time = kFirstDay;
  const ServerBlocks blocks = test::MakeServerBlocks(test::kLocalServerId);
  const FileIdentity identity{test::kLocalServerId, test::kLocalServerId, blocks, blocks};
  for (int hour = 0; hour < hours; ++hour, time += kMsPerHour) {
    for (const channel_info& row : storage.channels) {
      const ZaFileInfo dat{0, ZaFileCategory::kDatLong, datSeq++, time, row.channel};
      if (hour == 0 || hour == hours - 1) {
        test::DatBuilder(dat, identity).AddSection().Write(storage.Root());
      } else {
        storage.Place(dat);
      }
      if (time.wHour == 0)
        storage.Place({0, ZaFileCategory::kIdxLong, idxSeq++, time, row.channel});
    }
  }
  return time;
}

Timings Measure(int fileCount) {
  test::StorageFixture storage;
  // The real volume, with so much to be kept free that every request recycles. The fixture's own
  // volumes add up their files at each request.
  storage.locations.push_back(test::MakeLocation(storage.folder.Subfolder("full"), 0, 99));
  for (int device = 0; device < kChannels; ++device) storage.AddChannel(device);
  const _ZATIME now = PlaceHistory(storage, fileCount);

  Timings timings;
  timings.setupSeconds = BestSeconds(kRounds, [&] { Require(storage.Start(), "set-up"); });
  Require(storage.told.Repairs().empty(), "a sound history");
  timings.requestSeconds = BestSeconds(kRounds, [&] {
    for (int i = 0; i < kRequestsPerRound; ++i) {
      Require(storage.recycle.PrepareDatFile(now, storage.channels[0].channel, true).has_value(),
              "request");
    }
  });
  Require(storage.told.Removals().size() >= kRounds * kRequestsPerRound, "recycling requests");
  return timings;
}

void MeasureStorage() {
  const Timings few = Measure(kFewFiles);
  const Timings many = Measure(10 * kFewFiles);
  PrintFigure("setup_10x_files_time_ratio", many.setupSeconds / few.setupSeconds);
  PrintFigure("request_10x_files_time_ratio", many.requestSeconds / few.requestSeconds);
}

const Topic kTopic("storage", MeasureStorage);

}  // namespace
}  // namespace fv::bench
