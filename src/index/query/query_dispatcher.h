#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "index/query/idx_query_msg.h"

namespace fv {

// What the dispatcher needs of the controller that owns an index.
class IQueryController {
 public:
  // Takes the controller's lock, looks up the index of `msg.Channel()` and
  // returns `msg.Run(index or null, read cache)`. False when it has no read cache.
  virtual bool Execute(IdxQueryMsg& msg) = 0;

  // Wakes the controller's thread. Called on the poster's thread under the
  // dispatcher's lock, so it must not take the controller's.
  virtual void OnQueryQueued() = 0;

  // Executes the request on the poster's thread, as Execute does, when its
  // answer can be no other than the controller's thread would give it now:
  // empty when the request is to be queued. Without the dispatcher's lock.
  virtual std::optional<bool> ExecuteHere(IdxQueryMsg& /*msg*/) { return std::nullopt; }

 protected:
  ~IQueryController() = default;
};

// Takes the requests for one controller, has them executed oldest first and
// answers their callers. Every request that it accepts is answered.
//
// A controller owns one for life. It calls Open when it starts, ExecuteBatch or
// Drain from its thread, and Close before it stops that thread; FailPending
// then answers whatever the thread left. None of them may be called with the
// controller's lock held, except Open and Close. Thread-safe.
class QueryDispatcher {
 public:
  enum class Mode { kQueued, kOnCallersThread };
  enum class Posted { kAccepted, kBusy, kNotAccepting };
  struct Batch {
    size_t popped = 0;
    size_t leftInQueue = 0;  // right after the batch was taken
  };

  explicit QueryDispatcher(IQueryController& controller) : m_controller(controller) {}
  ~QueryDispatcher() { FailPending(); }

  void Open(Mode mode);
  // Refuses new requests; the queued ones stay.
  void Close();

  // `mayRunHere` when no other request of the same query is in flight: only
  // then may the request overtake those in the queue.
  [[nodiscard]] Posted Post(IdxQueryMsg& msg, bool mayRunHere = false);

  // Executes up to `maxCount` queued requests.
  Batch ExecuteBatch(size_t maxCount);
  // Executes requests until the queue is empty.
  void Drain();
  // Closes, waits for the requests that run on their callers' threads, and
  // answers the queued requests with a failure.
  void FailPending();

 private:
  IdxQueryMsg* Pop();
  std::optional<bool> ExecuteHere(IdxQueryMsg& msg);
  void ExecuteAndComplete(IdxQueryMsg& msg);

  IQueryController& m_controller;
  std::mutex m_mutex;
  bool m_accepting = false;
  Mode m_mode = Mode::kQueued;
  std::deque<IdxQueryMsg*> m_queue;  // each belongs to its caller, who waits for it
  int m_runningHere = 0;             // accepted to run on their callers' threads, and not done
  std::condition_variable m_noneRunningHere;
};

}  // namespace fv
