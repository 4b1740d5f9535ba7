#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "framevault/browse.h"

namespace fv {

enum class Content { kDiscard, kKeep };

// The host's buffer as `count` rows, grown when it is smaller. Empty when it cannot hold them. The
// buffer may be the host's own implementation, so what it says is checked.
template <class Row>
std::optional<std::span<Row>> RowsOf(IOxBuffer& buffer, int64_t count, Content content) {
  constexpr int64_t kRowBytes = sizeof(Row);
  if (count > std::numeric_limits<int>::max() / kRowBytes) return std::nullopt;
  const auto bytes = static_cast<int>(count * kRowBytes);
  if (buffer.GetSize() < bytes && !buffer.Alloc(bytes, content == Content::kKeep)) {
    return std::nullopt;
  }
  void* address = buffer.GetAddress();
  if (buffer.GetSize() < bytes || address == nullptr ||
      reinterpret_cast<uintptr_t>(address) % alignof(Row) != 0) {
    return std::nullopt;
  }
  return std::span(static_cast<Row*>(address), static_cast<size_t>(count));
}

// The body of a browse export: `browse` returns the error code, and any exception is memory.
template <class Browse>
int RunBrowseExport(OX_ErrorCode& error, Browse browse) noexcept {
  try {
    error = browse();
  } catch (...) {
    error = kOxOutOfMemory;
  }
  return error == kOxNoError;
}

}  // namespace fv
