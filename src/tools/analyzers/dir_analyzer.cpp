/*
 * Lists the files of the claimed locations on the caller's thread, then verifies the dats on a
 * second thread and counts the outcome in atomic words. Start holds the analyzer's mutex
 * throughout: it ends the old run, claims, lists, copies what the thread needs into a Run and
 * starts it. The thread takes only the Run's own mutex, and reaches the analyzer through a pointer
 * that Detach clears under that mutex.
 */
#include "tools/analyzers/dir_analyzer.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "foundation/check.h"
#include "foundation/notify.h"
#include "foundation/path.h"
#include "foundation/time.h"
#include "storage/listing/conflict_report.h"
#include "storage/listing/file_text.h"
#include "storage/listing/merged_files.h"
#include "verify/file_verifier.h"

using namespace fv;

namespace {

constexpr uint32_t kSourceFile = 71;
constexpr ReportSite kClaimFailed{kSourceFile, 75, NotifyKind::kWarning};
constexpr ReportSite kNotListed{kSourceFile, 82};
constexpr ReportSite kNoMemoryToList{kSourceFile, 147, NotifyKind::kWarning};
constexpr ReportSite kListingNotStarted{kSourceFile, 158};
constexpr ReportSite kListed{kSourceFile, 172, NotifyKind::kLogOnly};
constexpr ReportSite kSorted{kSourceFile, 175, NotifyKind::kLogOnly};
constexpr ReportSite kListingFailed{kSourceFile, 179};
constexpr ReportSite kCollectFailed{kSourceFile, 192};
constexpr ReportSite kInvalidDat{kSourceFile, 265, NotifyKind::kLogOnly};
constexpr ReportSite kBrokenDat{kSourceFile, 275, NotifyKind::kLogOnly};
constexpr ReportSite kFalseDat{kSourceFile, 281, NotifyKind::kLogOnly};

constexpr size_t kQuickDatsPerStopCheck = 20;
constexpr size_t kDeepDatsPerStopCheck = 4;
constexpr std::chrono::seconds kStopLimit{10};

}  // namespace

// The thread's work and all that it touches. It reaches the analyzer only until Detach, so a thread
// that hangs in the disk can be left behind.
class CZaDirAnalyzer::Run {
 public:
  // Copies all that the thread needs, because the holder set ends with StartClaimed while the
  // thread works on. The roots are stored in worker order, and VerifyDat indexes them by
  // locationID, so the two orders must agree. The options are read here under the analyzer's
  // mutex, which Start holds.
  Run(CZaDirAnalyzer& owner, CZaFileHolderSet& holders, VerifyMode mode)
      : m_mode(mode), m_owner(&owner) {
    const CZaFileHolderSet::Guard guard(holders);
    for (const auto& worker : guard.Workers()) m_roots.push_back(worker->Root());
    MergedFiles dats(guard, kDatFiles);
    while (const auto dat = dats.FetchMerged()) m_dats.push_back(*dat);

    const DirAnalyzerOptions& options = owner.m_options;
    const auto folder = options.folder ? options.folder : ModuleFolder();
    if (options.analyzeSections && folder)
      m_sections.emplace().Open(*folder, "Log", options.sections);
  }

  void Execute(const ThreadSignals& signals) {
    Count(kAnalysisStarted);
    // An allocation failure in the analysis ends inside Guarded, so the finished word is still
    // counted.
    Guarded([&] { Analyze(signals); });
    Count(kAnalysisFinished);
  }

  // Count and Log use the owner under the same mutex, so once this returns neither is still using
  // it and later calls find null.
  void Detach() {
    const std::lock_guard lock(m_mutex);
    m_owner = nullptr;
  }

 private:
  void Analyze(const ThreadSignals& signals) {
    // The stop signal is polled only after every 20th or 4th dat. With a step of 4, a stop that
    // arrives during dat 7 takes effect after dat 8.
    const size_t checkStep =
        m_mode <= VerifyMode::kSections ? kQuickDatsPerStopCheck : kDeepDatsPerStopCheck;
    CZaFileVerifier verifier;
    for (size_t visited = 0; const ZaFileInfo& dat : m_dats) {
      // A detached run returns here without Finish, whereas a requested stop breaks out of the
      // loop and still closes the open segments.
      if (!Count(kDatsVisited)) return;
      VerifyDat(dat, verifier);
      if (++visited % checkStep == 0 && signals.StopRequested()) break;
    }
    if (m_sections) m_sections->Finish();
  }

  void VerifyDat(const ZaFileInfo& dat, CZaFileVerifier& verifier) {
    const std::string path = PathText(m_roots[static_cast<size_t>(dat.locationID)], dat);
    const VerifyResult result = verifier.VerifyDescribed(path, m_mode);
    // Unreadable dats are logged as invalid, readable but unsound ones as broken. Both count as
    // bad, and their sections are not analyzed.
    if (!result.WasRead() || !result.IsSound()) {
      Log(result.WasRead() ? kBrokenDat : kInvalidDat, result.WasRead() ? "broken" : "invalid", dat,
          path);
      Count(kBadDats);
      return;
    }
    if (m_mode >= VerifyMode::kDigests && result.fileEncryptMode != ChecksumMethod::kNone &&
        !result.dataIntact) {
      Log(kFalseDat, "false", dat, path);
    }
    if (!m_sections) return;
    // The index advances for a refused section too, so it stays the section's position in the dat.
    // The origin only views `path`, which outlives the call.
    for (uint32_t index = 0; const FILE_TAIL_ITEM& section : verifier.Items()) {
      // A section of another channel than the name's is merely left out of the statistics.
      static_cast<void>(m_sections->AddSection(dat.chdef, section, SectionOrigin{path, index++}));
    }
  }

  // False once detached.
  bool Count(DirAnalyzerWord word) {
    const std::lock_guard lock(m_mutex);
    if (m_owner) ++m_owner->m_results[word];
    return m_owner != nullptr;
  }

  void Log(const ReportSite& site, const char* verdict, const ZaFileInfo& dat,
           const std::string& path) {
    const std::lock_guard lock(m_mutex);
    if (m_owner)
      m_owner->m_hub.Notify(site, "%s dat: %d<%s>", verdict, dat.locationID, path.c_str());
  }

  const VerifyMode m_mode;
  std::vector<std::string> m_roots;
  FileInfoArray m_dats;
  std::optional<CZaSectionAnalyzer> m_sections;

  std::mutex m_mutex;
  CZaDirAnalyzer* m_owner;
};

void CZaDirAnalyzer::SetOptions(DirAnalyzerOptions options) {
  const std::lock_guard lock(m_mutex);
  m_options = std::move(options);
}

// The earlier run ends before any argument is checked, so a refused mode or location also leaves
// nothing running. After the claim, every failure passes through StopLocked, which gives the claim
// back.
bool CZaDirAnalyzer::Start(LocationView locations, uint32_t mode, uint64_t hostServerId) {
  const std::lock_guard lock(m_mutex);
  StopLocked();
  if (mode > static_cast<uint32_t>(VerifyMode::kWholeImage)) return false;
  if (!AreLocationPathsDistinct(locations)) {
    m_hub.Notify(kClaimFailed);
    return false;
  }
  if (!m_claim.SetLocations(LocationUse::kRecording, locations)) return false;

  try {
    if (StartClaimed(locations, mode, hostServerId)) return true;
  } catch (const std::bad_alloc&) {
    m_hub.Notify(kNoMemoryToList);
    m_hub.Notify(kNotListed);
  }
  StopLocked();
  return false;
}

bool CZaDirAnalyzer::StartClaimed(LocationView locations, uint32_t mode, uint64_t hostServerId) {
  CZaFileHolderSet holders(m_hub, hostServerId);
  if (!ListAndCollect(holders, locations)) {
    m_hub.Notify(kNotListed);
    return false;
  }
  m_run = std::make_shared<Run>(*this, holders, static_cast<VerifyMode>(mode));
  // The thread holds its own reference to the run, so the run outlives m_run if StopWithin gives
  // up on a hanging disk.
  return m_thread.Start("fv-dir-analyzer", [run = m_run](auto& signals) { run->Execute(signals); });
}

bool CZaDirAnalyzer::ListAndCollect(CZaFileHolderSet& holders, LocationView locations) {
  Stopwatch stopwatch;
  if (!holders.Init(locations)) {
    m_hub.Notify(kListingNotStarted);
    return false;
  }
  const ListingProgress listing = holders.AwaitListing();
  m_hub.Notify(kListed, "Listed files: %d, %s", listing.listed,
               DurationToString(stopwatch.LapMs()).c_str());
  holders.SortAll();
  m_hub.Notify(kSorted, "Sort files: %s", DurationToString(stopwatch.LapMs()).c_str());
  if (listing.failure) {
    m_hub.Notify(kListingFailed);
    return false;
  }

  // The words are cleared only once the listing has succeeded: a failed listing leaves the
  // previous results, a failed collection leaves zeros. The old run is detached by then and cannot
  // add to them.
  for (auto& word : m_results) word = 0;
  const CollectedFiles files = holders.CollectFiles();
  if (!files.ok) {
    m_hub.Notify(kCollectFailed);
    if (files.conflict) ConflictReport::Write(m_hub, holders);
    return false;
  }
  m_results[kDatFileCount] = static_cast<uint32_t>(files.dat.count);
  m_results[kSpareFileCount] = static_cast<uint32_t>(files.spare.count);
  m_results[kIdxFileCount] = static_cast<uint32_t>(files.idx.count);
  return true;
}

void CZaDirAnalyzer::Stop() {
  const std::lock_guard lock(m_mutex);
  StopLocked();
}

void CZaDirAnalyzer::StopLocked() {
  if (m_run) {
    m_thread.StopWithin(kStopLimit);
    std::exchange(m_run, nullptr)->Detach();
  }
  // Done without a run as well, since a failed listing leaves a claim but no run.
  m_claim.Release(LocationUse::kRecording);
}

// Takes no lock, so a host can poll while Start is still listing under the mutex.
std::array<uint32_t, kDirAnalyzerWordCount> CZaDirAnalyzer::Results() const {
  // In this order the counts are final whenever the finished flag is seen.
  std::array<uint32_t, kDirAnalyzerWordCount> words{};
  std::ranges::copy(m_results, words.begin());
  return words;
}
