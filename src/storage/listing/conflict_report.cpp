/*
 * Builds a text report on sequence numbers from the listed files of every location. The set is
 * entered once for the whole run. Under that guard each worker's files are first tallied by role
 * and day, then the dat and idx files are walked merged over all locations to find files that
 * share a number. Conflicting paths go to the main report and, grouped by root, to a list in each
 * location involved.
 */
#include "storage/listing/conflict_report.h"

#include <algorithm>
#include <map>

#include "foundation/buffered_file.h"
#include "foundation/notify.h"
#include "foundation/path.h"
#include "foundation/text_file.h"
#include "framevault/time.h"
#include "storage/listing/file_text.h"
#include "storage/listing/merged_files.h"

namespace fv {
namespace {

constexpr int kMaxPairsInReport = 512;
constexpr uint64_t kGigabyte = 1024 * kMiB;
constexpr uint64_t kTerabyte = 1024 * kGigabyte;

struct DayStat {
  int count = 0;
  // The bounds start inverted, so that the first file of a day sets both.
  uint64_t lowestSeq = UINT64_MAX;
  uint64_t highestSeq = 0;
};
using DayStats = std::map<int, DayStat>;  // by yyyymmdd; spare files have day 0

DayStats StatsOf(CZaFileHolderWorker& worker, FileKinds kind) {
  DayStats stats;
  worker.BeginFetch(kind);
  while (const auto file = worker.FetchNext()) {
    int day = 0;
    int hour = 0;
    ZaTimeToTimeSpan(file->clock, day, hour);
    DayStat& stat = stats[day];
    ++stat.count;
    stat.lowestSeq = std::min(stat.lowestSeq, file->seq);
    stat.highestSeq = std::max(stat.highestSeq, file->seq);
  }
  return stats;
}

// Whether the numbers fail to rise with the days.
bool Overlaps(const DayStats& stats) {
  // The map runs in day order, so comparing neighbours is enough. A day with 5 to 9 followed by
  // one with 9 to 12 overlaps, as 9 >= 9; no day or a single one never does.
  return std::ranges::adjacent_find(stats, [](const auto& day, const auto& next) {
           return day.second.highestSeq >= next.second.lowestSeq;
         }) != stats.end();
}

// Returns the bytes that the files take.
uint64_t WriteStats(TextWriter& out, const char* role, const DayStats& stats) {
  out.Print("--- %s files ---\n", role);
  uint64_t bytes = 0;
  for (int row = 0; const auto& [day, stat] : stats) {
    out.Print("%4d: [%d] count = %d(%" PRIu64 " - %" PRIu64 ")\n", row++, day, stat.count,
              stat.lowestSeq, stat.highestSeq);
    bytes += static_cast<uint64_t>(stat.count) * kStorageFileSize;
  }
  return bytes;
}

void WriteLocation(TextWriter& out, CZaFileHolderWorker& worker) {
  const DayStats dats = StatsOf(worker, kDatFiles);
  const DayStats idxFiles = StatsOf(worker, kIdxFiles);
  out.Print("<%s>\n", worker.Root().c_str());
  uint64_t bytes = WriteStats(out, "dat", dats);
  bytes += WriteStats(out, "idx", idxFiles);
  // Spare files add to the size but stay out of the overlap check: they all fall under day 0, so
  // there are no days to compare.
  bytes += WriteStats(out, "tmp", StatsOf(worker, kSpareFiles));

  // At 48 MiB a file, 21845 files print as 1023.984 GB and 21846 as 1.000 TB.
  const bool large = bytes > kTerabyte;
  out.Print("--- summary ---\n    %s\n", worker.Root().c_str());
  out.Print("    total_size = %.3f %s, date_overlapped = %s\n\n",
            static_cast<double>(bytes) / static_cast<double>(large ? kTerabyte : kGigabyte),
            large ? "TB" : "GB", Overlaps(dats) || Overlaps(idxFiles) ? "YES" : "No");
}

void WriteConflicts(TextWriter& out, const CZaFileHolderSet::Guard& guard) {
  std::map<std::string, std::string> listByRoot;
  int conflicts = 0;
  out.Write("\n");
  for (const FileKinds kind : {kDatFiles, kIdxFiles}) {
    MergedFiles files(guard, kind);
    const auto enlist = [&](const ZaFileInfo& file) {
      const std::string line = PathText(files.RootOf(file), file) + "\n";
      listByRoot[files.RootOf(file)] += line;
      // The count is raised before this runs, so pairs 1 to 512 are printed here. Later pairs
      // still reach the lists by root and the final count.
      if (conflicts <= kMaxPairsInReport) out.Write(line);
    };
    for (std::optional<ZaFileInfo> previous, file; (file = files.FetchMerged()); previous = file) {
      // Relies on the merged files coming in rising order, so that equal numbers are neighbours.
      // Numbers 7, 7, 7 make two conflicts, with the middle file listed in both. As `previous`
      // starts empty for each role, a dat and an idx may share a number.
      if (!previous || file->seq > previous->seq) continue;
      ++conflicts;
      enlist(*previous);
      enlist(*file);
      if (conflicts <= kMaxPairsInReport) out.Write("\n");
    }
  }
  out.Print("conflict count = %d\n", conflicts);

  for (const auto& [root, paths] : listByRoot) {
    if (auto list = TextWriter::Open(root + "/FV_conflict_list.log")) list->Write(paths);
  }
}

}  // namespace

void ConflictReport::Write(CZaNotify& hub, CZaFileHolderSet& holders) {
  const auto log = SplitPath(hub.Log(0)->Path());
  if (!log) return;
  auto out = TextWriter::Open(log->folder + "/FV_conflict.log");
  if (!out) return;

  const CZaFileHolderSet::Guard guard(holders);
  for (const auto& worker : guard.Workers()) WriteLocation(*out, *worker);
  WriteConflicts(*out, guard);
}

}  // namespace fv
