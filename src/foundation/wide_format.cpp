/*
 * Formats a host's UTF-16 printf-style format and its arguments into UTF-8 text. The formatter
 * eats the format from the front, copying literal text up to the next percent sign, then parsing
 * one conversion and converting its value. Parsing and converting draw on the same argument list,
 * so the order of reads must follow the format: a starred width, a starred precision, then the
 * value. A conversion that cannot be parsed ends the run with no text at all.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/text.h"

namespace fv {
namespace {

constexpr int kMaxWidth = 4096;

enum class Length { kDefault, kShort, kLong, k64Bits };

// One "%..." of the host's format.
struct Conversion {
  std::string flags;
  int width = 0;
  // A starred precision can also be negative, and then likewise counts as none.
  int precision = -1;  // negative: none
  Length length = Length::kDefault;
  char16_t letter = 0;
};

// The host's format never reaches the C library: each conversion is taken apart, and the numbers
// are printed with a format that we put together from known pieces.
class WideFormatter {
 public:
  WideFormatter(const ZaChar* format, va_list arguments) : m_rest(format) {
    // The reads below advance this copy, and the destructor must end it.
    va_copy(m_arguments, arguments);
  }
  ~WideFormatter() { va_end(m_arguments); }

  std::optional<std::string> Run() {
    std::string text;
    for (;;) {
      // Without another percent sign the whole rest is literal, and the loop ends at the Skip
      // below.
      const std::u16string_view literal = m_rest.substr(0, m_rest.find(u'%'));
      text += ToUtf8(literal);
      m_rest.remove_prefix(literal.size());
      if (!Skip(u"%")) return text;
      const auto conversion = ParseConversion();
      const auto converted = conversion ? Convert(*conversion) : std::nullopt;
      if (!converted) return std::nullopt;
      text += *converted;
    }
  }

 private:
  bool Skip(std::u16string_view prefix) {
    if (!m_rest.starts_with(prefix)) return false;
    m_rest.remove_prefix(prefix.size());
    return true;
  }

  // 0 unless the next character is one of `choices`.
  char16_t TakeOneOf(std::u16string_view choices) {
    if (m_rest.empty() || choices.find(m_rest.front()) == choices.npos) return 0;
    const char16_t taken = m_rest.front();
    m_rest.remove_prefix(1);
    return taken;
  }

  // Without digits the result is 0, so "%.f" has precision 0, not none. A star can give a negative
  // number.
  int ParseNumber() {
    if (Skip(u"*")) return va_arg(m_arguments, int);
    int number = 0;
    while (const char16_t digit = TakeOneOf(u"0123456789")) {
      // Stopping at 4097 keeps a long run of digits from overflowing while still failing the limit
      // of 4096 in ParseConversion.
      number = std::min(number * 10 + (digit - u'0'), kMaxWidth + 1);
    }
    return number;
  }

  Length ParseLength() {
    // Longer prefixes come first: "ll" would otherwise be taken as "l", and "I64" or "I32" as a
    // bare "I". A single "l" means 32 bits for integers.
    if (Skip(u"ll") || Skip(u"I64")) return Length::k64Bits;
    if (Skip(u"I32") || TakeOneOf(u"lw") != 0) return Length::kLong;
    if (TakeOneOf(u"Izjt") != 0) return Length::k64Bits;
    return Skip(u"h") ? Length::kShort : Length::kDefault;
  }

  std::optional<Conversion> ParseConversion() {
    Conversion c;
    while (const char16_t flag = TakeOneOf(u"-+ #0")) c.flags += static_cast<char>(flag);
    c.width = ParseNumber();
    if (Skip(u".")) c.precision = ParseNumber();
    c.length = ParseLength();
    // "n" is not among the letters, so a format that uses it is refused.
    c.letter = TakeOneOf(u"%cdiuoxXeEfFgGaApsS");
    // A negative width is allowed within the limit, since it means left alignment. A negative
    // precision needs no lower limit, as its size is never used.
    if (c.letter == 0 || c.width < -kMaxWidth || c.width > kMaxWidth || c.precision > kMaxWidth) {
      return std::nullopt;
    }
    return c;
  }

  std::optional<std::string> Convert(const Conversion& c) {
    switch (c.letter) {
      case u'%':
        return "%";
      case u'c':
        // Variadic arguments narrower than int arrive as int, so they must be read as int.
        return Pad(c, std::u16string(1, static_cast<char16_t>(va_arg(m_arguments, int))));
      case u's':
      case u'S':
        return Pad(c, TakeText(c));
      case u'p':
        // The pointer becomes 16 hex digits first and is then padded like text, so of the flags
        // only "-" has an effect.
        return Pad(c, ToUtf16(Format("%016" PRIXPTR,
                                     reinterpret_cast<uintptr_t>(va_arg(m_arguments, void*)))));
      case u'd':
      case u'i':
        return Print(c, "ll", TakeInteger<int16_t, int32_t, long long>(c.length));
      case u'u':
      case u'o':
      case u'x':
      case u'X':
        return Print(c, "ll", TakeInteger<uint16_t, uint32_t, unsigned long long>(c.length));
      default:
        // Only the floating-point letters are left, and a float arrives as a double.
        return Print(c, "", va_arg(m_arguments, double));
    }
  }

  template <class Short, class Usual, class Widest>
  Widest TakeInteger(Length length) {
    // Reading the wrong size here would also misplace the arguments that follow. A short value is
    // read as 32 bits and then cut: 65535 with "%hd" gives -1.
    if (length == Length::k64Bits) return va_arg(m_arguments, Widest);
    const Usual value = va_arg(m_arguments, Usual);
    return length == Length::kShort ? static_cast<Short>(value) : value;
  }

  std::u16string TakeText(const Conversion& c) {
    // The precision also limits how far the text is read, so a text with a precision need not be
    // terminated.
    const size_t maxChars = c.precision < 0 ? SIZE_MAX : c.precision;
    const void* text = va_arg(m_arguments, const void*);
    if (text == nullptr) return u"(null)";
    // "%s" is wide and "%S" narrow unless a length says otherwise: "%hs" is narrow, "%lS" wide.
    const bool narrow =
        c.length == Length::kShort || (c.letter == u'S' && c.length == Length::kDefault);
    if (narrow) return ToUtf16(BoundedView(static_cast<const char*>(text), maxChars));
    return std::u16string(BoundedView(static_cast<const ZaChar*>(text), maxChars));
  }

  static std::string Pad(const Conversion& c, std::u16string text) {
    const size_t width = std::abs(c.width);
    const bool leftAligned = c.width < 0 || c.flags.find('-') != c.flags.npos;
    // Padding comes before the conversion to UTF-8, so the width counts UTF-16 units, not bytes.
    if (text.size() < width) text.insert(leftAligned ? text.size() : 0, width - text.size(), u' ');
    return ToUtf8(text);
  }

  template <class Number>
  static std::string Print(const Conversion& c, const char* length, Number value) {
    // Width and precision travel as arguments: "%08.3f" becomes "%0*.*f" with 8 and 3. The C
    // library reads a negative width as left alignment and a negative precision as none.
    const std::string format = "%" + c.flags + "*.*" + length + static_cast<char>(c.letter);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return Format(format.c_str(), c.width, c.precision, value);
#pragma GCC diagnostic pop
  }

  std::u16string_view m_rest;
  va_list m_arguments;
};

}  // namespace

std::optional<std::string> FormatWide(const ZaChar* format, va_list arguments) {
  if (format == nullptr) return std::nullopt;
  return WideFormatter(format, arguments).Run();
}

}  // namespace fv
