#pragma once

#include <cstdint>
#include <vector>

#include "host/server_id_map.h"

namespace fv {

class CZaNotify;

inline constexpr uint32_t kServerAliasSourceFile = 67;

// Sorts server ids into classes, one per server, each with the server's current id and its earlier
// ones. An id occurs once in the whole graph.
class ServerAliasGraph {
 public:
  explicit ServerAliasGraph(CZaNotify& hub) : m_hub(hub) {}

  // Records that both ids name one server. An id that is already known keeps its class and its
  // role; of two unknown ids `first` becomes the current one. Fails with a report when the ids are
  // equal, belong to two classes or are both earlier ids of one class, and then changes nothing.
  [[nodiscard]] bool AddPair(uint64_t first, uint64_t second);

  // Every earlier id with its current one, in the order in which they were added to each class.
  std::vector<ServerIdPair> ExportPairs() const;

  void Clear() { m_nodes.clear(); }

 private:
  struct AliasNode {
    uint64_t newId = 0;
    std::vector<uint64_t> oldIds;

    bool Holds(uint64_t id) const;
  };

  // Both ids are earlier ids of the class, which the pair cannot join a second time.
  static bool BothOld(const AliasNode& node, uint64_t first, uint64_t second);
  AliasNode* FindNode(uint64_t id);
  void DumpJoined(AliasNode& node, uint64_t id);
  void Dump() const;

  CZaNotify& m_hub;
  std::vector<AliasNode> m_nodes;
};

}  // namespace fv
