#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/pool_ptr.h"
#include "recording/iblock.h"

namespace fv {

using IBlockPtr = PoolPtr<ZaIBlock>;

// A channel's fixed number of I-blocks. It never grows: running out of them is how a channel learns
// that the disk is behind. Thread-safe.
class ZaIBlockPool final : private Lender {
 public:
  // The first `untrimmedCount` I-blocks keep their memory while they are free.
  ZaIBlockPool(CZaBlockAllocator& allocator, const IBlockCapacity& capacity, size_t count,
               size_t untrimmedCount);
  ~ZaIBlockPool() { Destroy(); }

  // An empty I-block, or null when all are in use.
  [[nodiscard]] IBlockPtr Acquire();

  size_t InUse() const;

  // Waits until every I-block is back, and frees them all.
  void Destroy();

 private:
  struct Slot {
    std::unique_ptr<ZaIBlock> iblock;
    bool inUse = false;
  };

  void Release(uint32_t slot, const void* lent) noexcept override;

  const size_t m_untrimmedCount;
  mutable std::mutex m_mutex;
  std::condition_variable m_completed;
  std::vector<Slot> m_slots;
  size_t m_inUse = 0;
};

}  // namespace fv
