/*
 * Passes requests from the callers' threads to one controller, either through a queue or by
 * running them on the spot. The mutex guards the queue and the state but is released while a
 * request executes, so posting goes on meanwhile. FailPending ends the life cycle by refusing new
 * requests, waiting for those counted in m_runningHere and failing the rest.
 */
#include "index/query/query_dispatcher.h"

#include <algorithm>
#include <new>

#include "foundation/check.h"

namespace fv {

void QueryDispatcher::Open(Mode mode) {
  std::lock_guard lock(m_mutex);
  m_mode = mode;
  m_accepting = true;
}

void QueryDispatcher::Close() {
  std::lock_guard lock(m_mutex);
  m_accepting = false;
}

QueryDispatcher::Posted QueryDispatcher::Post(IdxQueryMsg& msg, bool mayRunHere) {
  std::unique_lock lock(m_mutex);
  if (!m_accepting) return Posted::kNotAccepting;
  if (m_mode == Mode::kOnCallersThread) {
    lock.unlock();
    ExecuteAndComplete(msg);
    return Posted::kAccepted;
  }
  if (mayRunHere) {
    // Counted before the lock is released and until after Complete, so FailPending cannot return
    // while this request is running.
    ++m_runningHere;
    lock.unlock();
    const std::optional<bool> ran = ExecuteHere(msg);
    if (ran) msg.Complete(*ran);
    lock.lock();
    if (--m_runningHere == 0) m_noneRunningHere.notify_all();
    if (ran) return Posted::kAccepted;
    // Stopped meanwhile: the thread may have drained its queue for the last time.
    if (!m_accepting) return Posted::kNotAccepting;
  }
  try {
    m_queue.push_back(&msg);
  } catch (const std::bad_alloc&) {
    // The request was neither queued nor answered, so the caller must not wait for it.
    return Posted::kBusy;
  }
  m_controller.OnQueryQueued();
  return Posted::kAccepted;
}

QueryDispatcher::Batch QueryDispatcher::ExecuteBatch(size_t maxCount) {
  Batch batch;
  {
    std::lock_guard lock(m_mutex);
    // Fixes the batch size up front: with 10 queued and a limit of 4, popped is 4 and leftInQueue
    // is 6, whatever is posted during execution.
    batch.popped = std::min(maxCount, m_queue.size());
    batch.leftInQueue = m_queue.size() - batch.popped;
  }
  for (size_t i = 0; i < batch.popped; ++i) {
    if (IdxQueryMsg* msg = Pop()) ExecuteAndComplete(*msg);
  }
  return batch;
}

void QueryDispatcher::Drain() {
  while (IdxQueryMsg* msg = Pop()) ExecuteAndComplete(*msg);
}

void QueryDispatcher::FailPending() {
  {
    std::unique_lock lock(m_mutex);
    m_accepting = false;
    m_noneRunningHere.wait(lock, [this] { return m_runningHere == 0; });
  }
  while (IdxQueryMsg* msg = Pop()) msg->Complete(false);
}

IdxQueryMsg* QueryDispatcher::Pop() {
  std::lock_guard lock(m_mutex);
  if (m_queue.empty()) return nullptr;
  IdxQueryMsg* msg = m_queue.front();
  m_queue.pop_front();
  return msg;
}

// An exception fails the request, as it would on the controller's thread.
std::optional<bool> QueryDispatcher::ExecuteHere(IdxQueryMsg& msg) {
  try {
    return m_controller.ExecuteHere(msg);
  } catch (...) {
    // False, not empty: the request counts as run, so Post answers it with a failure instead of
    // queueing it for a second run.
    return false;
  }
}

void QueryDispatcher::ExecuteAndComplete(IdxQueryMsg& msg) {
  msg.Complete(Guarded([&] { return m_controller.Execute(msg); }));
}

}  // namespace fv
