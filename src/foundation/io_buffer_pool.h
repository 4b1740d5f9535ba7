#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/memory_budget.h"
#include "foundation/pool_ptr.h"
#include "platform/pages.h"

namespace fv {

// A buffer on loan from a CZaIoBufferPool, or none.
struct IoBuffer {
  PoolPtr<uint8_t[]> memory;
  size_t size = 0;

  explicit operator bool() const { return memory != nullptr; }
  MutableByteView Bytes() const { return {memory.get(), memory ? size : 0}; }
};

// Equal page-aligned buffers, charged to the budget when first needed and then kept for reuse.
// Thread-safe.
class CZaIoBufferPool final : private Lender {
 public:
  // A pool that holds no more than `reserved` buffers, rounded up to a power of two, is never
  // trimmed.
  CZaIoBufferPool(CZaMemBudget& budget, size_t bufferSize, size_t reserved);
  // No buffer may be out.
  ~CZaIoBufferPool();

  // None when the budget or the system refuses.
  [[nodiscard]] IoBuffer Get();

  // Gives back every idle buffer, when IsWorthTrimming says so.
  void Trim(uint32_t percent);

  size_t BufferSize() const { return m_bufferSize; }
  MemoryUsage Usage() const;

 private:
  void Release(uint32_t slot, const void* lent) noexcept override;
  bool AddBufferLocked();
  void FreeIdleLocked();
  size_t AllocatedLocked() const { return m_slots.size() - m_empty.size(); }

  CZaMemBudget& m_budget;
  const size_t m_bufferSize;
  const size_t m_reserved;

  mutable std::mutex m_mutex;
  std::vector<platform::Pages> m_slots;
  std::vector<uint32_t> m_idle;   // slots whose buffer is free
  std::vector<uint32_t> m_empty;  // slots whose buffer was trimmed
};

}  // namespace fv
