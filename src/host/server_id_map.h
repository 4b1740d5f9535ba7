#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/sorted_table.h"
#include "framevault/types.h"

namespace fv {

// Two ids of one server: the one it has now and one it had before.
struct ServerIdPair {
  uint64_t newId = 0;
  uint64_t oldId = 0;

  bool operator==(const ServerIdPair&) const = default;
};

// Turns a server's earlier ids into its current one. A channel with an earlier id is a slave: its
// files are kept and found under its master, and it is never recorded. There is no lock: the map is
// built only while the recording service is being set up.
class ServerIdMap {
 public:
  void Build(std::span<const ServerIdPair> pairs) {
    std::vector<ServerIdPair> ascending(pairs.begin(), pairs.end());  // so that no row moves
    std::ranges::stable_sort(ascending, {}, &ServerIdPair::oldId);
    m_newIds.Clear();
    for (const ServerIdPair& pair : ascending) m_newIds.FindOrInsert(pair.oldId) = pair.newId;
  }

  bool IsOldId(uint64_t serverId) const { return m_newIds.Contains(serverId); }

  // The current id; `serverId` itself when it is no earlier id.
  uint64_t Lookup(uint64_t serverId) const { return m_newIds.Lookup(serverId); }

  // The channel under its server's current id.
  ChannelKey Master(ChannelKey channel) const {
    channel.serverId = Lookup(channel.serverId);
    return channel;
  }

 private:
  SortedU64Map m_newIds;
};

}  // namespace fv
