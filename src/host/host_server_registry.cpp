/*
 * Keeps a table of known servers, each with an id, a stamp and its blocks of data, guarded by one
 * mutex. The first row is the local server: it must be set before others can be added, and nothing
 * here removes or reorders rows, so it stays first. Updates from elsewhere replace a row according
 * to their stamps, while changes to a server's info give the row the host's stamp. Lookups return
 * copies, so a result stays valid after the lock is released.
 */
#include "host/host_server_registry.h"

#include <algorithm>

#include "foundation/notify.h"
#include "host/server_id_map.h"

namespace fv {
namespace {

constexpr uint32_t kSourceFile = 68;
constexpr size_t kDumpBytesPerLine = 16;

// A space is shown as a dot too, so that it can be seen.
char Printable(uint8_t byte) { return byte > ' ' && byte <= '~' ? static_cast<char>(byte) : '.'; }

void DumpServer(CZaNotify& hub, const char* label, const ServerBlocks& server) {
  constexpr ReportSite site = Here(kSourceFile, NotifyKind::kLogOnly);
  std::string info;
  // Stops at the first zero and never takes the last byte, so an info block without a terminator
  // is still bounded.
  for (size_t i = 0; i + 1 < server.info.size() && server.info[i] != 0; ++i) {
    info += Printable(server.info[i]);
  }
  hub.Notify(site, "%s:%s%s", label, info.empty() ? "" : " ", info.c_str());

  for (size_t start = 0; start < server.identity.size(); start += kDumpBytesPerLine) {
    std::string hex;
    std::string characters;
    // subspan needs a full count, so the identity's size must be a multiple of 16.
    for (const uint8_t byte : std::span(server.identity).subspan(start, kDumpBytesPerLine)) {
      hex += Format("%02X ", byte);
      characters += Printable(byte);
    }
    hub.Notify(site, "%s%s", hex.c_str(), characters.c_str());
  }
}

}  // namespace

bool HostServerRegistry::SetLocalServer(uint64_t serverId, const ServerBlocks& blocks) {
  std::lock_guard lock(m_mutex);
  // Works once, on an empty table; an id of 0 is refused.
  if (serverId == 0 || !m_rows.empty()) return Refuse();
  m_rows.push_back({HostServerRecord::kHostStamp, serverId, blocks});
  return true;
}

bool HostServerRegistry::Update(const HostServerRecord& server) {
  std::lock_guard lock(m_mutex);
  if (server.serverId == 0 || m_rows.empty()) return Refuse();

  const auto row = std::ranges::find(m_rows, server.serverId, &HostServerRecord::serverId);
  if (row != m_rows.end()) {
    // Must come before the assignment, which overwrites the old identity. It also reports a change
    // that the next line then drops as outdated.
    if (row->blocks.identity != server.blocks.identity) ReportChangedIdentity(*row, server);
    // An equal stamp replaces the row. An older record is dropped, yet the call still succeeds.
    if (row->stamp <= server.stamp) *row = server;
    return true;
  }
  // The limit is tested only for a new id, so known servers can still be updated when the table is
  // full.
  if (m_rows.size() == kMaxServers) {
    m_hub.Error(Here(kSourceFile, NotifyKind::kWarning), errors::kMemoryExhausted);
    return false;
  }
  m_rows.push_back(server);
  return true;
}

bool HostServerRegistry::SetLocalInfo(const ServerInfo& info) {
  // Local takes the lock and releases it before SetServerInfo locks again; holding it across both
  // would lock twice.
  const auto local = Local();
  return local ? SetServerInfo(local->serverId, info) : Refuse();
}

bool HostServerRegistry::SetServerInfo(uint64_t serverId, const ServerInfo& info) {
  if (serverId == 0) return Refuse();
  std::lock_guard lock(m_mutex);
  const auto row = std::ranges::find(m_rows, serverId, &HostServerRecord::serverId);
  // An id that is not in the table is no error: nothing is stored and the call returns true.
  if (row != m_rows.end()) {
    row->blocks.info = info;
    // Later calls to Update compare their stamp with this one to decide whether they may replace
    // the info.
    row->stamp = HostServerRecord::kHostStamp;
  }
  return true;
}

std::optional<HostServerRecord> HostServerRegistry::Local() const {
  std::lock_guard lock(m_mutex);
  if (m_rows.empty()) return std::nullopt;
  return m_rows.front();
}

std::optional<HostServerRecord> HostServerRegistry::Find(uint64_t serverId) const {
  std::lock_guard lock(m_mutex);
  const auto row = std::ranges::find(m_rows, serverId, &HostServerRecord::serverId);
  if (row == m_rows.end()) return std::nullopt;
  return *row;
}

std::optional<HostServerRecord> HostServerRegistry::Resolve(uint64_t serverId,
                                                            const ServerIdMap& aliases) const {
  // Tries the id itself, then the id that the alias map gives for it, then the local server. The
  // result is empty only when the table is.
  if (auto own = Find(serverId)) return own;
  if (auto current = Find(aliases.Lookup(serverId))) return current;
  return Local();
}

std::vector<uint64_t> HostServerRegistry::ServerIds() const {
  std::lock_guard lock(m_mutex);
  // Sized under the same lock as the copy, so the two agree. The ids come in row order, the local
  // server first.
  std::vector<uint64_t> ids(m_rows.size());
  std::ranges::transform(m_rows, ids.begin(), &HostServerRecord::serverId);
  return ids;
}

bool HostServerRegistry::Refuse(uint32_t line) const {
  m_hub.Error({kSourceFile, line}, errors::kUnspecified);
  // Always false, so that a caller can report and fail in one return statement.
  return false;
}

// Update calls this with m_mutex held, so nothing here may take that lock again.
void HostServerRegistry::ReportChangedIdentity(const HostServerRecord& known,
                                               const HostServerRecord& given) const {
  m_hub.Notify(Here(kSourceFile, NotifyKind::kInconsistentServers),
               "inconsistent servers: server_id = %" PRIu64, known.serverId);
  DumpServer(m_hub, "old", known.blocks);
  DumpServer(m_hub, "new", given.blocks);
}

}  // namespace fv
