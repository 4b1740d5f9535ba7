#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/locations.h"
#include "foundation/thread.h"
#include "host/location_claim.h"
#include "tools/analyzers/section_analyzer.h"

namespace fv {

class CZaFileHolderSet;
class CZaNotify;

// The words that tell the host how far an analysis has got, in the order in which it gets them.
enum DirAnalyzerWord : size_t {
  kDatFileCount,
  kSpareFileCount,
  kIdxFileCount,
  kAnalysisStarted,
  kAnalysisFinished,  // completed or stopped early
  kDatsVisited,
  kBadDats,
  kDirAnalyzerWordCount,
};

struct DirAnalyzerOptions {
  bool analyzeSections = false;  // feed the sections of every good dat to a section analyzer
  SectionAnalyzerSettings sections{.ignoreAttributes = true};
  // The section analyzer writes into "Log" below this folder; when empty, below the host program's.
  std::optional<std::string> folder;
};

}  // namespace fv

// Examines storage locations without a service: lists and counts their files, then verifies every
// dat, oldest first, on a thread of its own and logs the bad ones. From Start to Stop it claims the
// locations as a recording service would. Thread-safe.
class CZaDirAnalyzer {
 public:
  explicit CZaDirAnalyzer(fv::CZaNotify& hub) : m_hub(hub) {}
  ~CZaDirAnalyzer() { Stop(); }

  // For the next run.
  void SetOptions(fv::DirAnalyzerOptions options);

  // Ends an earlier run, and returns once the locations are listed. `mode` is the file verifier's.
  // When files share a sequence number it writes the conflict report and fails.
  [[nodiscard]] bool Start(fv::LocationView locations, uint32_t mode, uint64_t hostServerId);

  // Releases the locations and keeps the results. Waits at most ten seconds for the thread.
  void Stop();

  // From Start to Stop, also once the work is finished.
  bool IsRunning() const { return m_thread.IsStarted(); }

  std::array<uint32_t, fv::kDirAnalyzerWordCount> Results() const;

 private:
  class Run;

  bool ListAndCollect(fv::CZaFileHolderSet& holders, fv::LocationView locations);
  bool StartClaimed(fv::LocationView locations, uint32_t mode, uint64_t hostServerId);
  void StopLocked();

  fv::CZaNotify& m_hub;
  std::array<std::atomic<uint32_t>, fv::kDirAnalyzerWordCount> m_results = {};

  std::mutex m_mutex;  // guards the members below
  fv::DirAnalyzerOptions m_options;
  fv::LocationClaim m_claim;
  std::shared_ptr<Run> m_run;
  fv::CWxThread m_thread;
};
