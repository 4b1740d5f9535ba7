#pragma once

#include <cstdint>

#include "foundation/bytes.h"

namespace fv {

// The CRC-32 of IEEE 802.3. Pass the result for the bytes before as `crc` to continue it.
uint32_t Crc32(ByteView bytes, uint32_t crc = 0);

}  // namespace fv
