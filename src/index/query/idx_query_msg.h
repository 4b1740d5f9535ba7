#pragma once

#include <mutex>
#include <optional>

#include "format/idx_item.h"
#include "index/query/query_request.h"

namespace fv {

class CZaReadFileCache;
class IQueryIndex;

// Lent by a controller that lets an operation read dat bytes without its lock.
struct ControllerLock {
  std::unique_lock<std::mutex>& lock;
  // An item whose tables its dat contradicted once the lock had been let go. The index may have
  // changed meanwhile, or lost the channel, so the controller reports it when it holds the lock
  // again.
  std::optional<IdxItem> contradicted = {};
};

// One operation of a query on its way to a controller and back. Constructing it
// submits it, so a caller can have several in flight before it waits for any.
// The destructor waits too: a controller never writes into memory that its
// caller has left.
class IdxQueryMsg {
 public:
  IdxQueryMsg(CZaQuery& query, const QueryRequest& request);
  ~IdxQueryMsg() { Wait(); }
  IdxQueryMsg(const IdxQueryMsg&) = delete;
  IdxQueryMsg& operator=(const IdxQueryMsg&) = delete;

  // The operation's result; false when it could not be submitted.
  bool Wait();

  // For the controller, under its lock. `index` is null for an unknown channel. Given the lock,
  // the operation lets go of it once it has taken from the index and the cache all it needs, and
  // reads dat bytes without it.
  const ChannelKey& Channel() const;
  [[nodiscard]] bool Run(IQueryIndex* index, CZaReadFileCache& readCache,
                         ControllerLock* controller = nullptr);

  // For the dispatcher. The message may be gone as soon as this returns.
  void Complete(bool succeeded);

 private:
  CZaQuery& m_query;
  const QueryRequest m_request;
  std::optional<bool> m_result;  // guarded by the query's lock
};

}  // namespace fv
