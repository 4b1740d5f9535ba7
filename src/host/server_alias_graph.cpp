#include "host/server_alias_graph.h"

#include <algorithm>

#include "foundation/notify.h"

namespace fv {

bool ServerAliasGraph::AddPair(uint64_t first, uint64_t second) {
  if (first == second) {
    m_hub.Notify(Here(kServerAliasSourceFile), "%" PRIu64, first);
    return false;
  }
  AliasNode* const firstNode = FindNode(first);
  AliasNode* const secondNode = FindNode(second);
  if (firstNode == nullptr && secondNode == nullptr) {
    m_nodes.push_back({first, {second}});
  } else if (firstNode == nullptr) {
    secondNode->oldIds.push_back(first);
  } else if (secondNode == nullptr) {
    firstNode->oldIds.push_back(second);
  } else if (firstNode != secondNode || BothOld(*firstNode, first, second)) {
    DumpJoined(*firstNode, second);
    return false;
  }
  return true;
}

bool ServerAliasGraph::BothOld(const AliasNode& node, uint64_t first, uint64_t second) {
  return first != node.newId && second != node.newId;
}

void ServerAliasGraph::DumpJoined(AliasNode& node, uint64_t id) {
  // The dump shows the id twice, as the join would have left it.
  node.oldIds.push_back(id);
  Dump();
  node.oldIds.pop_back();
}

std::vector<ServerIdPair> ServerAliasGraph::ExportPairs() const {
  std::vector<ServerIdPair> pairs;
  for (const AliasNode& node : m_nodes) {
    for (const uint64_t oldId : node.oldIds) pairs.push_back({node.newId, oldId});
  }
  return pairs;
}

bool ServerAliasGraph::AliasNode::Holds(uint64_t id) const {
  return id == newId || std::ranges::find(oldIds, id) != oldIds.end();
}

ServerAliasGraph::AliasNode* ServerAliasGraph::FindNode(uint64_t id) {
  const auto node =
      std::ranges::find_if(m_nodes, [id](const auto& each) { return each.Holds(id); });
  return node != m_nodes.end() ? &*node : nullptr;
}

void ServerAliasGraph::Dump() const {
  constexpr ReportSite site = Here(kServerAliasSourceFile, NotifyKind::kLogOnly);
  m_hub.Notify(site, "count = %zu", m_nodes.size());
  for (size_t i = 0; i < m_nodes.size(); ++i) {
    m_hub.Notify(site, "(%zu) new = %" PRIu64, i, m_nodes[i].newId);
    for (const uint64_t oldId : m_nodes[i].oldIds) m_hub.Notify(site, "\t\t old = %" PRIu64, oldId);
  }
}

}  // namespace fv
