#include "index/query/slot_pool.h"

#include <utility>

#include "foundation/check.h"

namespace fv {

CZaSlotPool::~CZaSlotPool() { FV_CHECK(m_free.size() == m_slotCount); }

void* CZaSlotPool::Take() {
  std::lock_guard lock(m_mutex);
  if (m_free.empty() && !AddBlockLocked()) return nullptr;
  void* slot = m_free.back();
  m_free.pop_back();
  return slot;
}

void CZaSlotPool::Release(void* slot) {
  std::lock_guard lock(m_mutex);
  m_free.push_back(slot);
}

bool CZaSlotPool::AddBlockLocked() {
  const size_t slotsPerBlock = m_allocator.PayloadSize() / kSlotBytes;
  if (slotsPerBlock == 0) return false;
  m_free.reserve(m_slotCount + slotsPerBlock);
  Block block = m_allocator.Alloc();
  if (!block) return false;

  m_blocks.push_back(std::move(block));
  m_slotCount += slotsPerBlock;
  for (size_t i = slotsPerBlock; i-- > 0;) {
    m_free.push_back(m_blocks.back().get() + i * kSlotBytes);
  }
  return true;
}

}  // namespace fv
