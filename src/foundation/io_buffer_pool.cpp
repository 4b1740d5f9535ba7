/*
 * Lends equal buffers out of numbered slots. Get takes an idle slot or adds a buffer charged to
 * the budget, Release makes the slot idle again, and Trim gives idle pages back but keeps their
 * slots for refilling.
 */
#include "foundation/io_buffer_pool.h"

#include <algorithm>
#include <bit>

#include "foundation/check.h"
#include "foundation/reserve.h"
#include "platform/seam.h"

namespace fv {

// The reserve is at least 2: 0 becomes 2, and 5 becomes 8.
CZaIoBufferPool::CZaIoBufferPool(CZaMemBudget& budget, size_t bufferSize, size_t reserved)
    : m_budget(budget),
      m_bufferSize(bufferSize),
      m_reserved(std::bit_ceil(std::max<size_t>(reserved, 2))) {}

CZaIoBufferPool::~CZaIoBufferPool() {
  FV_CHECK(m_idle.size() == AllocatedLocked());
  FreeIdleLocked();
}

IoBuffer CZaIoBufferPool::Get() {
  if (!platform::PermitMemory()) return {};
  std::lock_guard lock(m_mutex);
  if (m_idle.empty() && !AddBufferLocked()) return {};
  const uint32_t slot = m_idle.back();
  m_idle.pop_back();
  return {PoolPtr<uint8_t[]>(m_slots[slot].get(), {this, slot}), m_bufferSize};
}

void CZaIoBufferPool::Release(uint32_t slot, const void* lent) noexcept {
  std::lock_guard lock(m_mutex);
  FV_CHECK(slot < m_slots.size() && m_slots[slot].get() == lent);
  m_idle.push_back(slot);
}

void CZaIoBufferPool::Trim(uint32_t percent) {
  std::lock_guard lock(m_mutex);
  const size_t allocated = AllocatedLocked();
  // Above the reserve all idle buffers go, not just the surplus.
  if (allocated > m_reserved && IsWorthTrimming(allocated, allocated - m_idle.size(), percent)) {
    FreeIdleLocked();
  }
}

MemoryUsage CZaIoBufferPool::Usage() const {
  std::lock_guard lock(m_mutex);
  return {AllocatedLocked() * m_bufferSize, (AllocatedLocked() - m_idle.size()) * m_bufferSize};
}

bool CZaIoBufferPool::AddBufferLocked() {
  const size_t count = AllocatedLocked() + 1;
  // Room is reserved in all three lists before pages are taken. Nothing after that has to
  // allocate, nor do the later push_back calls in Release, which is noexcept, and in
  // FreeIdleLocked.
  if (!TryReserve(m_slots, count) || !TryReserve(m_idle, count) || !TryReserve(m_empty, count)) {
    return false;
  }
  platform::Pages pages = m_budget.TakePages(m_bufferSize);
  if (!pages) return false;
  // A trimmed slot is refilled first; the table grows when there is none.
  if (m_empty.empty()) {
    m_empty.push_back(static_cast<uint32_t>(m_slots.size()));
    m_slots.emplace_back();
  }
  m_idle.push_back(m_empty.back());
  m_empty.pop_back();
  m_slots[m_idle.back()] = std::move(pages);
  return true;
}

void CZaIoBufferPool::FreeIdleLocked() {
  for (const uint32_t slot : m_idle) {
    m_budget.GiveBack(std::move(m_slots[slot]));
    m_empty.push_back(slot);
  }
  m_idle.clear();
}

}  // namespace fv
