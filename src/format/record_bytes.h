#pragma once

// Moves records between their structs and the image of a file, at positions that the caller has
// already bounded.

#include <algorithm>
#include <cstdint>
#include <span>

#include "foundation/bytes.h"
#include "foundation/check.h"

namespace fv {

template <class Byte>
std::span<Byte> Slice(std::span<Byte> bytes, uint64_t pos, uint64_t size) {
  FV_CHECK(RangeFits(pos, size, bytes.size()));
  return bytes.subspan(pos, size);
}

// Where a file stores only the first `size` bytes of the record, the rest keeps its defaults.
template <Record T>
T LoadRecord(ByteView bytes, uint64_t pos, size_t size = sizeof(T)) {
  T record{};
  std::ranges::copy(Slice(bytes, pos, size), AsMutableBytes(record).begin());
  return record;
}

template <Record T>
void StoreRecord(MutableByteView bytes, uint64_t pos, const T& record, size_t size = sizeof(T)) {
  std::ranges::copy(AsBytes(record).first(size), Slice(bytes, pos, size).begin());
}

inline bool IsAllZero(ByteView bytes) {
  return std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0; });
}

}  // namespace fv
