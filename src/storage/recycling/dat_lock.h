#pragma once

#include <cstdint>
#include <utility>

#include "framevault/types.h"

namespace fv {

class CRecycleCtrl;

enum class DatLockMode {
  kShared,     // for readers
  kExclusive,  // for repair: stands alone
};

// Keeps a dat's name and bytes from being recycled. Dropping it waits for no rename or erase. It
// may outlive a stop of the recycle control, which voids it, but not the recycle control itself.
class DatLock {
 public:
  DatLock() = default;
  DatLock(DatLock&& other) noexcept { *this = std::move(other); }
  DatLock& operator=(DatLock&& other) noexcept {
    if (this != &other) {
      Release();
      m_owner = std::exchange(other.m_owner, nullptr);
      m_run = other.m_run;
      m_dat = other.m_dat;
    }
    return *this;
  }
  ~DatLock() { Release(); }

  explicit operator bool() const { return m_owner != nullptr; }

  // Close the dat first: one that was recycled meanwhile becomes a spare at its last unlock, or,
  // where recycling is busy then, when it is done. False when nothing was held any more.
  bool Release() noexcept;

 private:
  friend class CRecycleCtrl;

  DatLock(CRecycleCtrl& owner, uint64_t run, const ZaFileInfo& dat)
      : m_owner(&owner), m_run(run), m_dat(dat) {}

  CRecycleCtrl* m_owner = nullptr;
  uint64_t m_run = 0;  // which start of the recycle control granted it
  ZaFileInfo m_dat{};
};

}  // namespace fv
