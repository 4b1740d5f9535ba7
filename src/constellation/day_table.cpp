/*
 * Keeps the recorded hours in one vector that AddHour leaves ascending and free of duplicates; the
 * lookups are binary searches that rely on that order. Days folds the hours into one mask per
 * date, and the last two functions turn a neighbouring hour into a bound in milliseconds.
 */
#include "constellation/day_table.h"

#include <algorithm>

#include "foundation/time.h"

namespace fv {

bool CnDayTable::AddHour(const RecordedHour& hour) {
  const auto place = std::ranges::lower_bound(m_hours, hour);
  if (place != m_hours.end() && *place == hour) return false;
  m_hours.insert(place, hour);
  return true;
}

void CnDayTable::RemoveUpTo(const RecordedHour& last) {
  m_hours.erase(m_hours.begin(), std::ranges::upper_bound(m_hours, last));
}

std::vector<CnDayEntry> CnDayTable::Days() const {
  std::vector<CnDayEntry> days;
  for (const auto& [date, hour] : m_hours) {
    // Hours of one date are adjacent, so comparing with the last entry is enough. Hours 0 and 3 of
    // a date give the mask 1 + 8 = 9.
    if (days.empty() || days.back().date != date) days.push_back({.date = date});
    days.back().hourMask |= 1U << hour;
  }
  return days;
}

std::optional<HourSpan> CnDayTable::Span() const {
  if (IsEmpty()) return std::nullopt;
  return HourSpan{m_hours.front(), m_hours.back()};
}

bool CnDayTable::HasHourBetween(const RecordedHour& first, const RecordedHour& last) const {
  const auto found = std::ranges::lower_bound(m_hours, first);
  return found != m_hours.end() && *found <= last;
}

std::optional<RecordedHour> CnDayTable::NextRecordedHour(const RecordedHour& hour, size_t n) const {
  const std::span later(std::ranges::upper_bound(m_hours, hour), m_hours.end());
  if (later.empty()) return std::nullopt;
  // n must be at least 1, since back() of an empty span is undefined. With two later hours, n = 5
  // is cut to 2 and gives the second.
  return later.first(std::min(n, later.size())).back();
}

std::optional<RecordedHour> CnDayTable::PreviousRecordedHour(const RecordedHour& hour,
                                                             size_t n) const {
  const std::span earlier(m_hours.begin(), std::ranges::lower_bound(m_hours, hour));
  if (earlier.empty()) return std::nullopt;
  return earlier.last(std::min(n, earlier.size())).front();
}

int64_t CnDayTable::EndOfNthHourAfter(int64_t ms, size_t n) const {
  const auto hour = NextRecordedHour(RecordedHour::OfMs(ms), n);
  // Both branches lie after ms, so a search that steps by this result moves on.
  return hour ? hour->EndMs() : ms + kMsPerHour;
}

int64_t CnDayTable::StartOfNthHourBefore(int64_t ms, size_t n) const {
  const auto hour = PreviousRecordedHour(RecordedHour::OfMs(ms), n);
  return hour ? hour->StartMs() : ms - kMsPerHour;
}

}  // namespace fv
