// Text is UTF-8 inside the library and UTF-16 at its interface.
#pragma once

#include <cinttypes>  // PRIu64 and PRId64, for the formats
#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framevault/types.h"

// Has the compiler check a printf-style function's calls. In a member, `this` is argument 1.
#define FV_PRINTF(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))

namespace fv {

std::string Format(const char* format, ...) FV_PRINTF(1, 2);
std::string FormatList(const char* format, va_list arguments) FV_PRINTF(1, 0);

// "ch(1 2 3)"
std::string ToString(const ChannelKey& channel);

// Malformed input becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// The text up to its terminating zero, reading at most `maxChars` characters. Null is empty.
std::u16string_view BoundedView(const ZaChar* text, size_t maxChars);
std::string_view BoundedView(const char* text, size_t maxChars);

// Writes `text` and a zero into a host's buffer of `size` characters. False, with nothing
// written, when the buffer is null or too small.
[[nodiscard]] bool CopyToHost(std::u16string_view text, ZaChar* buffer, int size);
[[nodiscard]] bool CopyToHost(std::string_view text, ZaChar* buffer, int size);

// The longest beginning of `text` that is at most `maxChars` UTF-16 characters.
std::string_view CutToChars(std::string_view text, size_t maxChars);

// Formats a host's printf-style text. %s and %c are wide, %hs and %S narrow; %l is a 32-bit
// integer, %ll and %I64 a 64-bit one. Empty for %n, an unknown conversion or an absurd width.
std::optional<std::string> FormatWide(const ZaChar* format, va_list arguments);

}  // namespace fv
