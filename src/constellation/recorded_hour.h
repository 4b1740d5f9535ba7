#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "framevault/time.h"

namespace fv {

inline constexpr int32_t kHoursPerDay = 24;

// A channel that has recorded nothing for this long is trimmed away, whatever its limit.
inline constexpr int64_t kExtinctAfterHours = 48;

// One hour of the wall clock. It counts as recorded when a dat starts in it.
struct RecordedHour {
  static RecordedHour Of(const _ZATIME& time);
  static RecordedHour OfMs(int64_t ms);
  static RecordedHour Now();

  // Whether the calendar has such an hour, from 1970 to 9999.
  bool IsValid() const;
  int64_t StartMs() const;
  int64_t EndMs() const;  // the start of the next hour

  auto operator<=>(const RecordedHour&) const = default;

  int32_t date = 0;  // yyyymmdd
  int32_t hour = 0;
};

// The first and the last recorded hour of a channel.
struct HourSpan {
  RecordedHour oldest;
  RecordedHour newest;

  bool operator==(const HourSpan&) const = default;
};

// Whether the milliseconds name a time from 1970 to 9999, which a dat's name can hold.
bool IsRecordingTime(int64_t ms);

// Negative when `to` is earlier.
int64_t CnHoursBetween(const RecordedHour& from, const RecordedHour& to);

std::string ToString(const RecordedHour& hour);  // "(20170605.07)"
std::string ToString(const HourSpan& span);      // "(20170605.07)->(20170606.00)"
// The span, then ", extinct/retention/video_span = 50/53/3", all in hours.
std::string DescribeAges(const HourSpan& span, int64_t extinctHours, const RecordedHour& now);

}  // namespace fv
