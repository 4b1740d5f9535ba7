/*
 * Lends pooled queries out as plain pointers: OpenQuery moves the owning PoolPtr into `m_open`,
 * CloseQuery takes it out again, and EndQueries closes queries but leaves their entries.
 */
#include "index/query/query_pool.h"

#include <utility>

namespace fv {

CZaQuery* CZaQueryPool::OpenQuery(const ChannelKey& channel, uint32_t source) {
  PoolPtr<CZaQuery> query = Get();
  if (!query || !query->Open(channel, source)) return nullptr;
  return Guarded([&] {
    std::lock_guard lock(m_openMutex);
    // The entry is made before the move, so `query` still owns the object if making it throws.
    PoolPtr<CZaQuery>& kept = m_open[query.get()];
    kept = std::move(query);
    return kept.get();
  });
}

bool CZaQueryPool::CloseQuery(CZaQuery* query) {
  std::unique_lock lock(m_openMutex);
  const auto closing = m_open.extract(query);
  // Closing can wait for a controller and for the disk; other queries must not.
  lock.unlock();
  return !closing.empty();
}

void CZaQueryPool::EndQueries(IndexSource source) {
  std::lock_guard lock(m_openMutex);
  for (const auto& [query, kept] : m_open) {
    if (query->Source() == source) query->Close();
  }
}

std::unique_ptr<CZaQuery> CZaQueryPool::OnCreate() {
  return std::make_unique<CZaQuery>(m_environment);
}

}  // namespace fv
