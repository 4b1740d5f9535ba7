#pragma once

#include <cstdint>
#include <span>

#include "framevault/utilities.h"

namespace fv {

// The id of a server whose files carry only its identity. 0 when the identity is all zeros.
inline uint64_t ServerIdOfIdentity(std::span<const uint8_t> identity) {
  constexpr int kServerIdBits = 64;
  return FV_CalcBinaryArrayHashValue(identity.data(), static_cast<int>(identity.size()),
                                     kServerIdBits);
}

}  // namespace fv
