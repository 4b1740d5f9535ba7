// What the library needs beyond the exported time functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framevault/time.h"
#include "platform/clock.h"

namespace fv {

inline constexpr int64_t kMsPerSecond = 1000;
inline constexpr int64_t kMsPerMinute = 60 * kMsPerSecond;
inline constexpr int64_t kMsPerQuarter = 15 * kMsPerMinute;
inline constexpr int64_t kMsPerHour = 60 * kMsPerMinute;
inline constexpr int64_t kMsPerDay = 24 * kMsPerHour;

// The calendar's last millisecond. The quarter hour that holds it has no end within the calendar.
inline constexpr _ZATIME kLastCalendarTime{29000, 12, 31, 23, 59, 59, 999};

// 100-ns ticks since 1601-01-01. Empty for a month outside 1..12 or a year above 29000.
std::optional<int64_t> DateTimeToTicks(const _ZATIME& time);
// The all-zero time for ticks outside the years 0..29000.
_ZATIME TicksToDateTime(int64_t ticks);

std::string ToString(const _ZATIME& time);           // "2017/02/17 10:05:00.000"
std::string ClockText(int64_t msSince1970);          // the same
std::string DateToString(const _ZATIME& time);       // "2017/02/17"
std::string TimeOfDayToString(const _ZATIME& time);  // "10:05:00.000"
std::string ToIso8601(const _ZATIME& time);          // "2017-02-17T10:05:00.000Z"
std::string SpanToString(uint64_t ms);               // "1 days 2 hrs 3 mins 4 secs 5 millisecs"
std::string DurationToString(uint32_t ms);           // "2 min 5 sec"

// Time since construction, on the tick count.
class Stopwatch {
 public:
  uint32_t ElapsedMs() const { return platform::TickMs() - m_startTick; }

  // The elapsed time; counting starts again.
  uint32_t LapMs() {
    const uint32_t elapsed = ElapsedMs();
    m_startTick += elapsed;
    return elapsed;
  }

 private:
  uint32_t m_startTick = platform::TickMs();
};

}  // namespace fv
