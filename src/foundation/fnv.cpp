/*
 * Computes 64-bit FNV-1a hashes, whole or folded, and tests the arithmetic against known answers.
 * Passes runs one hash function over the table; the self-test calls it for FNV-1a and for FNV-1,
 * which serves the test alone.
 */
#include "foundation/fnv.h"

#include <set>
#include <string_view>

namespace fv {
namespace {

constexpr uint64_t kOffsetBasis = 0xCBF29CE484222325;
constexpr uint64_t kPrime = 0x100000001B3;
constexpr int kSelfTestFoldBits = 44;

struct KnownAnswer {
  std::string_view text;
  uint64_t fnv1;
  uint64_t fnv1a;
};
constexpr KnownAnswer kKnownAnswers[] = {
    {"", 0xCBF29CE484222325, 0xCBF29CE484222325},
    {"a", 0xAF63BD4C8601B7BE, 0xAF63DC4C8601EC8C},
    {"b", 0xAF63BD4C8601B7BD, 0xAF63DF4C8601F1A5},
    {"c", 0xAF63BD4C8601B7BC, 0xAF63DE4C8601EFF2},
    {"fo", 0x08326207B4EB2F34, 0x08985907B541D342},
    {"foo", 0xD8CBC7186BA13533, 0xDCB27518FED9D577},
    {"foob", 0x0378817EE2ED65CB, 0xDD120E790C2512AF},
    {"fooba", 0xD329D59B9963F790, 0xCAC165AFA2FEF40A},
    {"foobar", 0x340D8765A4DDA9C2, 0x85944171F73967E8},
    {"0123456789abcdef0123456789abcdef", 0xB8F4891A207ACDB5, 0x01527C9731F0FF55},
};

uint64_t Fnv1Hash64(ByteView bytes) {
  uint64_t hash = kOffsetBasis;
  // Multiplies before the xor, where FNV-1a does the reverse. The product wraps modulo 2^64, as
  // unsigned arithmetic does.
  for (const uint8_t byte : bytes) hash = (hash * kPrime) ^ byte;
  return hash;
}

uint64_t Fold(uint64_t hash, int bits) {
  // Xors the high bits onto the low ones: 0xA000000000000003 folded to 60 bits is 3 ^ 0xA = 9. At
  // 64 bits the shifts would be undefined.
  return (hash & ((uint64_t{1} << bits) - 1)) ^ (hash >> bits);
}

// Whether `hash` gives every known answer, and no two of them fold to the same value.
bool Passes(uint64_t (*hash)(ByteView), uint64_t KnownAnswer::*expected) {
  std::set<uint64_t> folded;
  for (const KnownAnswer& answer : kKnownAnswers) {
    const uint64_t value = hash(AsBytes(answer.text));
    // A failed insert means that an earlier answer folded to the same value.
    if (value != answer.*expected || !folded.insert(Fold(value, kSelfTestFoldBits)).second) {
      return false;
    }
  }
  return true;
}

}  // namespace

uint64_t FnvHash64(ByteView bytes) {
  uint64_t hash = kOffsetBasis;
  for (const uint8_t byte : bytes) hash = (hash ^ byte) * kPrime;
  return hash;
}

uint64_t FnvHash64Folded(ByteView bytes, int bits) { return Fold(FnvHash64(bytes), bits); }

bool FnvSelfTest() {
  return Passes(Fnv1Hash64, &KnownAnswer::fnv1) && Passes(FnvHash64, &KnownAnswer::fnv1a);
}

}  // namespace fv
