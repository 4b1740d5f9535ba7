#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "foundation/sorted_table.h"
#include "framevault/types.h"

namespace fv {

// How far a channel falls short of its retention condition; each figure where it is known.
struct IrcShortfall {
  std::optional<uint32_t> sizeMb;
  std::optional<uint32_t> timeSpanHours;
  std::optional<int64_t> lackMs;
};

struct ZaIrcEntry {
  channel_info row;
  _ZATIME firstSeen;
  _ZATIME lastSeen;
  uint32_t reports = 0;
  uint32_t sizeMB = 0;
  uint32_t timeSpanHours = 0;
};

enum class IrcInsert { kIfAbsent, kNever };

// The channels that hold less than their size or time-span limit promises. Thread-safe.
class ZaIrcSet {
 public:
  // Whether the channel is in the set afterwards.
  bool Update(const channel_info& row, const _ZATIME& now, const IrcShortfall& shortfall,
              IrcInsert insert);
  void Remove(const ChannelKey& channel);
  void Clear();

  std::optional<ZaIrcEntry> Find(const ChannelKey& channel) const;

 private:
  mutable std::mutex m_mutex;
  ChannelTable<ZaIrcEntry> m_entries;
};

}  // namespace fv
