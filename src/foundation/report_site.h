#pragma once

#include <cstdint>

#include "foundation/log.h"
#include "framevault/types.h"

namespace fv {

using NotifyKind = ZaNotifyKind;

inline constexpr int32_t kNoLocation = -1;

// Who reports, and how loudly. Hosts receive the first two numbers as the report's code, so a
// component keeps them fixed in constants named for what happened:
//   constexpr ReportSite kSpillFailed{kSourceFile, 596};
//   constexpr ReportSite kStoreWriteFailed{kSourceFile, 607, NotifyKind::kError};
struct ReportSite {
  uint32_t sourceFileId = 0;
  uint32_t sourceLine = 0;
  NotifyKind kind = NotifyKind::kReport;
  LogLevel level = LogLevel::kImportant;
  int32_t location = kNoLocation;

  // The same site, blaming a storage location.
  constexpr ReportSite At(int32_t locationIndex) const {
    return {sourceFileId, sourceLine, kind, level, locationIndex};
  }
  constexpr ReportSite As(NotifyKind otherKind) const {
    return {sourceFileId, sourceLine, otherKind, level, location};
  }
};

// A site without a fixed number carries the line of the call.
constexpr ReportSite Here(uint32_t sourceFileId, NotifyKind kind = NotifyKind::kReport,
                          LogLevel level = LogLevel::kImportant, uint32_t line = __builtin_LINE()) {
  return {sourceFileId, line, kind, level};
}

}  // namespace fv
