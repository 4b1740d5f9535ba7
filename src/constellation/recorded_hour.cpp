/*
 * Turns times into a date with an hour of the day and back into milliseconds, and derives ages and
 * log text from them. Distances in hours are taken between the starts in milliseconds, so the
 * lengths of months and years need no handling here.
 */
#include "constellation/recorded_hour.h"

#include "foundation/text.h"
#include "foundation/time.h"

namespace fv {
namespace {

// As yyyymmdd numbers, dates compare in the order of time.
constexpr int32_t kFirstDate = 1970'01'01;
constexpr int32_t kLastDate = 9999'12'31;

}  // namespace

RecordedHour RecordedHour::Of(const _ZATIME& time) {
  RecordedHour result;
  ZaTimeToTimeSpan(time, result.date, result.hour);
  return result;
}

RecordedHour RecordedHour::OfMs(int64_t ms) { return Of(ZaTimeFromUNIXEpoch(ms)); }

RecordedHour RecordedHour::Now() { return Of(platform::LocalTime()); }

bool RecordedHour::IsValid() const {
  if (date < kFirstDate || date > kLastDate || hour < 0 || hour >= kHoursPerDay) return false;
  _ZATIME start;
  // 20170231 passes the range test above; only the conversion can show that there is no such day.
  ZaTimeFromTimeSpan(date, hour, start);
  return ZaTimeIsValidTime(start) != 0;
}

int64_t RecordedHour::StartMs() const { return UNIXEpochFromTimeSpan(date, hour); }

int64_t RecordedHour::EndMs() const { return StartMs() + kMsPerHour; }

bool IsRecordingTime(int64_t ms) {
  // Worked out at the first call and kept. It is the first millisecond after the last hour, hence
  // the strict comparison.
  static const int64_t endMs = RecordedHour{kLastDate, kHoursPerDay - 1}.EndMs();
  return ms >= 0 && ms < endMs;
}

// From (20170605.07) to (20170606.00) it gives 17.
int64_t CnHoursBetween(const RecordedHour& from, const RecordedHour& to) {
  return (to.StartMs() - from.StartMs()) / kMsPerHour;
}

std::string ToString(const RecordedHour& hour) { return Format("(%d.%02d)", hour.date, hour.hour); }

std::string ToString(const HourSpan& span) {
  return ToString(span.oldest) + "->" + ToString(span.newest);
}

std::string DescribeAges(const HourSpan& span, int64_t extinctHours, const RecordedHour& now) {
  return Format("%s, extinct/retention/video_span = %" PRId64 "/%" PRId64 "/%" PRId64,
                ToString(span).c_str(), extinctHours, CnHoursBetween(span.oldest, now),
                CnHoursBetween(span.oldest, span.newest));
}

}  // namespace fv
