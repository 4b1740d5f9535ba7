#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "constellation/recorded_hour.h"

namespace fv {

struct CnDayEntry {
  int32_t date = 0;
  uint32_t hourMask = 0;  // bit h is set when a dat starts in hour h
};

// The recorded hours of one channel: the index's picture of the overview collection, by which it
// bounds its finds. Has no lock.
class CnDayTable {
 public:
  // The hour must be valid. True when it is new.
  bool AddHour(const RecordedHour& hour);
  void RemoveUpTo(const RecordedHour& last);  // that hour included
  void Clear() { m_hours.clear(); }

  bool IsEmpty() const { return m_hours.empty(); }
  std::span<const RecordedHour> Hours() const { return m_hours; }  // ascending
  std::vector<CnDayEntry> Days() const;
  std::optional<HourSpan> Span() const;

  bool HasHour(const RecordedHour& hour) const { return HasHourBetween(hour, hour); }
  bool HasDay(int32_t date) const { return HasHourBetween({date, 0}, {date, kHoursPerDay - 1}); }
  bool HasHourBetween(const RecordedHour& first, const RecordedHour& last) const;

  // The n-th recorded hour after, or before, this one; the farthest when there are fewer.
  std::optional<RecordedHour> NextRecordedHour(const RecordedHour& hour, size_t n = 1) const;
  std::optional<RecordedHour> PreviousRecordedHour(const RecordedHour& hour, size_t n = 1) const;

  // The same from the hour of a time. Without any such hour, they reach one hour from the time.
  int64_t EndOfNthHourAfter(int64_t ms, size_t n) const;
  int64_t StartOfNthHourBefore(int64_t ms, size_t n) const;

 private:
  std::vector<RecordedHour> m_hours;
};

}  // namespace fv
