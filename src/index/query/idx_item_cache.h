#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include "index/query/idx_item_array.h"

namespace fv {

// The "cache hostel": recently built item arrays of any channel, so that the
// next query does not read them from their source again. Every entry holds two
// dats or more; the least recently used one makes room. Thread-safe.
class CIdxItemCache {
 public:
  enum class LastDat { kKeep, kTrim };

  // One entry per chunk's worth of the budget, 2048 at most. With none the
  // cache is off: it stores and finds nothing.
  CIdxItemCache(const ItemStorage& storage, int64_t budgetBytes);

  // Fills `out` with the cached items of its channel from (forward) or up to
  // (backward) the dat. A miss leaves it empty; a hit has two dats or more.
  // False only when memory is short.
  [[nodiscard]] bool Get(uint64_t datId, Direction direction, CIdxItemArray& out);

  // Stores a copy, unless it is less than two dats or already covered by an
  // entry. kTrim leaves out the last dat, which may be incomplete. False only
  // when memory is short.
  [[nodiscard]] bool Put(const CIdxItemArray& items, LastDat lastDat = LastDat::kKeep);

  // Forgets the dats from `datId` on, because that one is growing.
  void TrimTail(const ChannelKey& channel, uint64_t datId);
  // Forgets the dats up to `datId` at the location, because they are gone.
  void InvalidateKey(const ChannelKey& channel, uint64_t datId, int32_t locationIdx);
  void Remove(const ChannelKey& channel);

  // The first item of the dat that follows `datId`, if an entry knows it.
  std::optional<IdxItem> FindNextKeyItem(const ChannelKey& channel, uint64_t datId) const;

  uint64_t GetSize() const;  // bytes
  std::string FormatStats() const;

 private:
  using Entries = std::list<CIdxItemArray>;

  Entries::iterator FindFarthestLocked(Entries::iterator from, const ChannelKey& channel,
                                       uint64_t datId, Direction direction);
  template <typename Cut>
  void CutEntries(const ChannelKey& channel, Cut cut);
  uint64_t SizeLocked() const;

  const ItemStorage m_storage;
  const size_t m_capacity;
  mutable std::mutex m_mutex;
  Entries m_entries;  // most recently used first
  uint64_t m_tries = 0;
  uint64_t m_merges = 0;
  uint64_t m_hits = 0;
  uint64_t m_inserts = 0;
};

}  // namespace fv
