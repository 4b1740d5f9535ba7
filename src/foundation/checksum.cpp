/*
 * Computes and checks 16-byte digests over bytes that may arrive in pieces. Update feeds the
 * running state that the method selects, and Final turns that state into a digest without
 * disturbing it. The static functions build on these two: Verify compares with a digest held apart
 * from the data, VerifyRecord with the one stored inside the record.
 */
#include "foundation/checksum.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "foundation/check.h"
#include "foundation/crc32.h"

namespace fv {
namespace {

// Constants of the file format, not secrets.
constexpr std::string_view kMd5Key = "Framevault.key.1";
// Md5FinalMasked indexes this by digest byte, so it needs at least 16 characters.
constexpr std::string_view kMd5Mask = "Framevault.mask1";

// kNone is refused because its digest is all zeros, which a zeroed digest field would match.
bool IsVerifiable(ChecksumMethod method) {
  return IsKnown(method) && method != ChecksumMethod::kNone;
}

bool IsWholeWords(size_t bytes) { return bytes % ZaChecksum::kWordBytes == 0; }

// Takes the hash state by value: the key goes into a copy, so the caller can still add data
// afterwards.
Digest Md5FinalMasked(Md5 md5) {
  md5.Update(AsBytes(kMd5Key));
  Digest digest = md5.Final();
  for (size_t i = 0; i < digest.size(); ++i) digest[i] ^= static_cast<uint8_t>(kMd5Mask[i]);
  return digest;
}

// The length must be a multiple of 16, or the last memcpy would read past the end.
Digest XorWords(const Digest& start, ByteView words) {
  using Halves = std::array<uint64_t, 2>;
  auto sum = std::bit_cast<Halves>(start);
  for (size_t offset = 0; offset < words.size(); offset += sizeof(Halves)) {
    Halves word;
    std::memcpy(&word, words.data() + offset, sizeof(word));
    sum = {sum[0] ^ word[0], sum[1] ^ word[1]};
  }
  return std::bit_cast<Digest>(sum);
}

}  // namespace

void ZaChecksum::Update(ByteView bytes) {
  if (m_method == ChecksumMethod::kMd5) m_md5.Update(bytes);
  if (m_method == ChecksumMethod::kCrc32) m_crc = Crc32(bytes, m_crc);
  if (m_method == ChecksumMethod::kXor) UpdateXor(bytes);
}

void ZaChecksum::UpdateXor(ByteView bytes) {
  while (!bytes.empty()) {
    // Whole words can be taken only from a word boundary. At position 4, a call with 30 bytes
    // takes 12 singly, 16 as a word and 2 singly, which leaves position 2.
    if (m_xorPosition == 0 && bytes.size() >= kWordBytes) {
      const ByteView words = bytes.first(RoundDown(bytes.size(), kWordBytes));
      m_xor = XorWords(m_xor, words);
      bytes = bytes.subspan(words.size());
    } else {
      m_xor[m_xorPosition] ^= bytes.front();
      m_xorPosition = (m_xorPosition + 1) % kWordBytes;
      bytes = bytes.subspan(1);
    }
  }
}

Digest ZaChecksum::Final() const {
  Digest digest = {};
  if (m_method == ChecksumMethod::kMd5) digest = Md5FinalMasked(m_md5);
  if (m_method == ChecksumMethod::kCrc32) std::memcpy(digest.data(), &m_crc, sizeof(m_crc));
  if (m_method == ChecksumMethod::kXor) digest = m_xor;
  return digest;
}

Digest ZaChecksum::Of(ChecksumMethod method, ByteView bytes) {
  ZaChecksum checksum(method);
  checksum.Update(bytes);
  return checksum.Final();
}

Digest ZaChecksum::OfRecord(ChecksumMethod method, ByteView prefix, ByteView record,
                            size_t digestOffset) {
  FV_CHECK(RangeFits(digestOffset, sizeof(Digest), record.size()));
  ZaChecksum checksum(method);
  checksum.Update(prefix);
  checksum.Update(record.first(digestOffset));
  checksum.Update(Digest{});
  checksum.Update(record.subspan(digestOffset + sizeof(Digest)));
  return checksum.Final();
}

bool ZaChecksum::Verify(ChecksumMethod method, ByteView bytes, const Digest& expected) {
  return IsVerifiable(method) && IsWholeWords(bytes.size()) && Of(method, bytes) == expected;
}

bool ZaChecksum::VerifyRecord(ChecksumMethod method, ByteView prefix, ByteView record,
                              size_t digestOffset) {
  // Reading the digest first turns an offset outside the record into false; OfRecord would stop
  // the process on it.
  const std::optional<Digest> stored = ReadRecord<Digest>(record, digestOffset);
  return IsVerifiable(method) && stored && IsWholeWords(prefix.size()) &&
         IsWholeWords(record.size()) && IsWholeWords(digestOffset) &&
         OfRecord(method, prefix, record, digestOffset) == *stored;
}

}  // namespace fv
