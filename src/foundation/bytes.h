// Views of bytes, and records seen as bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace fv {

static_assert(std::endian::native == std::endian::little, "records are stored as they lie");

inline constexpr uint64_t kKiB = 1024;
inline constexpr uint64_t kMiB = 1024 * kKiB;

using ByteView = std::span<const uint8_t>;
using MutableByteView = std::span<uint8_t>;

template <class T>
concept Record = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>;

template <Record T>
ByteView AsBytes(const T& record) {
  return {reinterpret_cast<const uint8_t*>(&record), sizeof(T)};
}
template <Record T>
MutableByteView AsMutableBytes(T& record) {
  return {reinterpret_cast<uint8_t*>(&record), sizeof(T)};
}

// A view of several records, or of a text, gives their bytes and not its own.
template <Record T, size_t N>
ByteView AsBytes(std::span<T, N> records) {
  return {reinterpret_cast<const uint8_t*>(records.data()), records.size_bytes()};
}
template <Record T, size_t N>
MutableByteView AsMutableBytes(std::span<T, N> records) {
  return {reinterpret_cast<uint8_t*>(records.data()), records.size_bytes()};
}
inline ByteView AsBytes(std::string_view text) { return AsBytes(std::span(text)); }

// Whether [offset, offset + length) lies within `size` bytes. Cannot overflow.
constexpr bool RangeFits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// The record at `offset`, at any alignment. Empty when it does not lie within `bytes`.
template <Record T>
std::optional<T> ReadRecord(ByteView bytes, uint64_t offset = 0) {
  if (!RangeFits(offset, sizeof(T), bytes.size())) return std::nullopt;
  T record;
  std::memcpy(static_cast<void*>(&record), bytes.data() + offset, sizeof(T));
  return record;
}

constexpr uint64_t RoundUp(uint64_t value, uint64_t unit) {
  return (value + unit - 1) / unit * unit;
}
constexpr uint64_t RoundDown(uint64_t value, uint64_t unit) { return value / unit * unit; }

}  // namespace fv
