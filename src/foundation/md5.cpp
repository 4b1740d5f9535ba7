#include "foundation/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace fv {
namespace {

constexpr size_t kStepCount = 64;
constexpr size_t kStepsPerRound = 16;

// floor(2^32 × |sin(step + 1)|)
constexpr std::array<uint32_t, kStepCount> kSines = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391};

// Step i of a round rotates by rotations[i mod 4] and reads word (firstWord + i × stride) mod 16.
struct Round {
  std::array<int, 4> rotations;
  size_t firstWord;
  size_t stride;
};
constexpr std::array<Round, 4> kRounds = {{{{7, 12, 17, 22}, 0, 1},
                                           {{5, 9, 14, 20}, 1, 5},
                                           {{4, 11, 16, 23}, 5, 3},
                                           {{6, 10, 15, 21}, 0, 7}}};

// Each step must wait for `b`, the result of the one before. The sums are arranged so that as
// little as possible comes after it.
template <size_t kStep>
[[gnu::always_inline]] inline void Step(std::array<uint32_t, 4>& state, const uint8_t* block) {
  constexpr size_t kRoundIndex = kStep / kStepsPerRound;
  constexpr Round kRound = kRounds[kRoundIndex];
  constexpr size_t kWord = (kRound.firstWord + kStep * kRound.stride) % kStepsPerRound;

  const auto [a, b, c, d] = state;
  uint32_t sum = 0;
  std::memcpy(&sum, block + kWord * sizeof(sum), sizeof(sum));
  sum += a + kSines[kStep];
  if constexpr (kRoundIndex == 1) sum += c & ~d;
  asm("" : "+r"(sum));  // keeps the compiler from rearranging the sums

  if constexpr (kRoundIndex == 0) sum += d ^ (b & (c ^ d));
  if constexpr (kRoundIndex == 1) sum += b & d;
  if constexpr (kRoundIndex == 2) sum += b ^ (c ^ d);
  if constexpr (kRoundIndex == 3) sum += c ^ (b | ~d);
  state = {d, b + std::rotl(sum, kRound.rotations[kStep % 4]), b, c};
}

template <size_t... kSteps>
std::array<uint32_t, 4> RunSteps(std::array<uint32_t, 4> state, const uint8_t* block,
                                 std::index_sequence<kSteps...> /*steps*/) {
  (Step<kSteps>(state, block), ...);
  return state;
}

}  // namespace

void Md5::Update(ByteView bytes) {
  while (!bytes.empty()) {
    const size_t pending = m_byteCount % kBlockBytes;
    const size_t count = std::min(bytes.size(), kBlockBytes - pending);
    if (count == kBlockBytes) {
      Transform(bytes.data());
    } else {
      std::memcpy(&m_pending[pending], bytes.data(), count);
      if (pending + count == kBlockBytes) Transform(m_pending.data());
    }
    m_byteCount += count;
    bytes = bytes.subspan(count);
  }
}

std::array<uint8_t, 16> Md5::Final() {
  constexpr std::array<uint8_t, kBlockBytes> kPadding = {0x80};
  const uint64_t bitCount = m_byteCount * 8;
  const size_t paddingBytes = kBlockBytes - (m_byteCount + sizeof(bitCount)) % kBlockBytes;
  Update(ByteView(kPadding).first(paddingBytes));
  Update(AsBytes(bitCount));
  return std::bit_cast<std::array<uint8_t, 16>>(m_state);
}

void Md5::Transform(const uint8_t* block) {
  const auto [a, b, c, d] = RunSteps(m_state, block, std::make_index_sequence<kStepCount>());
  m_state = {m_state[0] + a, m_state[1] + b, m_state[2] + c, m_state[3] + d};
}

}  // namespace fv
