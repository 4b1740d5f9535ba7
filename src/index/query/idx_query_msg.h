#pragma once

#include <optional>

#include "index/query/query_request.h"

namespace fv {

class CZaReadFileCache;
class IQueryIndex;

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

  // For the controller, under its lock. `index` is null for an unknown channel.
  const ChannelKey& Channel() const;
  [[nodiscard]] bool Run(IQueryIndex* index, CZaReadFileCache& readCache);

  // For the dispatcher. The message may be gone as soon as this returns.
  void Complete(bool succeeded);

 private:
  CZaQuery& m_query;
  const QueryRequest m_request;
  std::optional<bool> m_result;  // guarded by the query's lock
};

}  // namespace fv
