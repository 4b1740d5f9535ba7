#pragma once

#include <array>
#include <cstdint>

#include "foundation/bytes.h"

namespace fv {

// MD5 as in RFC 1321. It detects torn writes; it is no defence against forgery.
class Md5 {
 public:
  void Update(ByteView bytes);
  // Ends the computation.
  std::array<uint8_t, 16> Final();

 private:
  static constexpr size_t kBlockBytes = 64;

  void Transform(const uint8_t* block);

  std::array<uint32_t, 4> m_state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  uint64_t m_byteCount = 0;
  std::array<uint8_t, kBlockBytes> m_pending = {};
};

}  // namespace fv
