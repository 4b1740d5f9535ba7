#include "foundation/text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace fv {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kFirstHighSurrogate = 0xD800;
constexpr char32_t kFirstLowSurrogate = 0xDC00;
constexpr char32_t kLastSurrogate = 0xDFFF;
constexpr char32_t kFirstPaired = 0x10000;  // needs two UTF-16 characters
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr int kSurrogateBits = 10;

constexpr uint8_t kContinuationTag = 0x80;
constexpr uint8_t kContinuationMask = 0x3F;
constexpr int kContinuationBits = 6;

// Indexed by the number of continuation bytes.
struct Utf8Form {
  uint8_t leadTag;
  uint8_t leadMask;  // the bits of the first byte that belong to the code point
  char32_t first;
};
constexpr std::array<Utf8Form, 4> kUtf8Forms = {
    {{0x00, 0x7F, 0}, {0xC0, 0x1F, 0x80}, {0xE0, 0x0F, 0x800}, {0xF0, 0x07, kFirstPaired}}};

bool IsSurrogate(char32_t c) { return c >= kFirstHighSurrogate && c <= kLastSurrogate; }
bool IsLowSurrogate(char32_t c) { return c >= kFirstLowSurrogate && c <= kLastSurrogate; }

char32_t TakeCodePoint(std::u16string_view& text) {
  const char32_t first = text.front();
  text.remove_prefix(1);
  if (!IsSurrogate(first)) return first;
  if (IsLowSurrogate(first) || text.empty() || !IsLowSurrogate(text.front())) return kReplacement;
  const char32_t low = text.front() - kFirstLowSurrogate;
  text.remove_prefix(1);
  return kFirstPaired + ((first - kFirstHighSurrogate) << kSurrogateBits) + low;
}

char32_t TakeCodePoint(std::string_view& text) {
  const auto lead = static_cast<uint8_t>(text.front());
  text.remove_prefix(1);
  const auto form = std::ranges::find_if(
      kUtf8Forms, [&](const Utf8Form& f) { return (lead & ~f.leadMask) == f.leadTag; });
  if (form == kUtf8Forms.end()) return kReplacement;

  char32_t c = lead & form->leadMask;
  for (auto left = form - kUtf8Forms.begin(); left > 0; --left) {
    const uint8_t next = text.empty() ? 0 : text.front();
    if ((next & ~kContinuationMask) != kContinuationTag) return kReplacement;
    c = c << kContinuationBits | (next & kContinuationMask);
    text.remove_prefix(1);
  }
  return c < form->first || c > kLastCodePoint || IsSurrogate(c) ? kReplacement : c;
}

void AppendCodePoint(std::string& text, char32_t c) {
  size_t left = kUtf8Forms.size() - 1;
  while (c < kUtf8Forms[left].first) --left;
  text += static_cast<char>(kUtf8Forms[left].leadTag | c >> (left * kContinuationBits));
  while (left-- > 0) {
    text +=
        static_cast<char>(kContinuationTag | (c >> (left * kContinuationBits) & kContinuationMask));
  }
}

void AppendCodePoint(std::u16string& text, char32_t c) {
  if (c < kFirstPaired) {
    text += static_cast<char16_t>(c);
    return;
  }
  c -= kFirstPaired;
  text += static_cast<char16_t>(kFirstHighSurrogate + (c >> kSurrogateBits));
  text += static_cast<char16_t>(kFirstLowSurrogate + c % (1 << kSurrogateBits));
}

template <class Text, class View>
Text Recode(View from) {
  Text to;
  to.reserve(from.size());
  while (!from.empty()) AppendCodePoint(to, TakeCodePoint(from));
  return to;
}

template <class Char>
std::basic_string_view<Char> UpToZero(const Char* text, size_t maxChars) {
  if (text == nullptr) return {};
  size_t length = 0;
  while (length < maxChars && text[length] != 0) ++length;
  return {text, length};
}

}  // namespace

std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = FormatList(format, arguments);
  va_end(arguments);
  return text;
}

std::string FormatList(const char* format, va_list arguments) {
  constexpr size_t kUsualLength = 512;
  std::array<char, kUsualLength> usual;
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(usual.data(), usual.size(), format, copy);
  va_end(copy);
  if (length < 0) return {};
  if (length < std::ssize(usual)) return std::string(usual.data(), length);

  std::string text(length, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  return text;
}

std::string ToString(const ChannelKey& channel) {
  return Format("ch(%" PRIu64 " %d %d)", channel.serverId, channel.deviceId, channel.streamId);
}

std::string ToUtf8(std::u16string_view text) { return Recode<std::string>(text); }
std::u16string ToUtf16(std::string_view text) { return Recode<std::u16string>(text); }

std::u16string_view BoundedView(const ZaChar* text, size_t maxChars) {
  return UpToZero(text, maxChars);
}
std::string_view BoundedView(const char* text, size_t maxChars) { return UpToZero(text, maxChars); }

bool CopyToHost(std::u16string_view text, ZaChar* buffer, int size) {
  if (buffer == nullptr || std::ssize(text) >= size) return false;
  *std::ranges::copy(text, buffer).out = 0;
  return true;
}

bool CopyToHost(std::string_view text, ZaChar* buffer, int size) {
  return CopyToHost(ToUtf16(text), buffer, size);
}

std::string_view CutToChars(std::string_view text, size_t maxChars) {
  if (text.size() <= maxChars) return text;
  size_t chars = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t kept = text.size() - rest.size();
    chars += TakeCodePoint(rest) < kFirstPaired ? 1 : 2;
    if (chars > maxChars) return text.substr(0, kept);
  }
  return text;
}

}  // namespace fv
