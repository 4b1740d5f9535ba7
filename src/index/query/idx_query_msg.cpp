#include "index/query/idx_query_msg.h"

#include "index/query/query.h"
#include "index/query/query_dispatcher.h"
#include "index/query/query_exec.h"
#include "index/query/reports.h"

namespace fv {

IdxQueryMsg::IdxQueryMsg(CZaQuery& query, const QueryRequest& request)
    : m_query(query), m_request(request) {
  std::unique_lock lock(query.m_mutex);
  if (!query.m_exec) {
    m_result = false;
    return;
  }
  const bool aloneInFlight = query.m_inFlight++ == 0;
  QueryDispatcher& dispatcher = query.DispatcherLocked();
  lock.unlock();

  const QueryDispatcher::Posted posted = dispatcher.Post(*this, aloneInFlight);
  if (posted == QueryDispatcher::Posted::kAccepted) return;
  Complete(false);
  query.m_environment.hub.Notify(Here(kQueryFileId, posted == QueryDispatcher::Posted::kBusy
                                                        ? NotifyKind::kWarning
                                                        : NotifyKind::kReport));
}

bool IdxQueryMsg::Wait() {
  std::unique_lock lock(m_query.m_mutex);
  m_query.m_answered.wait(lock, [this] { return m_result.has_value(); });
  return *m_result;
}

const ChannelKey& IdxQueryMsg::Channel() const { return m_query.m_channel; }

bool IdxQueryMsg::Run(IQueryIndex* index, CZaReadFileCache& readCache, ControllerLock* controller) {
  // Two requests of one query can be executed at once, one on its caller's thread and one on the
  // controller's, when two threads use the query.
  const std::lock_guard executing(m_query.m_execMutex);
  return m_query.m_exec->Execute(m_request, index, readCache, controller);
}

void IdxQueryMsg::Complete(bool succeeded) {
  std::lock_guard lock(m_query.m_mutex);
  m_result = succeeded;
  --m_query.m_inFlight;
  m_query.m_answered.notify_all();
}

}  // namespace fv
