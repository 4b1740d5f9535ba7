#pragma once

#include <cstdint>
#include <map>

#include "framevault/time.h"
#include "framevault/types.h"

namespace fv {

// The oldest dat that the main index holds of one channel.
struct ChannelKeyEntry {
  ChannelKey channel{};
  uint64_t oldestDatSeq = 0;
  uint32_t lastSection = 0;  // the index of that dat's last section
  _ZATIME oldestStart;       // of its first section
  _ZATIME oldestEnd;         // of its last section
};

// How the index tells the recycle control the age of each channel's recordings. A plain value.
class ChannelKeyList {
 public:
  // Null for a channel without an entry. Valid until that channel is removed.
  const ChannelKeyEntry* Find(const ChannelKey& channel) const {
    const auto found = m_entries.find(channel);
    return found != m_entries.end() ? &found->second : nullptr;
  }

  void Set(const ChannelKeyEntry& entry) { m_entries.insert_or_assign(entry.channel, entry); }

  // False when the channel had no entry.
  bool Remove(const ChannelKey& channel) { return m_entries.erase(channel) != 0; }

 private:
  std::map<ChannelKey, ChannelKeyEntry> m_entries;
};

}  // namespace fv
