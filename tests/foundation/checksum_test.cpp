/*
 * Checks digests against fixed answers, then the rules for accepting them: the result must not
 * depend on how input is cut, a record's digest must cover its prefix and all other bytes, and
 * input that cannot be fully checked is refused. The identity hash is tested through the plain FNV
 * hash of the bytes it should see.
 */
#include "foundation/checksum.h"

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "foundation/fnv.h"
#include "foundation/text.h"
#include "framevault/utilities.h"
#include "support/temp_folder.h"

namespace fv {
namespace {

using namespace std::string_view_literals;
using enum ChecksumMethod;

std::string Hex(const Digest& digest) {
  std::string text;
  for (const uint8_t byte : digest) text += Format("%02x", byte);
  return text;
}

// Stored files depend on these values, which were worked out with other implementations.
TEST(ChecksumTest, KnownAnswers) {
  const ByteView twice = AsBytes("0123456789abcdef0123456789abcdef"sv);
  EXPECT_EQ(Hex(ZaChecksum::Of(kMd5, twice)), "a216aae682cb9442677709ff5884138b");
  EXPECT_EQ(Hex(ZaChecksum::Of(kCrc32, twice)), "0eb55977000000000000000000000000");
  // XOR folds 16-byte blocks together, so the repeated text above would cancel to zeros. Here the
  // columns differ: 0x61 ^ 0x60 = 01, 0x61 ^ 0x61 = 00, 0x61 ^ 0x62 = 03.
  EXPECT_EQ(Hex(ZaChecksum::Of(kXor, AsBytes("aaaaaaaaaaaaaaaa`abcdefghijklmno"sv))),
            "010003020504070609080b0a0d0c0f0e");
  EXPECT_EQ(ZaChecksum::Of(kNone, twice), Digest{});
  EXPECT_EQ(Crc32(AsBytes("123456789"sv)), 0xCBF43926);

  Md5 md5;  // 80 bytes: more than one block
  for (int i = 0; i < 8; ++i) md5.Update(AsBytes("1234567890"sv));
  EXPECT_EQ(Hex(md5.Final()), "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(ChecksumTest, DigestDoesNotDependOnHowTheBytesAreCut) {
  const std::vector<uint8_t> bytes = test::RandomBytes(4096);
  for (const ChecksumMethod method : {kMd5, kCrc32, kXor}) {
    // Pieces of 1, 12 and 100 bytes end inside a block, so partial input must carry over between
    // updates.
    for (const size_t piece : {1, 12, 64, 100}) {
      ZaChecksum checksum(method);
      for (size_t at = 0; at < bytes.size(); at += piece) {
        checksum.Update(ByteView(bytes).subspan(at, std::min(piece, bytes.size() - at)));
      }
      EXPECT_TRUE(ZaChecksum::Verify(method, bytes, checksum.Final()));
    }
  }
}

TEST(ChecksumTest, RecordVerifiesOnlyWhenEveryByteWasHashed) {
  const std::vector<uint8_t> prefix = test::RandomBytes(32);
  std::vector<uint8_t> record = test::RandomBytes(64, 2);
  // The digest is stored inside the record it covers, at bytes 16 to 31, so hashing must not
  // depend on what that field holds.
  std::ranges::copy(ZaChecksum::OfRecord(kMd5, prefix, record, 16), &record[16]);

  EXPECT_TRUE(ZaChecksum::VerifyRecord(kMd5, prefix, record, 16));
  EXPECT_FALSE(ZaChecksum::VerifyRecord(kMd5, {}, record, 16));
  // A digest at 64 would lie wholly outside the 64-byte record.
  EXPECT_FALSE(ZaChecksum::VerifyRecord(kMd5, prefix, record, 64));
  record.back() ^= 1;
  EXPECT_FALSE(ZaChecksum::VerifyRecord(kMd5, prefix, record, 16));

  const ByteView ragged = ByteView(record).first(20);
  // Twenty bytes are no multiple of 16, so XOR verification refuses them even against their own
  // digest.
  EXPECT_FALSE(ZaChecksum::Verify(kXor, ragged, ZaChecksum::Of(kXor, ragged)));
  EXPECT_FALSE(ZaChecksum::Verify(kNone, record, Digest{}));
}

TEST(FnvTest, IdentityHashDropsTrailingZerosAndNumbersInnerOnes) {
  const uint8_t identity[] = {0x41, 0, 0x42, 0, 0x43, 0, 0};
  const uint8_t hashed[] = {0x41, 1, 0x42, 2, 0x43};
  const uint64_t hash = FnvHash64(hashed);
  EXPECT_TRUE(FnvSelfTest());
  EXPECT_EQ(FV_CalcBinaryArrayHashValue(identity, 7, 64), hash);
  // Widths below 64 fold the upper bits in: for 40, the top 24 bits are XORed onto the low 40.
  EXPECT_EQ(FV_CalcBinaryArrayHashValue(identity, 7, 40), (hash & 0xFF'FFFF'FFFF) ^ (hash >> 40));
  EXPECT_EQ(FV_CalcBinaryArrayHashValue(identity, 7, 32), 0u);
  EXPECT_EQ(FV_CalcBinaryArrayHashValue(identity, 7, 65), 0u);
  // Only zeros are passed, so nothing is left to hash and the result is 0, as for an unsupported
  // width.
  EXPECT_EQ(FV_CalcBinaryArrayHashValue(identity + 5, 2, 64), 0u);
}

}  // namespace
}  // namespace fv
