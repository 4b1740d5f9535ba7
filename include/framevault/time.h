// Recording times. They are readings of the recorder's wall clock: no time zone is ever applied,
// and "milliseconds since 1970" simply counts from that clock's 1970-01-01 00:00:00.000.
#pragma once

#include <cstdint>

#include "framevault/export.h"

// A date and time of day. All zero means "no time", and is what a failed conversion gives.
// A time whose month is not 1..12, or whose year is above 29000, cannot be converted and orders
// as 1601-01-01. Other fields that pass their range carry over.
struct FV_EXPORT _ZATIME {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;  // always written 0, and ignored by comparisons
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;

  constexpr _ZATIME() = default;
  constexpr _ZATIME(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                    uint16_t second, uint16_t millisecond)
      : wYear(year),
        wMonth(month),
        wDay(day),
        wHour(hour),
        wMinute(minute),
        wSecond(second),
        wMilliseconds(millisecond) {}

  bool operator<(const _ZATIME& other) const;
  bool operator>(const _ZATIME& other) const;
  bool operator<=(const _ZATIME& other) const;
  bool operator>=(const _ZATIME& other) const;
  bool operator==(const _ZATIME& other) const;
  bool operator!=(const _ZATIME& other) const;

  _ZATIME operator+(uint32_t ms) const;
  _ZATIME operator-(uint32_t ms) const;
  _ZATIME& operator+=(uint32_t ms);
  _ZATIME& operator-=(uint32_t ms);
};
static_assert(sizeof(_ZATIME) == 16);

// ---- Arithmetic. A result beyond the calendar is the all-zero time.

FV_API void ZaTimeGetPresentTime(_ZATIME* now);
// Milliseconds from `from` to `to`; 0 when `to` is earlier or either cannot be converted.
FV_API uint64_t ZaTimeDiff64(const _ZATIME& from, const _ZATIME& to);
FV_API _ZATIME ZaTimeAddSpan64(const _ZATIME& time, uint64_t ms);
FV_API _ZATIME ZaTimeSubSpan64(const _ZATIME& time, uint64_t ms);
FV_API _ZATIME ZaTimeApplySpan64(const _ZATIME& time, int64_t ms);
// The start of the time's quarter hour, or with `floor` 0 the start of the next one.
FV_API _ZATIME ZaTimeAlignOnQuarter(const _ZATIME& time, int floor);

// ---- Dates. A pure date has a year, a month and a day, and nothing else.

FV_API int ZaTimeIsValidTime(const _ZATIME& time);
FV_API int ZaTimeIsDateChanged(const _ZATIME& a, const _ZATIME& b);
FV_API int ZaTimeIsPureDate(const _ZATIME& time);
FV_API _ZATIME ZaTimeGetPureDate(const _ZATIME& time);

// ---- Other forms: 16 little-endian bytes, milliseconds since 1970, a yyyymmdd day with an hour.

FV_API void ZaTimeToBinary(uint8_t* out, const _ZATIME& time);
FV_API void ZaTimeFromBinary(_ZATIME& time, const uint8_t* in);
FV_API int64_t ZaTimeToUNIXEpoch(const _ZATIME& time);
FV_API _ZATIME ZaTimeFromUNIXEpoch(int64_t ms);
FV_API void ZaTimeToTimeSpan(const _ZATIME& time, int& yyyymmdd, int& hour);
FV_API void ZaTimeFromTimeSpan(int yyyymmdd, int hour, _ZATIME& time);
FV_API void UNIXEpochToTimeSpan(int64_t ms, int& yyyymmdd, int& hour);
FV_API int64_t UNIXEpochFromTimeSpan(int yyyymmdd, int hour);
// `hours` in milliseconds.
FV_API int64_t UNIXEpochDiff(int hours);
FV_API int UNIXEpochIsDateChanged(uint64_t aMs, uint64_t bMs);

// ---- Texts. The writers return `buffer`, or null when its `size` characters are too few.
// The parsers return 1, or 0 with `time` unchanged.

// "2017/02/17 10:05:00.000", or either half. Needs 24 characters.
FV_API ZaChar* ZaTimeToString(ZaChar* buffer, int size, const _ZATIME& time, int withDate,
                              int withTime);
// Sets only the fields of the chosen half.
FV_API int ZaTimeFromString(_ZATIME& time, const ZaChar* text, int withDate, int withTime);
// "2017-02-17T10:05:00.000Z". Needs 25 characters.
FV_API ZaChar* ZaTimeToISO8601(ZaChar* buffer, int size, const _ZATIME& time);
FV_API int ZaTimeFromISO8601(_ZATIME& time, const ZaChar* text, int length);
FV_API ZaChar* UNIXEpochToString(int64_t ms, ZaChar* buffer, int size);
// "1 days 2 hrs 3 mins 4 secs 5 millisecs"
FV_API ZaChar* ZaTimeSpanToString(ZaChar* buffer, int size, uint32_t ms);
FV_API ZaChar* ZaTimeSpan64ToString(ZaChar* buffer, int size, uint64_t ms);

// ---- Durations, on a millisecond counter that never goes back and wraps every 49 days.

FV_API uint32_t GetMonotonicTick();
FV_API void LogTimeDiffPrepare(uint32_t& start, uint32_t& now);
// The milliseconds since `start`, which then moves to now.
FV_API uint32_t LogTimeDiff(uint32_t& start, uint32_t& now);
// The same as "2 min 5 sec".
FV_API ZaChar* LogTimeDiffToString(uint32_t& start, uint32_t& now, ZaChar* buffer, int size);
