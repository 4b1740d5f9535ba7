#pragma once

#include <optional>
#include <string>

#include "foundation/log.h"
#include "storage/recycling/recycle_state.h"

namespace fv {

// Grants and takes back the locks that CRecycleCtrl describes. The records may come from a host.
// Locking and unlocking touch no file: they run under the lock that guards the tables for queries,
// and a dat that its last unlock frees is made a spare later, under the recycle lock.
class DatLocking {
 public:
  explicit DatLocking(RecycleState& state) : m_state(state) {}

  [[nodiscard]] bool LockDatFile(const ZaFileInfo& dat, DatLockMode mode, DatHolder holder);
  // Releases only one of the holder's own locks.
  [[nodiscard]] bool UnlockDatFile(const ZaFileInfo& dat, DatHolder holder);

  // Under the recycle lock: renames into spares the dats whose last lock has gone since.
  void SpareUnlockedDats();

  // Reports an unlock that finds no lock to release.
  bool RefuseUnlock(const ZaFileInfo& dat) const { return Refuse("missing", dat); }

  // The storage file that the path names in one of the locations.
  std::optional<ZaFileInfo> Resolve(const std::string& path) const;

 private:
  bool CheckIsDat(const ZaFileInfo& file) const;
  bool Refuse(const char* reason, const ZaFileInfo& file, LogLevel level = LogLevel::kImportant,
              uint32_t line = __builtin_LINE()) const;

  RecycleState& m_state;
};

}  // namespace fv
