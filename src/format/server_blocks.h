#pragma once

#include <array>
#include <cstdint>

namespace fv {

inline constexpr int kServerInfoSize = 144;
inline constexpr int kServerIdentitySize = 64;

// The two opaque blocks that describe a server, as dat and idx files store them.
struct ServerBlocks {
  std::array<uint8_t, kServerInfoSize> info{};
  std::array<uint8_t, kServerIdentitySize> identity{};

  bool operator==(const ServerBlocks&) const = default;
};
static_assert(sizeof(ServerBlocks) == 208);

// Whose recording a file holds. The host server wrote the file; the target server owns the
// recorded channel. Short-form files store the target's blocks only.
struct FileIdentity {
  uint64_t hostServerId = 0;
  uint64_t targetServerId = 0;
  ServerBlocks host;
  ServerBlocks target;

  bool operator==(const FileIdentity&) const = default;
};

}  // namespace fv
