#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/server_alias_graph.h"
#include "host/server_id_map.h"
#include "platform/system_error.h"

namespace fv {

// One storage location's "fv_config": a line for every change of a server id, oldest first.
// Not thread-safe.
class ServerAliasFile {
 public:
  ServerAliasFile(CZaNotify& hub, int locationIndex, std::string_view root);

  // Reads the file and appends `change`, unless its ids are equal or it is the last line already.
  // A missing or unreadable file holds no aliases. Lines that contradict each other are reported;
  // the location then has no aliases, and `change` is dropped with them.
  void Load(std::optional<ServerIdPair> change = std::nullopt);

  // Replaces the file in one step when Load appended a line. Fails with a report, and leaves the
  // file as it is, when it cannot be written or Load could not read it.
  [[nodiscard]] bool Save();

  const ServerAliasGraph& Graph() const { return m_graph; }

 private:
  Status ReadPairs();
  Status WritePairs() const;

  CZaNotify& m_hub;
  int m_locationIndex;
  std::string m_path;  // empty when it would be too long
  ServerAliasGraph m_graph;
  std::vector<ServerIdPair> m_pairs;
  Status m_readStatus;  // a missing file counts as read
  bool m_dirty = false;
};

// The aliases of all locations together, for ServerIdMap::Build. Empty when the locations disagree.
[[nodiscard]] std::optional<std::vector<ServerIdPair>> MergeAliasFiles(
    CZaNotify& hub, std::span<const ServerAliasFile* const> files);

}  // namespace fv
