#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "foundation/object_pool.h"
#include "index/query/query.h"

namespace fv {

// Owns the queries that the host holds by plain pointer. A query object lives as long as the pool,
// so a pointer used after CloseQuery never meets freed memory. Queries that are still open go with
// the pool. Thread-safe.
class CZaQueryPool final : private CZaObjPool<CZaQuery> {
 public:
  explicit CZaQueryPool(const QueryEnvironment& environment) : m_environment(environment) {}

  using CZaObjPool::Init;

  // Null for an unknown source, or when memory is short.
  CZaQuery* OpenQuery(const ChannelKey& channel, uint32_t source);
  // False for anything but an open query of this pool.
  bool CloseQuery(CZaQuery* query);

  // The open queries of a source let go of their dats and memory, and fail from now on. They stay
  // the host's until CloseQuery.
  void EndQueries(IndexSource source);
  // For the queries to come. Those that are open must have been ended.
  void SetItemStorage(const ItemStorage& items) { m_environment.items = items; }

 private:
  std::unique_ptr<CZaQuery> OnCreate() override;
  void OnRelease(CZaQuery& query) override { query.Close(); }

  QueryEnvironment m_environment;
  std::mutex m_openMutex;
  std::unordered_map<CZaQuery*, PoolPtr<CZaQuery>> m_open;
};

}  // namespace fv
