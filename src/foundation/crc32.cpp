#include "foundation/crc32.h"

#include <array>

namespace fv {
namespace {

constexpr uint32_t kReflectedPolynomial = 0xEDB88320;
constexpr size_t kSliceBytes = 16;

// kTables[n][b] is what byte b adds to the register when n more bytes follow it. That makes the
// look-ups for the 16 bytes of a slice independent of each other.
constexpr auto kTables = [] {
  std::array<std::array<uint32_t, 256>, kSliceBytes> tables{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (auto& table : tables) {
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) * kReflectedPolynomial);
      table[byte] = crc;
    }
  }
  return tables;
}();

uint32_t AddSlice(uint32_t crc, const uint8_t* slice) {
  uint32_t next = 0;
#pragma GCC unroll 12
  for (size_t i = sizeof(crc); i < kSliceBytes; ++i) next ^= kTables[kSliceBytes - 1 - i][slice[i]];
  asm("" : "+r"(next));  // only the rest depends on the slice before: keep it last
#pragma GCC unroll 4
  for (size_t i = 0; i < sizeof(crc); ++i) {
    next ^= kTables[kSliceBytes - 1 - i][static_cast<uint8_t>(slice[i] ^ (crc >> (8 * i)))];
  }
  return next;
}

}  // namespace

uint32_t Crc32(ByteView bytes, uint32_t crc) {
  crc = ~crc;
  for (; bytes.size() >= kSliceBytes; bytes = bytes.subspan(kSliceBytes)) {
    crc = AddSlice(crc, bytes.data());
  }
  for (const uint8_t byte : bytes) crc = kTables[0][static_cast<uint8_t>(crc ^ byte)] ^ (crc >> 8);
  return ~crc;
}

}  // namespace fv
