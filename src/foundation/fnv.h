#pragma once

#include <cstdint>

#include "foundation/bytes.h"

namespace fv {

// FNV-1a, 64 bits.
uint64_t FnvHash64(ByteView bytes);
// The same, xor-folded to 33..63 bits.
uint64_t FnvHash64Folded(ByteView bytes, int bits);

// Whether this build computes the published values. Server ids, and so file names, depend on it.
[[nodiscard]] bool FnvSelfTest();

}  // namespace fv
