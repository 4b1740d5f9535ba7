#pragma once

#include <cstdint>
#include <map>

#include "framevault/types.h"
#include "storage/recycling/dat_lock.h"

namespace fv {

// The dats that are locked against recycling. A record is one of them only when all of it matches,
// since a host can name a file that merely shares the number. Not thread-safe.
class DatSeqList {
 public:
  enum class Released {
    kNotLocked,
    kStillLocked,
    kLast,
    kLastOfKeptDat,  // see KeepAsDat
  };

  bool Contains(const ZaFileInfo& dat) const;

  // Only shared locks go together.
  [[nodiscard]] bool Acquire(const ZaFileInfo& dat, DatLockMode mode);
  Released Release(const ZaFileInfo& dat);

  // Marks a locked dat as a recording that must outlast its last unlock.
  void KeepAsDat(const ZaFileInfo& dat) { m_entries.at(dat.seq).kept = true; }

 private:
  struct Entry {
    ZaFileInfo dat;
    DatLockMode mode = DatLockMode::kShared;
    int64_t count = 0;
    bool kept = false;
  };

  std::map<uint64_t, Entry> m_entries;
};

}  // namespace fv
