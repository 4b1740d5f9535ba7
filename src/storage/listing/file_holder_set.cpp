/*
 * Runs one listing worker per location and merges what they found. Init starts the threads, and
 * AwaitListing polls until every worker is done or one has failed. A poll stops each finished
 * worker it reaches, which brings the files into the worker, where SortAll orders them and
 * CollectFiles merges them by role. Entry is through m_guard and must not be nested, so MergeKind
 * receives the caller's Guard instead of making its own.
 */
#include "storage/listing/file_holder_set.h"

#include <utility>

#include "foundation/locations.h"
#include "foundation/notify.h"
#include "storage/listing/merged_files.h"

namespace fv {
namespace {

constexpr uint32_t kSourceFile = 53;
constexpr std::chrono::milliseconds kPollPeriod{100};

}  // namespace

CZaFileHolderSet::CZaFileHolderSet(CZaNotify& hub, uint64_t hostServerId)
    : m_hub(hub), m_hostServerId(hostServerId) {}

bool CZaFileHolderSet::Init(std::span<const ZaLocationInfo> locations) {
  const auto entry = m_guard.Enter();
  if (locations.empty()) {
    m_hub.Error(Here(kSourceFile), errors::kInvalidParameter, "pLocationInfo");
    return false;
  }
  m_workers.clear();
  m_sorted = false;

  // The workers stay local until all have started. If the third fails to start, returning destroys
  // all three, which stops the first two, and the set stays empty.
  std::vector<std::unique_ptr<CZaFileHolderWorker>> workers;
  for (const ZaLocationInfo& location : locations) {
    // The position doubles as the location number given to the worker; ReportDuplicate uses a
    // file's locationID to index m_workers.
    const int index = static_cast<int>(workers.size());
    const auto& worker = workers.emplace_back(
        std::make_unique<CZaFileHolderWorker>(m_hub, RootPath(location), index, m_hostServerId));
    if (!worker->Start()) {
      m_hub.Notify(Here(kSourceFile), "%d %d", index,
                   static_cast<int>(worker->GetProgress().state));
      return false;
    }
  }
  m_workers = std::move(workers);
  return true;
}

ListingProgress CZaFileHolderSet::PollListing() {
  const auto entry = m_guard.Enter();
  ListingProgress total;
  total.finished = true;
  for (int location = 0; const auto& worker : m_workers) {
    const WorkerProgress progress = worker->GetProgress();
    // Stopping moves the files out of the thread's Listing into the worker. The outcome was
    // settled before, so this cannot turn a good listing into a failed one.
    if (progress.done) worker->Stop();
    if (progress.state != ListingState::kOk) {
      m_hub.Notify(Here(kSourceFile), "%d %d", location, static_cast<int>(progress.state));
      // Finished is true here although later locations may still be listing; this call does not
      // stop their workers.
      return {true, total.listed, ListingFailure{location, progress.state}};
    }
    total.finished &= progress.done;
    total.listed += progress.listed;
    ++location;
  }
  return total;
}

ListingProgress CZaFileHolderSet::AwaitListing() {
  for (;;) {
    const ListingProgress progress = PollListing();
    if (progress.finished) return progress;
    // Workers that are done return at once, and the first that is not ends the round after at most
    // 100 ms. The next poll then comes even if a thread hangs, and it is GetProgress in that poll
    // that detects a stall.
    for (const auto& worker : m_workers) {
      if (!worker->WaitUntilDone(kPollPeriod)) break;
    }
  }
}

void CZaFileHolderSet::SortAll() {
  const auto entry = m_guard.Enter();
  for (const auto& worker : m_workers) worker->Files().Sort();
  m_sorted = true;
}

CollectedFiles CZaFileHolderSet::CollectFiles() {
  const Guard guard(*this);
  CollectedFiles collected;
  if (!m_sorted) {
    m_hub.Error(Here(kSourceFile), errors::kUnspecified);
    return collected;
  }
  const auto dat = MergeKind(guard, kDatFiles);
  // A conflict among the dat files already decides the result, so the idx files are then not
  // merged.
  const auto idx = dat ? MergeKind(guard, kIdxFiles) : std::nullopt;
  if (!idx) {
    m_hub.Error(Here(kSourceFile), errors::kFileRing);
    collected.conflict = true;
    return collected;
  }
  // The spare files need no check before the dereference, as MergeKind gives up only on the other
  // roles.
  return {.ok = true, .dat = *dat, .spare = *MergeKind(guard, kSpareFiles), .idx = *idx};
}

// Empty when two files share a seq, which only spare files may.
std::optional<FileTally> CZaFileHolderSet::MergeKind(const Guard& guard, FileKinds kind) {
  FileTally tally;
  MergedFiles files(guard, kind);
  while (const auto file = files.FetchMerged()) {
    // The test of the count lets the first file pass even with seq 0. For dat numbers 5, 7, 7 the
    // third is not above 7 and is reported; a spare file in its place would only be counted.
    if (tally.count++ == 0 || file->seq > tally.newest.seq) {
      tally.newest = *file;
    } else if (!kind.spare) {
      ReportDuplicate(tally.newest, *file);
      return std::nullopt;
    }
  }
  return tally;
}

void CZaFileHolderSet::ReportDuplicate(const ZaFileInfo& first, const ZaFileInfo& second) {
  if (first.locationID != second.locationID) {
    m_hub.Notify(Here(kSourceFile), "(%d %" PRIu64 " %d) %d", first.locationID, first.seq,
                 static_cast<int>(first.category), second.locationID);
    m_hub.Notify(Here(kSourceFile));
    return;
  }
  // Both files lie in the same location here, so one root serves for both.
  const char* root = m_workers[static_cast<size_t>(first.locationID)]->Root().c_str();
  m_hub.Notify(Here(kSourceFile), "duplicate files: ([%s] %" PRIu64 " %d) ([%s] %" PRIu64 " %d)",
               root, second.seq, static_cast<int>(second.category), root, first.seq,
               static_cast<int>(first.category));
}

CZaFileHolderSet::WorkerHandle CZaFileHolderSet::Worker(int location) {
  if (location < 0 || location >= Count()) return {};
  return {Guard(*this), *m_workers[static_cast<size_t>(location)]};
}

CZaFileHolderSet::WorkerHandle CZaFileHolderSet::FindWorker(std::string_view root) {
  // The set is entered only on a match, so a root that is not found leaves it free.
  for (const auto& worker : m_workers) {
    if (worker->Root() == root) return {Guard(*this), *worker};
  }
  return {};
}

}  // namespace fv
