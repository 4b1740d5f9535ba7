/*
 * Keeps one entry per channel under a mutex. Update creates or refreshes it, and Find returns a
 * copy, since a pointer into the table could not be used once the lock is gone.
 */
#include "foundation/irc_set.h"

namespace fv {

bool ZaIrcSet::Update(const channel_info& row, const _ZATIME& now, const IrcShortfall& shortfall,
                      IrcInsert insert) {
  std::lock_guard lock(m_mutex);
  ZaIrcEntry* entry = m_entries.Find(row.channel);
  if (entry == nullptr) {
    if (insert == IrcInsert::kNever) return false;
    entry = m_entries.Insert(row.channel, {.firstSeen = now});
  }
  entry->row = row;
  entry->lastSeen = now;
  ++entry->reports;
  // A figure unknown this time keeps its last value, or 0 if there was none.
  entry->sizeMB = shortfall.sizeMb.value_or(entry->sizeMB);
  entry->timeSpanHours = shortfall.timeSpanHours.value_or(entry->timeSpanHours);
  return true;
}

void ZaIrcSet::Remove(const ChannelKey& channel) {
  std::lock_guard lock(m_mutex);
  m_entries.Erase(channel);
}

void ZaIrcSet::Clear() {
  std::lock_guard lock(m_mutex);
  m_entries.Clear();
}

std::optional<ZaIrcEntry> ZaIrcSet::Find(const ChannelKey& channel) const {
  std::lock_guard lock(m_mutex);
  const ZaIrcEntry* entry = m_entries.Find(channel);
  return entry != nullptr ? std::optional(*entry) : std::nullopt;
}

}  // namespace fv
