#include "foundation/time.h"

#include <chrono>

#include "foundation/text.h"

namespace fv {
namespace {

namespace chrono = std::chrono;

using Ticks = chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

constexpr int kLastYear = kLastCalendarTime.wYear;

constexpr chrono::sys_days NewYear(int year) { return chrono::year(year) / chrono::January / 1; }
constexpr chrono::sys_days kTickZero = NewYear(1601);

}  // namespace

std::optional<int64_t> DateTimeToTicks(const _ZATIME& time) {
  if (time.wYear > kLastYear || time.wMonth < 1 || time.wMonth > 12) return std::nullopt;
  const chrono::sys_days firstOfMonth = chrono::year(time.wYear) / chrono::month(time.wMonth) / 1;
  const Ticks ticks = (firstOfMonth - kTickZero) + chrono::days(time.wDay - 1) +
                      chrono::hours(time.wHour) + chrono::minutes(time.wMinute) +
                      chrono::seconds(time.wSecond) + chrono::milliseconds(time.wMilliseconds);
  return ticks.count();
}

_ZATIME TicksToDateTime(int64_t ticks) {
  const Ticks sinceZero(ticks);
  if (sinceZero < NewYear(0) - kTickZero || sinceZero >= NewYear(kLastYear + 1) - kTickZero) {
    return {};
  }
  const auto days = chrono::floor<chrono::days>(sinceZero);
  const chrono::year_month_day date(kTickZero + days);
  const chrono::hh_mm_ss clock(chrono::floor<chrono::milliseconds>(sinceZero - days));
  return _ZATIME(static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                 static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                 clock.seconds().count(), clock.subseconds().count());
}

std::string ToString(const _ZATIME& time) {
  return DateToString(time) + " " + TimeOfDayToString(time);
}

std::string ClockText(int64_t msSince1970) { return ToString(ZaTimeFromUNIXEpoch(msSince1970)); }

std::string DateToString(const _ZATIME& time) {
  return Format("%04d/%02d/%02d", time.wYear, time.wMonth, time.wDay);
}

std::string TimeOfDayToString(const _ZATIME& time) {
  return Format("%02d:%02d:%02d.%03d", time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
}

std::string ToIso8601(const _ZATIME& time) {
  return Format("%04d-%02d-%02dT%sZ", time.wYear, time.wMonth, time.wDay,
                TimeOfDayToString(time).c_str());
}

std::string SpanToString(uint64_t ms) {
  return Format("%d days %d hrs %d mins %d secs %d millisecs", static_cast<int>(ms / kMsPerDay),
                static_cast<int>(ms % kMsPerDay / kMsPerHour),
                static_cast<int>(ms % kMsPerHour / kMsPerMinute),
                static_cast<int>(ms % kMsPerMinute / kMsPerSecond),
                static_cast<int>(ms % kMsPerSecond));
}

std::string DurationToString(uint32_t ms) {
  return Format("%d min %d sec", static_cast<int>(ms / kMsPerMinute),
                static_cast<int>(ms % kMsPerMinute / kMsPerSecond));
}

}  // namespace fv
