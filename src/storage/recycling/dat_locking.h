#pragma once

#include <optional>
#include <string>

#include "foundation/log.h"
#include "storage/recycling/recycle_state.h"

namespace fv {

// Grants and takes back the locks that CRecycleCtrl describes. The records may come from a host.
class DatLocking {
 public:
  explicit DatLocking(RecycleState& state) : m_state(state) {}

  [[nodiscard]] bool LockDatFile(const ZaFileInfo& dat, DatLockMode mode, DatHolder holder);
  // Releases only one of the holder's own locks.
  [[nodiscard]] bool UnlockDatFile(const ZaFileInfo& dat, DatHolder holder);

  // The storage file that the path names in one of the locations.
  std::optional<ZaFileInfo> Resolve(const std::string& path) const;

 private:
  bool CheckIsDat(const ZaFileInfo& file) const;
  bool Refuse(const char* reason, const ZaFileInfo& file, LogLevel level = LogLevel::kImportant,
              uint32_t line = __builtin_LINE()) const;

  RecycleState& m_state;
};

}  // namespace fv
