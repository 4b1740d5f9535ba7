#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

namespace fv {

// The idx numbers that a set-up gives out: the next one, above every number in use, and below it
// those that no idx file of any location holds and that the set-up has not set aside yet. Two idx
// files with one number stop every later set-up, so a number below the next is given only once it
// is known to be free.
class IdxSeqPool {
 public:
  explicit IdxSeqPool(uint64_t& next) : m_next(next) {}

  // A number that a listed idx file holds.
  void Hold(uint64_t seq) { m_held.insert(seq); }

  // `count` numbers in a row from the next on.
  uint64_t TakeNext(uint64_t count) {
    const uint64_t first = m_next;
    m_next += count;
    for (uint64_t seq = first; seq < m_next; ++seq) m_held.insert(seq);
    return first;
  }

  // The first `count` free numbers in a row above `after` (from 0 without it) and below `before`,
  // now set aside; empty where there is no such run.
  std::optional<uint64_t> TakeBetween(std::optional<uint64_t> after, uint64_t before,
                                      uint64_t count) {
    uint64_t first = after ? *after + 1 : 0;
    for (auto held = m_held.lower_bound(first); first < before; ++held) {
      const uint64_t end = held == m_held.end() ? before : std::min(*held, before);
      if (end >= first && end - first >= count) {
        for (uint64_t seq = first; seq < first + count; ++seq) m_held.insert(seq);
        return first;
      }
      if (held == m_held.end()) break;
      first = *held + 1;
    }
    return std::nullopt;
  }

 private:
  uint64_t& m_next;
  std::set<uint64_t> m_held;
};

}  // namespace fv
