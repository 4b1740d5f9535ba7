// Just enough JSON for the flat documents of the back end. Takes any text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framevault/time.h"

namespace fv {

struct JsonPair {
  std::string key;
  std::string value;  // with its quotes and without white space
};

// Reads the next pair and moves `text` behind it. A value ends at a comma, so a nested object is
// returned whole only if it holds none. Empty when there is no pair, or when the key or the value
// is longer than `maxChars`.
std::optional<JsonPair> JsonReadKeyValue(std::string_view& text, size_t maxChars);

// Empty unless the value is a decimal integer of 64 bits. A closing brace ends it.
std::optional<int64_t> JsonReadInteger(std::string_view value);

// Reads as the C library's atoi does: white space, a sign, and the digits that follow them. What
// comes after is ignored, no digit reads as 0, and a number beyond 64 bits is held at the limit.
int64_t JsonReadLeadingInteger(std::string_view value);

// Reads {"$date":"2017-02-17T10:05:00.000Z"} or {"$date":<milliseconds since 1970>}.
std::optional<_ZATIME> JsonReadDate(std::string_view value);

}  // namespace fv
