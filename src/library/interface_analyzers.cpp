// IFramevault: the directory analyzers.

#include "library/framevault_imp.h"

namespace fv {

CZaDirAnalyzer* FramevaultImp::CreateDirAnalyzer() { return nullptr; }

int FramevaultImp::DestroyDirAnalyzer(CZaDirAnalyzer*) { return 1; }

int FramevaultImp::SetDirAnalyzerOptions(CZaDirAnalyzer*, uint32_t, uint32_t, uint32_t, uint32_t,
                                         uint32_t, uint32_t, uint32_t, const ZaChar*) {
  return 0;
}

int FramevaultImp::StartDirAnalyzer(CZaDirAnalyzer*, const ZaLocationInfo*, uint32_t, uint32_t,
                                    uint64_t) {
  return 0;
}

int FramevaultImp::StopDirAnalyzer(CZaDirAnalyzer*, uint32_t*) { return 0; }

int FramevaultImp::GetDirAnalyzerResult(CZaDirAnalyzer*, uint32_t*) { return 0; }

int FramevaultImp::IsDirAnalyzerRunning(CZaDirAnalyzer*) { return 0; }

}  // namespace fv
