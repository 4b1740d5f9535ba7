// How the set-up and a recycling request grow with the number of files that a recorder holds.

#include "benchmark.h"
#include "foundation/time.h"
#include "index/main/idx_ctrl.h"
#include "support/index_fixture.h"
#include "support/recorder.h"

namespace fv::bench {
namespace {

constexpr int kChannels = 8;
constexpr int kHoursPerDay = kMsPerDay / kMsPerHour;
constexpr int kFewFiles = 2'000;
constexpr int kRounds = 7;
constexpr int kRequestsPerRound = 20;
constexpr uint32_t kAlmostAllPercent = 99;
constexpr _ZATIME kFirstDay{2024, 1, 1, 0, 0, 0, 0};

// Sparse files: a dat per channel and hour, and a real idx file per channel and day. Only the dats
// that the set-up reads, each channel's first and last, hold their recording.
class History {
 public:
  explicit History(int fileCount) : m_days(fileCount / kChannels / (kHoursPerDay + 1)) {
    // The real volume, with so much to be kept free that every request recycles. The fixture's own
    // volumes add up their files at each request.
    m_storage.locations = {
        test::MakeLocation(m_storage.folder.Subfolder("disk0"), 0, kAlmostAllPercent)};
    m_storage.channels.clear();
    for (int device = 0; device < kChannels; ++device) m_storage.AddChannel(device);
    for (uint64_t seq = 0; seq < static_cast<uint64_t>(m_days) * kChannels; ++seq) {
      m_storage.Place({.category = ZaFileCategory::kSpare64, .seq = seq});
    }
    PlaceAndIndexDats();
  }

  // All of SetupService: listing, sorting, the storage tables and the index.
  double SetupSeconds() {
    test::Recorder recorder(1, m_storage.folder.Path());
    recorder.channels = m_storage.channels;
    recorder->SetLogLevel(0, static_cast<uint32_t>(LogLevel::kInfo));
    const double seconds = BestSeconds(kRounds, [&] { Require(recorder.Setup(), "set-up"); });

    uint32_t days = 0;
    uint32_t datRepairs = 0;
    uint32_t idxRepairs = 0;
    Require(recorder->StartService() == 1, "start");
    recorder->GetRecordDays(kSourceMain, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0, &days, nullptr);
    recorder->GetRepairProgress(nullptr, nullptr, &datRepairs, nullptr, &idxRepairs);
    Require(std::cmp_equal(days, m_days) && datRepairs + idxRepairs == 0, "a sound history");
    return seconds;
  }

  double RequestSeconds() {
    Require(m_storage.Start(), "start recycling");
    const ChannelKey channel = m_storage.channels[0].channel;
    const _ZATIME now = ZaTimeAddSpan64(kFirstDay, m_days * kMsPerDay);
    const double seconds = BestSeconds(kRounds, [&] {
      for (int i = 0; i < kRequestsPerRound; ++i) {
        Require(m_storage.recycle.PrepareDatFile(now, channel, true).has_value(), "request");
      }
    });
    Require(m_storage.told.Removals().size() >= kRounds * kRequestsPerRound, "requests recycle");
    return seconds;
  }

 private:
  void PlaceAndIndexDats() {
    CIdxCtrl index(m_storage.Services());
    Require(m_storage.Start() && index.Start({.threaded = false, .locations = m_storage.locations}),
            "start the index");
    const int hours = m_days * kHoursPerDay;
    for (int hour = 0; hour < hours; ++hour) {
      const _ZATIME start = ZaTimeAddSpan64(kFirstDay, hour * kMsPerHour);
      for (int device = 0; device < kChannels; ++device) {
        const auto dat = m_storage.MakeDat({.start = start, .sections = 1, .deviceId = device});
        m_storage.Place(dat.Dat());
        if (hour == 0 || hour == hours - 1) dat.Write(m_storage.Root());
        Require(index.PostSection(m_storage.MakeSection(dat, 0)) == HandOver::kAccepted, "index");
      }
    }
    index.Stop();
    m_storage.recycle.Stop();
  }

  const int m_days;
  test::IndexFixture m_storage{test::IndexFixture::ItemArrays::kDefault};
};

struct Timings {
  double setupSeconds = 0;
  double requestSeconds = 0;
};

Timings Measure(int fileCount) {
  History history(fileCount);
  return {history.SetupSeconds(), history.RequestSeconds()};
}

void MeasureStorage() {
  const Timings few = Measure(kFewFiles);
  const Timings many = Measure(10 * kFewFiles);
  PrintFigure("setup_20000_files_ms", many.setupSeconds * kMsPerSecond);
  PrintFigure("setup_10x_files_time_ratio", many.setupSeconds / few.setupSeconds);
  PrintFigure("request_10x_files_time_ratio", many.requestSeconds / few.requestSeconds);
}

const Topic kTopic("storage", MeasureStorage);

}  // namespace
}  // namespace fv::bench
