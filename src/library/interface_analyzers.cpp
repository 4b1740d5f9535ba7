// IFramevault: the directory analyzers.

#include <algorithm>

#include "foundation/path.h"
#include "library/framevault_imp.h"
#include "library/host_arrays.h"

namespace fv {

CZaDirAnalyzer* FramevaultImp::CreateDirAnalyzer() {
  // emplace_back returns a reference to the new element, whose address serves as the handle; if it
  // throws, Locked() gives null.
  return Locked([&] { return &m_analyzers.emplace_back(m_context.hub); });
}

int FramevaultImp::DestroyDirAnalyzer(CZaDirAnalyzer* analyzer) {
  // Compares addresses only, so a null or unknown pointer matches nothing and removes nothing.
  Locked([&] { m_analyzers.remove_if([&](const auto& each) { return &each == analyzer; }); });
  return 1;
}

int FramevaultImp::SetDirAnalyzerOptions(CZaDirAnalyzer* analyzer, uint32_t analyzeSections,
                                         uint32_t perChannelSegments, uint32_t ignoreAttributes,
                                         uint32_t eventLog, uint32_t eventPreSeconds,
                                         uint32_t eventPostSeconds, uint32_t tsThresholdMs,
                                         const ZaChar* path) {
  const SectionAnalyzerSettings sections{.perChannelSegments = perChannelSegments != 0,
                                         .ignoreAttributes = ignoreAttributes != 0,
                                         .eventLog = eventLog != 0,
                                         .eventMargins = {static_cast<int32_t>(eventPreSeconds),
                                                          static_cast<int32_t>(eventPostSeconds)},
                                         .tsThresholdMs = tsThresholdMs};
  return analyzer != nullptr && Guarded([&] {
           const auto folder = PathFromHost(path);
           // PathFromHost() gives nothing for a path it refuses; the options then stay as they
           // were and the result is 0.
           if (folder) analyzer->SetOptions({analyzeSections != 0, sections, folder});
           return folder.has_value();
         });
}

int FramevaultImp::StartDirAnalyzer(CZaDirAnalyzer* analyzer, const ZaLocationInfo* locations,
                                    uint32_t locationCount, uint32_t mode, uint64_t hostServerId) {
  // A count above 2147483647 becomes negative and, like a null array, gives an empty span.
  const auto given = HostSpan(locations, static_cast<int32_t>(locationCount));
  return analyzer != nullptr && Locked([&] { return analyzer->Start(given, mode, hostServerId); });
}

int FramevaultImp::StopDirAnalyzer(CZaDirAnalyzer* analyzer, uint32_t* results) {
  // Runs without the library lock, so a slow stop does not hold up the calls that take it. If
  // Stop() throws, the results are still fetched.
  if (analyzer != nullptr) Guarded([&] { analyzer->Stop(); });
  return GetDirAnalyzerResult(analyzer, results);
}

int FramevaultImp::GetDirAnalyzerResult(CZaDirAnalyzer* analyzer, uint32_t* results) {
  if (analyzer == nullptr) return 0;
  // The host's array has no stated size and must hold everything that Results() returns.
  if (results != nullptr) std::ranges::copy(analyzer->Results(), results);
  return 1;
}

int FramevaultImp::IsDirAnalyzerRunning(CZaDirAnalyzer* analyzer) {
  // A null pointer is reported as not running.
  return analyzer != nullptr && analyzer->IsRunning();
}

}  // namespace fv
