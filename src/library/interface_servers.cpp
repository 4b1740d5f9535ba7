// IFramevault: the servers that the library knows, and their aliases.

#include <algorithm>

#include "host/server_alias_file.h"
#include "library/framevault_imp.h"
#include "library/host_arrays.h"

namespace fv {
namespace {

// The host's bytes, padded with zeros. Empty when there are none or too many.
template <class Block>
std::optional<Block> PaddedBlock(const uint8_t* bytes, int32_t length) {
  const auto given = HostSpan(bytes, length);
  Block block{};
  if (given.empty() || given.size() > block.size()) return std::nullopt;
  std::ranges::copy(given, block.begin());
  return block;
}

std::optional<ServerBlocks> PaddedBlocks(const uint8_t* info, int32_t infoLength,
                                         const uint8_t* identity, int32_t identityLength) {
  const auto paddedInfo = PaddedBlock<ServerInfo>(info, infoLength);
  const auto paddedIdentity =
      PaddedBlock<decltype(ServerBlocks::identity)>(identity, identityLength);
  if (!paddedInfo || !paddedIdentity) return std::nullopt;
  return ServerBlocks{*paddedInfo, *paddedIdentity};
}

// The host's two buffers for a server's blocks.
struct BlockBuffers {
  std::span<uint8_t> info;
  std::span<uint8_t> identity;

  bool AreLargeEnough() const {
    return info.size() >= kServerInfoSize && identity.size() >= kServerIdentitySize;
  }

  // Without a server they are left all zero.
  bool Fill(const std::optional<HostServerRecord>& server) const {
    std::ranges::fill(info, 0);
    std::ranges::fill(identity, 0);
    if (!server) return false;
    std::ranges::copy(server->blocks.info, info.begin());
    std::ranges::copy(server->blocks.identity, identity.begin());
    return true;
  }
};

}  // namespace

int FramevaultImp::SetLocalHostServerInfo(uint64_t serverId, const uint8_t* info,
                                          int32_t infoLength, const uint8_t* identity,
                                          int32_t identityLength) {
  return Locked([&] {
    const auto blocks = PaddedBlocks(info, infoLength, identity, identityLength);
    return blocks && !m_recording.IsRunning() &&
           m_context.registry.SetLocalServer(serverId, *blocks);
  });
}

int FramevaultImp::GetLocalHostServerInfo(uint64_t* serverId, uint8_t* info, int32_t infoSize,
                                          uint8_t* identity, int32_t identitySize) {
  const BlockBuffers buffers{HostSpan(info, infoSize), HostSpan(identity, identitySize)};
  if (!buffers.AreLargeEnough()) return 0;
  return Locked([&] {
    const auto local = m_context.registry.Local();
    SetIfGiven(serverId, local ? local->serverId : 0);
    return buffers.Fill(local);
  });
}

int FramevaultImp::UpdateHostServerInfo(uint64_t serverId, const uint8_t* info, int32_t infoLength,
                                        const uint8_t* identity, int32_t identityLength) {
  return Locked([&] {
    const auto blocks = PaddedBlocks(info, infoLength, identity, identityLength);
    return blocks && m_context.registry.Update({HostServerRecord::kHostStamp, serverId, *blocks});
  });
}

int FramevaultImp::ListHostServerIds(uint64_t* ids, int32_t capacity, int32_t* total,
                                     int32_t* copied) {
  return Locked([&] {
    CopyRows(m_context.registry.ServerIds(), ids, capacity, total, copied);
    return true;
  });
}

int FramevaultImp::GetHostServerInfo(uint64_t serverId, uint8_t* info, int32_t infoSize,
                                     uint8_t* identity, int32_t identitySize) {
  const BlockBuffers buffers{HostSpan(info, infoSize), HostSpan(identity, identitySize)};
  if (!buffers.AreLargeEnough()) return 0;
  return Locked([&] { return buffers.Fill(m_context.registry.Find(serverId)); });
}

int FramevaultImp::SetLocalHostServerDetail(const uint8_t* info, int32_t infoLength) {
  const auto block = PaddedBlock<ServerInfo>(info, infoLength);
  return block && Locked([&] { return m_context.registry.SetLocalInfo(*block); });
}

int FramevaultImp::SetHostServerDetail(uint64_t serverId, const uint8_t* info, int32_t infoLength) {
  const auto block = PaddedBlock<ServerInfo>(info, infoLength);
  return block && Locked([&] { return m_context.registry.SetServerInfo(serverId, *block); });
}

int FramevaultImp::AddServerIdAlias(uint64_t newServerId, uint64_t oldServerId) {
  return Locked([&] {
    // One failing disk does not keep the alias from the others.
    bool savedEverywhere = true;
    int index = 0;
    for (const ZaLocationInfo& location : m_context.claim.Locations(LocationUse::kRecording)) {
      ServerAliasFile file(m_context.hub, index++, RootPath(location));
      file.Load(ServerIdPair{newServerId, oldServerId});
      if (!file.Save()) savedEverywhere = false;
    }
    return savedEverywhere;
  });
}

}  // namespace fv
