/*
 * Takes pairs of key and value off the front of a text by searching for quotes, colons and commas,
 * without building a tree. JsonReadKeyValue returns values as raw text, which the integer and date
 * readers then convert. Escapes are not interpreted: the next quote ends a key, and a comma ends a
 * value even inside a string.
 */
#include "constellation/json_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "foundation/text.h"

namespace fv {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";
// Bounds the key and the value alike in JsonReadDate; a quoted date of 26 characters fits.
constexpr size_t kMaxDateChars = 31;
// The 24 characters of 2017-02-17T10:05:00.000Z and two quotes.
constexpr size_t kQuotedIso8601Chars = 26;

// Returns what precedes the next `delimiter` and moves `text` behind that.
std::optional<std::string_view> TakeThrough(std::string_view& text, char delimiter) {
  const size_t end = text.find(delimiter);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view taken = text.substr(0, end);
  text.remove_prefix(end + 1);
  return taken;
}

}  // namespace

std::optional<JsonPair> JsonReadKeyValue(std::string_view& text, size_t maxChars) {
  // The comma that ended the previous pair is still at the front of `text`; the search for a quote
  // passes over it, as over an opening brace.
  if (!TakeThrough(text, '"')) return std::nullopt;
  const auto key = TakeThrough(text, '"');
  if (!key || key->size() > maxChars || !TakeThrough(text, ':')) return std::nullopt;

  JsonPair pair{.key = std::string(*key)};
  for (; !text.empty() && text.front() != ','; text.remove_prefix(1)) {
    if (kWhiteSpace.find(text.front()) != std::string_view::npos) continue;
    if (pair.value.size() == maxChars) return std::nullopt;
    pair.value += text.front();
  }
  // A comma ended the value, so more pairs follow. Only a value that runs to the end of the text
  // can carry the braces that close the document.
  if (!text.empty()) return pair;

  while (pair.value.ends_with('}')) pair.value.pop_back();
  if (pair.value.empty()) return std::nullopt;
  return pair;
}

std::optional<int64_t> JsonReadInteger(std::string_view value) {
  // Without a brace, find gives npos and substr keeps the whole value.
  value = value.substr(0, value.find('}'));
  const char* end = value.data() + value.size();
  int64_t number = 0;
  const auto parsed = std::from_chars(value.data(), end, number);
  // Comparing the end pointer refuses trailing characters, as in "12a"; an empty value already
  // fails in from_chars.
  if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
  return number;
}

int64_t JsonReadLeadingInteger(std::string_view value) {
  const size_t start = value.find_first_not_of(kWhiteSpace);
  // For nothing but white space `start` is npos, and the minimum empties the value instead of
  // cutting past its end.
  value.remove_prefix(std::min(start, value.size()));
  const bool isNegative = value.starts_with('-');
  if (isNegative || value.starts_with('+')) value.remove_prefix(1);

  constexpr int kBase = 10;
  // The lower limit for a positive number is one short of the minimum, so that the negation at the
  // end cannot overflow.
  const int64_t limit = isNegative ? std::numeric_limits<int64_t>::min() : -INT64_MAX;
  int64_t negated = 0;  // gathered below zero, where the range reaches further
  for (const char c : value) {
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    // Division rounds toward zero, so the test holds exactly when the next step would fall below
    // `limit`. Once there, further digits keep it there.
    negated = negated < (limit + digit) / kBase ? limit : negated * kBase - digit;
  }
  return isNegative ? negated : -negated;
}

std::optional<_ZATIME> JsonReadDate(std::string_view value) {
  const auto pair = JsonReadKeyValue(value, kMaxDateChars);
  if (!pair || pair->key != "$date") return std::nullopt;

  _ZATIME time;
  const std::string_view text = pair->value;
  if (text.size() == kQuotedIso8601Chars && text.starts_with('"') && text.ends_with('"')) {
    const std::u16string wide = ToUtf16(text.substr(1));
    ZaTimeFromISO8601(time, wide.c_str(), static_cast<int>(wide.size()));
  } else if (const auto ms = JsonReadInteger(text)) {
    time = ZaTimeFromUNIXEpoch(*ms);
  }
  if (!ZaTimeIsValidTime(time)) return std::nullopt;
  return time;
}

}  // namespace fv
