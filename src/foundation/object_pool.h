#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/check.h"
#include "foundation/pool_ptr.h"

namespace fv {

// Objects that are made in batches and used again and again. Get and the return of a handle take
// constant time; the pool doubles when all its objects are out, and never shrinks. Thread-safe.
template <class T>
class CZaObjPool : private Lender {
 public:
  virtual ~CZaObjPool() { FV_CHECK(m_free.size() == m_slots.size()); }

  // Replaces the pool's objects, none of which may be out, by `count` new ones. False for a count
  // below 1, which changes nothing, and when they cannot be made.
  [[nodiscard]] bool Init(int64_t count) {
    if (count < 1) return false;
    std::lock_guard lock(m_mutex);
    FV_CHECK(m_free.size() == m_slots.size());
    m_slots.clear();
    m_free.clear();
    return GrowLocked(static_cast<size_t>(count));
  }

  // Null when all objects are out and no more can be made.
  [[nodiscard]] PoolPtr<T> Get() {
    std::unique_lock lock(m_mutex);
    if (m_free.empty() && !GrowLocked(std::max<size_t>(m_slots.size(), 1))) return nullptr;
    const uint32_t index = m_free.back();
    m_free.pop_back();
    Slot& slot = m_slots[index];
    FV_CHECK(!slot.inUse);
    slot.inUse = true;
    PoolPtr<T> object(slot.object.get(), {this, index});
    lock.unlock();
    OnGet(*object);
    return object;
  }

  size_t Capacity() const {
    std::lock_guard lock(m_mutex);
    return m_slots.size();
  }
  size_t Used() const {
    std::lock_guard lock(m_mutex);
    return m_slots.size() - m_free.size();
  }

 protected:
  // Runs under the pool's lock. Null refuses the object, and with it the whole batch.
  virtual std::unique_ptr<T> OnCreate() = 0;
  // These two run outside the lock, so they may call other pools. OnRelease must not throw.
  virtual void OnGet(T&) {}
  virtual void OnRelease(T&) {}

  // For a destructor that survives leaks: shows `report` the slot and object of each handle that
  // was never dropped, and takes the object back.
  template <class Report>
  void ReclaimLeaks(Report report) {
    for (uint32_t index = 0; index < m_slots.size(); ++index) {
      if (!m_slots[index].inUse) continue;
      report(index, *m_slots[index].object);
      Release(index, m_slots[index].object.get());
    }
  }

 private:
  struct Slot {
    std::unique_ptr<T> object;
    bool inUse = false;
  };

  void Release(uint32_t index, const void* lent) noexcept override {
    std::unique_lock lock(m_mutex);
    FV_CHECK(index < m_slots.size() && m_slots[index].inUse && m_slots[index].object.get() == lent);
    T& object = *m_slots[index].object;
    lock.unlock();
    OnRelease(object);
    lock.lock();
    m_slots[index].inUse = false;
    m_free.push_back(index);
  }

  bool GrowLocked(size_t count) {
    const size_t oldSize = m_slots.size();
    const bool grown = Guarded([&] {
      m_free.reserve(oldSize + count);  // so that Release never allocates
      while (m_slots.size() < oldSize + count) {
        m_slots.push_back({OnCreate()});
        if (!m_slots.back().object) return false;
      }
      return true;
    });
    if (!grown) m_slots.resize(oldSize);
    for (size_t end = m_slots.size(); end > oldSize; --end) {
      m_free.push_back(static_cast<uint32_t>(end - 1));
    }
    return grown;
  }

  mutable std::mutex m_mutex;
  std::vector<Slot> m_slots;
  std::vector<uint32_t> m_free;
};

}  // namespace fv
