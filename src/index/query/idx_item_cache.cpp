/*
 * Caches runs of a channel's items under one mutex, most recently used first. Get pieces its
 * result together from entries that overlap, Put stores a copy at the front and evicts from the
 * back, and the removals go through CutEntries. An entry always spans at least two dats between
 * calls: Put and CutEntries see to it, and the search and the size count rely on it.
 */
#include "index/query/idx_item_cache.h"

#include <algorithm>
#include <iterator>

#include "foundation/bytes.h"
#include "index/query/reports.h"

namespace fv {
namespace {

constexpr int64_t kMaxEntries = 2048;

}  // namespace

// The budget is turned into a number of entries as if each took one chunk, though an entry may
// take more. Below one chunk the capacity is 0, and Put stores nothing.
CIdxItemCache::CIdxItemCache(const ItemStorage& storage, int64_t budgetBytes)
    : m_storage(storage),
      m_capacity(static_cast<size_t>(
          std::clamp<int64_t>(budgetBytes / storage.chunkBytes, 0, kMaxEntries))) {}

// With entries 3..9 and 8..14, going forward from 5 copies 5..9 and then, from 9, 10..14, unless a
// full chunk ends it sooner. A miss returns true with an empty result; false means that memory ran
// out.
bool CIdxItemCache::Get(uint64_t datId, Direction direction, CIdxItemArray& out) {
  using Copied = CIdxItemArray::Copied;
  std::lock_guard lock(m_mutex);
  out.Reset();
  ++m_tries;
  // Entries used by this call gather at the front, in the order of their use.
  for (auto unused = m_entries.begin();;) {
    const auto entry = FindFarthestLocked(unused, out.Channel(), datId, direction);
    if (entry == m_entries.end()) break;
    if (!out.IsEmpty()) ++m_merges;
    const Copied copied = out.CopyAround(*entry, datId, direction);
    if (copied == Copied::kOutOfMemory) {
      out.Reset();
      return false;
    }
    // Moving the entry ahead of `unused` also keeps later rounds from finding it again.
    m_entries.splice(unused, m_entries, entry);
    unused = std::next(entry);
    if (copied != Copied::kToSourceEnd) break;
    datId = out.Last().datId;
  }
  if (out.SpansSeveralKeys()) {
    ++m_hits;
  } else {
    out.Reset();
  }
  return true;
}

bool CIdxItemCache::Put(const CIdxItemArray& items, LastDat lastDat) {
  std::lock_guard lock(m_mutex);
  const bool enoughDats =
      lastDat == LastDat::kTrim ? items.SpansInnerKey() : items.SpansSeveralKeys();
  // The capacity test also keeps pop_back from running on an empty list. Trimming takes one dat
  // away, so it needs three to leave two.
  if (m_capacity == 0 || !enoughDats) return true;
  const auto covers = [&](const CIdxItemArray& entry) {
    return entry.Channel() == items.Channel() && entry.KeyRange().Contains(items.KeyRange());
  };
  if (std::ranges::any_of(m_entries, covers)) return true;

  if (m_entries.size() == m_capacity) m_entries.pop_back();
  // The copy is built in a list of its own, so a failed one never appears among the entries.
  Entries fresh;
  CIdxItemArray& entry = fresh.emplace_back(m_storage, items.Channel());
  if (!entry.CopyFrom(items)) return false;
  if (lastDat == LastDat::kTrim) entry.RemoveTailKey();
  m_entries.splice(m_entries.begin(), fresh);
  ++m_inserts;
  return true;
}

template <typename Cut>
void CIdxItemCache::CutEntries(const ChannelKey& channel, Cut cut) {
  std::lock_guard lock(m_mutex);
  for (CIdxItemArray& entry : m_entries) {
    if (entry.Channel() == channel) cut(entry);
  }
  m_entries.remove_if([](const CIdxItemArray& entry) { return !entry.SpansSeveralKeys(); });
}

void CIdxItemCache::TrimTail(const ChannelKey& channel, uint64_t datId) {
  CutEntries(channel, [&](CIdxItemArray& entry) { entry.RemoveTailFrom(datId); });
}

void CIdxItemCache::InvalidateKey(const ChannelKey& channel, uint64_t datId, int32_t locationIdx) {
  CutEntries(channel, [&](CIdxItemArray& entry) { entry.RemoveAtLocation(datId, locationIdx); });
}

void CIdxItemCache::Remove(const ChannelKey& channel) {
  CutEntries(channel, [](CIdxItemArray& entry) { entry.Reset(); });
}

std::optional<IdxItem> CIdxItemCache::FindNextKeyItem(const ChannelKey& channel,
                                                      uint64_t datId) const {
  std::lock_guard lock(m_mutex);
  for (const CIdxItemArray& entry : m_entries) {
    if (entry.Channel() != channel || !entry.Find({datId, 0})) continue;
    const int32_t next = entry.EndOfKey(datId);
    // An entry that ends with this dat cannot tell what follows, so the search goes on.
    if (next < entry.Count()) return entry.ItemAt(next);
  }
  return std::nullopt;
}

uint64_t CIdxItemCache::GetSize() const {
  std::lock_guard lock(m_mutex);
  return SizeLocked();
}

std::string CIdxItemCache::FormatStats() const {
  std::lock_guard lock(m_mutex);
  // Adding 1 to the tries avoids a division by zero and lowers the figure: 3 hits in 4 tries print
  // as 60.
  return Format("(Size=%" PRIu64 "MB) (Hit=%" PRIu64 " / Merge=%" PRIu64 " / Try=%" PRIu64
                " / Insert=%" PRIu64 ") %%%d",
                SizeLocked() / kMiB, m_hits, m_merges, m_tries, m_inserts,
                static_cast<int>(m_hits * 100 / (m_tries + 1)));
}

CIdxItemCache::Entries::iterator CIdxItemCache::FindFarthestLocked(Entries::iterator from,
                                                                   const ChannelKey& channel,
                                                                   uint64_t datId,
                                                                   Direction direction) {
  auto best = m_entries.end();
  uint64_t bestReach = 0;
  for (auto entry = from; entry != m_entries.end(); ++entry) {
    if (entry->Channel() != channel || !entry->ContainsKey(datId)) continue;
    const DatIdRange range = entry->KeyRange();
    const uint64_t reach =
        direction == Direction::kForward ? range.last - datId : datId - range.first;
    // Starting from 0 with a strict comparison passes over entries that end at datId and could add
    // nothing.
    if (reach > bestReach) {
      best = entry;
      bestReach = reach;
    }
  }
  return best;
}

uint64_t CIdxItemCache::SizeLocked() const {
  int64_t chunks = 0;
  for (const CIdxItemArray& entry : m_entries) {
    // Rounds up: five items at four per chunk make 2. Subtracting 1 relies on no entry being
    // empty.
    chunks += (entry.Count() - 1) / m_storage.itemsPerChunk + 1;
  }
  return static_cast<uint64_t>(chunks * m_storage.chunkBytes);
}

}  // namespace fv
