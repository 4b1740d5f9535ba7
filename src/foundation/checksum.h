#pragma once

#include <array>
#include <cstdint>

#include "foundation/bytes.h"
#include "foundation/md5.h"

namespace fv {

// Stored with each section.
enum class ChecksumMethod : uint32_t {
  kNone = 0,   // 16 zero bytes
  kMd5 = 1,    // of the data and a fixed key, XORed with a fixed mask
  kCrc32 = 2,  // in the first 4 bytes
  kXor = 3,    // of all 16-byte words
};
constexpr bool IsKnown(ChecksumMethod method) { return method <= ChecksumMethod::kXor; }

using Digest = std::array<uint8_t, 16>;

// The checksums of the file formats. They hash whole 16-byte words.
class ZaChecksum {
 public:
  static constexpr size_t kWordBytes = 16;

  // An unknown method counts as none.
  explicit ZaChecksum(ChecksumMethod method = ChecksumMethod::kNone) : m_method(method) {}

  // A word may be split between two calls, as it is between the blocks of a CZaBuf.
  void Update(ByteView bytes);
  // The digest of the bytes so far; more may follow.
  Digest Final() const;

  static Digest Of(ChecksumMethod method, ByteView bytes);
  // The digest of `prefix` and `record`, reading the record's own digest field as zeros.
  static Digest OfRecord(ChecksumMethod method, ByteView prefix, ByteView record,
                         size_t digestOffset);

  // Both give false for kNone, an unknown method, or a piece that is not whole words.
  [[nodiscard]] static bool Verify(ChecksumMethod method, ByteView bytes, const Digest& expected);
  [[nodiscard]] static bool VerifyRecord(ChecksumMethod method, ByteView prefix, ByteView record,
                                         size_t digestOffset);

 private:
  void UpdateXor(ByteView bytes);

  ChecksumMethod m_method;
  Md5 m_md5;
  uint32_t m_crc = 0;
  Digest m_xor = {};
  size_t m_xorPosition = 0;
};

}  // namespace fv
