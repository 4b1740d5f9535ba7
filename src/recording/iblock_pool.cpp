/*
 * Lends out a fixed set of I-blocks made up front. Acquire marks the first free slot and returns a
 * pointer that carries the slot's number; giving it back reaches Release, which empties the
 * I-block and frees the slot. One mutex guards the slots and their count.
 */
#include "recording/iblock_pool.h"

#include <algorithm>

namespace fv {

ZaIBlockPool::ZaIBlockPool(CZaBlockAllocator& allocator, const IBlockCapacity& capacity,
                           size_t count, size_t untrimmedCount)
    : m_untrimmedCount(untrimmedCount), m_slots(count) {
  for (Slot& slot : m_slots) slot.iblock = std::make_unique<ZaIBlock>(allocator, capacity);
}

IBlockPtr ZaIBlockPool::Acquire() {
  std::lock_guard lock(m_mutex);
  const auto slot = std::ranges::find(m_slots, false, &Slot::inUse);
  if (slot == m_slots.end()) return nullptr;
  slot->inUse = true;
  ++m_inUse;
  return {slot->iblock.get(), {this, static_cast<uint32_t>(slot - m_slots.begin())}};
}

size_t ZaIBlockPool::InUse() const {
  std::lock_guard lock(m_mutex);
  return m_inUse;
}

void ZaIBlockPool::Destroy() {
  std::unique_lock lock(m_mutex);
  m_completed.wait(lock, [this] { return m_inUse == 0; });
  m_slots.clear();
}

void ZaIBlockPool::Release(uint32_t slot, const void* lent) noexcept {
  // Notified under the lock: the waiter may destroy the pool as soon as it has the lock.
  std::lock_guard lock(m_mutex);
  FV_CHECK(slot < m_slots.size() && m_slots[slot].inUse && m_slots[slot].iblock.get() == lent);
  ZaIBlock& iblock = *m_slots[slot].iblock;
  iblock.Clear();
  // Acquire takes the lowest free slot, so light use stays in the first slots, which keep their
  // chunks; with m_untrimmedCount 2, slot 2 gives them up.
  if (slot >= m_untrimmedCount) iblock.ReleaseUnusedChunks();
  m_slots[slot].inUse = false;
  if (--m_inUse == 0) m_completed.notify_all();
}

}  // namespace fv
