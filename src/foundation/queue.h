#pragma once

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/check.h"

namespace fv {

// First in, first out between threads. A producer never waits for the consumer: the queue grows.
// Records may be move-only, and are never destroyed under the queue's lock.
template <class T>
class CZaQueue {
 public:
  // False when memory is short; the record then stays with the caller.
  [[nodiscard]] bool Push(T&& record) {
    std::lock_guard lock(m_mutex);
    return Guarded([&] {
      m_records.push_back(std::move(record));
      return true;
    });
  }
  [[nodiscard]] bool Push(const T& record) { return Push(T(record)); }

  std::optional<T> Pop() {
    std::lock_guard lock(m_mutex);
    if (m_records.empty()) return std::nullopt;
    std::optional<T> oldest(std::move(m_records.front()));
    m_records.pop_front();
    return oldest;
  }

  // Up to `max` records, oldest first. None, with the queue unchanged, when memory is short.
  std::vector<T> PopMany(size_t max) {
    std::lock_guard lock(m_mutex);
    const auto end = m_records.begin() + std::min(max, m_records.size());
    auto batch = Guarded([&] {
      return std::vector<T>(std::make_move_iterator(m_records.begin()),
                            std::make_move_iterator(end));
    });
    if (!batch.empty()) m_records.erase(m_records.begin(), end);
    return batch;
  }

  void Clear() {
    while (Pop()) {
    }
  }

  size_t Size() const {
    std::lock_guard lock(m_mutex);
    return m_records.size();
  }

 private:
  mutable std::mutex m_mutex;
  std::deque<T> m_records;
};

}  // namespace fv
