#pragma once

#include <cstdint>
#include <map>

#include "framevault/types.h"
#include "storage/recycling/dat_lock.h"

namespace fv {

// Who took a lock. The host counts its own locks and may unlock a dat that it never locked, so its
// count is kept apart from the library's readers, whose locks are tokens.
enum class DatHolder { kLibrary, kHost };

// The dats that are locked against recycling. A record is one of them only when all of it matches,
// since a host can name a file that merely shares the number. Not thread-safe.
class DatSeqList {
 public:
  enum class Released {
    kNotLocked,  // by that holder
    kStillLocked,
    kLast,
    kLastOfKeptDat,  // see KeepAsDat
  };

  bool Contains(const ZaFileInfo& dat) const;

  // Only shared locks go together.
  [[nodiscard]] bool Acquire(const ZaFileInfo& dat, DatLockMode mode, DatHolder holder);
  Released Release(const ZaFileInfo& dat, DatHolder holder);

  // Marks a locked dat as a recording that must outlast its last unlock.
  void KeepAsDat(const ZaFileInfo& dat) { m_entries.at(dat.seq).kept = true; }

 private:
  struct Entry {
    ZaFileInfo dat;
    DatLockMode mode = DatLockMode::kShared;
    int64_t libraryCount = 0;
    int64_t hostCount = 0;
    bool kept = false;

    int64_t& CountOf(DatHolder holder) {
      return holder == DatHolder::kHost ? hostCount : libraryCount;
    }
  };

  std::map<uint64_t, Entry> m_entries;
};

}  // namespace fv
