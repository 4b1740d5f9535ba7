#include "foundation/memory_budget.h"

#include <algorithm>
#include <cinttypes>

#include "foundation/notify.h"

namespace fv {
namespace {

constexpr uint32_t kSourceFile = 6;

}  // namespace

bool CZaMemBudget::SetLimit(uint64_t bytes) {
  std::lock_guard lock(m_mutex);
  if (bytes < m_used) return false;
  m_limit = bytes;
  return true;
}

bool CZaMemBudget::TryCharge(uint64_t bytes) {
  std::lock_guard lock(m_mutex);
  if (bytes > m_limit - m_used) return false;
  m_used += bytes;
  return true;
}

void CZaMemBudget::Release(uint64_t bytes) {
  uint64_t charged = 0;
  {
    std::lock_guard lock(m_mutex);
    charged = m_used;
    m_used -= std::min(bytes, m_used);
  }
  if (bytes > charged && m_hub != nullptr) {
    m_hub->Notify(Here(kSourceFile), "%" PRIu64 " %" PRIu64, bytes, charged);
  }
}

platform::Pages CZaMemBudget::TakePages(size_t bytes) {
  if (!TryCharge(bytes)) return nullptr;
  platform::Pages pages = platform::AllocatePages(bytes);
  if (!pages) Release(bytes);
  return pages;
}

void CZaMemBudget::GiveBack(platform::Pages pages) {
  const size_t bytes = pages.get_deleter().size;
  pages.reset();
  Release(bytes);
}

uint64_t CZaMemBudget::Used() const {
  std::lock_guard lock(m_mutex);
  return m_used;
}

uint64_t CZaMemBudget::Left() const {
  std::lock_guard lock(m_mutex);
  return m_limit - m_used;
}

}  // namespace fv
