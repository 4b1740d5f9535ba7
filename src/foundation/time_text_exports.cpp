// The exported conversions between times and a host's texts.

#include <cstdio>

#include "foundation/check.h"
#include "foundation/text.h"
#include "foundation/time.h"

using namespace fv;

namespace {

// The lengths of "2024/03/09", of "10:15:30.250", of both with one character between them (23),
// and of the ISO form with its closing Z (24).
constexpr size_t kDateChars = 10;
constexpr size_t kTimeOfDayChars = 12;
constexpr size_t kDateTimeChars = kDateChars + 1 + kTimeOfDayChars;
constexpr size_t kIso8601Chars = kDateTimeChars + 1;

template <class MakeText>
ZaChar* WriteText(ZaChar* buffer, int size, MakeText makeText) {
  // The text is made inside Guarded too, not just copied there. Success hands back the caller's
  // own buffer, failure null.
  return Guarded([&] { return CopyToHost(makeText(), buffer, size); }) ? buffer : nullptr;
}

// sscanf accepts fewer digits than the width and ignores what follows the last field, so Scan
// checks the exact length first. Fields read before a mismatch stay written, so `time` should be a
// scratch copy.
bool ScanDate(const std::string& text, _ZATIME& time) {
  return std::sscanf(text.c_str(), "%4hu/%2hu/%2hu", &time.wYear, &time.wMonth, &time.wDay) == 3;
}

bool ScanTimeOfDay(const std::string& text, _ZATIME& time) {
  return std::sscanf(text.c_str(), "%2hu:%2hu:%2hu.%3hu", &time.wHour, &time.wMinute, &time.wSecond,
                     &time.wMilliseconds) == 4;
}

bool ScanDateTime(const std::string& text, _ZATIME& time) {
  return std::sscanf(text.c_str(), "%4hu/%2hu/%2hu %2hu:%2hu:%2hu.%3hu", &time.wYear, &time.wMonth,
                     &time.wDay, &time.wHour, &time.wMinute, &time.wSecond,
                     &time.wMilliseconds) == 7;
}

bool Scan(std::u16string_view text, bool withDate, bool withTime, _ZATIME& time) {
  if (withDate && withTime) {
    return text.size() == kDateTimeChars && ScanDateTime(ToUtf8(text), time);
  }
  if (withDate) return text.size() == kDateChars && ScanDate(ToUtf8(text), time);
  // With neither part asked for, nothing matches and the scan fails.
  return withTime && text.size() == kTimeOfDayChars && ScanTimeOfDay(ToUtf8(text), time);
}

// Reads the next field of a fixed-width text and steps over the separator behind it.
uint16_t TakeField(const ZaChar*& text, int digits) {
  int value = 0;
  for (; digits > 0; --digits) value = value * 10 + (*text++ - u'0');
  // The separator is skipped unseen, and `text` is a reference, so each call starts where the last
  // one ended. The seven fields with what follows them take 5 + 3 + 3 + 3 + 3 + 3 + 4 = 24
  // characters, which is kIso8601Chars.
  ++text;
  return static_cast<uint16_t>(value);
}

}  // namespace

ZaChar* ZaTimeToString(ZaChar* buffer, int size, const _ZATIME& time, int withDate, int withTime) {
  // The buffer must have room for the longest form, 23 characters and a terminator, even when only
  // a date or a time of day is asked for.
  if (size <= static_cast<int>(kDateTimeChars)) return nullptr;
  return WriteText(buffer, size, [&] {
    if (withDate != 0) return withTime != 0 ? ToString(time) : DateToString(time);
    return withTime != 0 ? TimeOfDayToString(time) : std::string();
  });
}

int ZaTimeFromString(_ZATIME& time, const ZaChar* text, int withDate, int withTime) {
  return Guarded([&] {
    // Starting from the caller's time keeps the fields that the text does not hold: a date alone
    // leaves the time of day as it was. A failed scan changes only this copy.
    _ZATIME scanned = time;
    // The view may be one character longer than the longest valid text, so an overlong text shows
    // up as 24 characters and fails the length test instead of passing as its first 23.
    if (!Scan(BoundedView(text, kDateTimeChars + 1), withDate != 0, withTime != 0, scanned)) {
      return false;
    }
    time = scanned;
    return true;
  });
}

ZaChar* ZaTimeToISO8601(ZaChar* buffer, int size, const _ZATIME& time) {
  return WriteText(buffer, size, [&] { return ToIso8601(time); });
}

int ZaTimeFromISO8601(_ZATIME& time, const ZaChar* text, int length) {
  // The length test must come first, as it makes indexes 10 and 23 and the reads below valid.
  // Characters after the Z are ignored.
  if (text == nullptr || length < static_cast<int>(kIso8601Chars) || text[kDateChars] != u'T' ||
      text[kDateTimeChars] != u'Z') {
    return 0;
  }
  // A braced list is evaluated from left to right.
  time = {TakeField(text, 4), TakeField(text, 2), TakeField(text, 2), TakeField(text, 2),
          TakeField(text, 2), TakeField(text, 2), TakeField(text, 3)};
  return 1;
}

ZaChar* UNIXEpochToString(int64_t ms, ZaChar* buffer, int size) {
  return ZaTimeToString(buffer, size, ZaTimeFromUNIXEpoch(ms), /*withDate=*/1, /*withTime=*/1);
}

ZaChar* ZaTimeSpanToString(ZaChar* buffer, int size, uint32_t ms) {
  return ZaTimeSpan64ToString(buffer, size, ms);
}

ZaChar* ZaTimeSpan64ToString(ZaChar* buffer, int size, uint64_t ms) {
  return WriteText(buffer, size, [&] { return SpanToString(ms); });
}

ZaChar* LogTimeDiffToString(uint32_t& start, uint32_t& now, ZaChar* buffer, int size) {
  // Runs before the text is made, so the measurement moves on even when the buffer is refused.
  const uint32_t elapsed = LogTimeDiff(start, now);
  return WriteText(buffer, size, [&] { return DurationToString(elapsed); });
}
