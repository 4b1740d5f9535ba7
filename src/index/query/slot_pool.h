#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "foundation/block_allocator.h"

namespace fv {

// Slots the size of an idx file's quarter array, cut from the blocks of an
// allocator so that they count against the memory budget. Blocks are kept until
// the pool goes, which it may only do after every slot has come back. Thread-safe.
class CZaSlotPool {
 public:
  static constexpr size_t kSlotBytes = 3072;

  struct Return {
    void operator()(void* slot) const { pool->Release(slot); }
    CZaSlotPool* pool = nullptr;
  };
  template <typename T>
  using Ptr = std::unique_ptr<T, Return>;

  explicit CZaSlotPool(CZaBlockAllocator& allocator) : m_allocator(allocator) {}
  ~CZaSlotPool();

  // A value-initialised T in a slot; null when memory is short.
  template <typename T>
  Ptr<T> Get() {
    static_assert(sizeof(T) <= kSlotBytes && std::is_trivially_destructible_v<T>);
    void* slot = Take();
    return Ptr<T>(slot ? std::construct_at(static_cast<T*>(slot)) : nullptr, Return{this});
  }

 private:
  void* Take();
  void Release(void* slot);
  bool AddBlockLocked();

  CZaBlockAllocator& m_allocator;
  std::mutex m_mutex;
  std::vector<Block> m_blocks;
  std::vector<void*> m_free;  // has room for every slot, so that Release cannot fail
  size_t m_slotCount = 0;
};

}  // namespace fv
