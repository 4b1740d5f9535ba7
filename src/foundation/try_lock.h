#pragma once

#include <atomic>

#include "foundation/check.h"

namespace fv {

// Guards an object that has one user at a time. It never waits: a second entry is a bug in the
// library, and stopping at once is better than corrupting a recording.
class CWxTryLock {
 public:
  class [[nodiscard]] Entry {
   public:
    explicit Entry(CWxTryLock& guard) : m_guard(guard) { FV_CHECK(!m_guard.m_busy.exchange(true)); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { m_guard.m_busy.store(false, std::memory_order_release); }

   private:
    CWxTryLock& m_guard;
  };

  ~CWxTryLock() { FV_CHECK(!m_busy); }

  // Left when the entry goes out of scope.
  Entry Enter() { return Entry(*this); }

 private:
  std::atomic<bool> m_busy = false;
};

}  // namespace fv
