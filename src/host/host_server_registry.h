#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "format/server_blocks.h"

namespace fv {

class CZaNotify;
class ServerIdMap;

using ServerInfo = decltype(ServerBlocks::info);

struct HostServerRecord {
  // What the host itself says of a server outranks whatever a file says.
  static constexpr uint64_t kHostStamp = std::numeric_limits<uint64_t>::max();

  uint64_t stamp = kHostStamp;  // else the sequence number of the dat that the blocks come from
  uint64_t serverId = 0;
  ServerBlocks blocks;

  bool operator==(const HostServerRecord&) const = default;
};

// The servers that the library knows, from the host and from the dat files found at set-up. Row 0
// is this host; rows are never removed. Every refusal is reported. Thread-safe; its lock is a leaf.
class HostServerRegistry {
 public:
  static constexpr size_t kMaxServers = 64;

  explicit HostServerRegistry(CZaNotify& hub) : m_hub(hub) {}

  // Makes row 0, once. Nothing else can be registered before.
  [[nodiscard]] bool SetLocalServer(uint64_t serverId, const ServerBlocks& blocks);

  // Adds the server, or replaces its row unless that has a higher stamp. An identity that differs
  // from the known one is reported either way.
  [[nodiscard]] bool Update(const HostServerRecord& server);

  [[nodiscard]] bool SetLocalInfo(const ServerInfo& info);

  // Succeeds without a change for a server that has no row.
  [[nodiscard]] bool SetServerInfo(uint64_t serverId, const ServerInfo& info);

  // Row 0. Present whenever the recording service is set up.
  std::optional<HostServerRecord> Local() const;

  std::optional<HostServerRecord> Find(uint64_t serverId) const;

  // The row with which to stamp a server's files: its own, else that of its current id, else row 0.
  std::optional<HostServerRecord> Resolve(uint64_t serverId, const ServerIdMap& aliases) const;

  // In row order.
  std::vector<uint64_t> ServerIds() const;

 private:
  bool Refuse(uint32_t line = __builtin_LINE()) const;
  void ReportChangedIdentity(const HostServerRecord& known, const HostServerRecord& given) const;

  CZaNotify& m_hub;
  mutable std::mutex m_mutex;
  std::vector<HostServerRecord> m_rows;
};

}  // namespace fv
