// The exported time arithmetic. The texts are in time_text_exports.cpp.

#include <cstring>

#include "foundation/time.h"

using namespace fv;

namespace {

// One tick is 100 ns, so a millisecond has 10,000 of them.
constexpr int64_t kTicksPerMs = 10'000;
constexpr int64_t kMsFrom1601To1970 = 11'644'473'600'000;
constexpr int kMinutesPerQuarter = kMsPerQuarter / kMsPerMinute;

// For ordering only: a time that cannot be converted counts as tick 0, so two such times are
// neither less nor greater than each other.
int64_t TicksOrZero(const _ZATIME& time) { return DateTimeToTicks(time).value_or(0); }

// The time `ms` × `direction` after `ticks`; all zero when that cannot be told.
template <class Ms>
_ZATIME Shifted(std::optional<int64_t> ticks, Ms ms, int direction) {
  int64_t span = 0;
  int64_t sum = 0;
  // The builtins compute the exact result and report when it does not fit in int64_t. This also
  // catches an unsigned `ms` above the signed range, which a cast would turn into a negative span.
  if (!ticks || __builtin_mul_overflow(ms, kTicksPerMs * direction, &span) ||
      __builtin_add_overflow(*ticks, span, &sum)) {
    return {};
  }
  return TicksToDateTime(sum);
}

}  // namespace

// The other three orderings are built on this one, so a change here reaches them all.
bool _ZATIME::operator<(const _ZATIME& other) const {
  return TicksOrZero(*this) < TicksOrZero(other);
}
bool _ZATIME::operator>(const _ZATIME& other) const { return other < *this; }
bool _ZATIME::operator<=(const _ZATIME& other) const { return !(other < *this); }
bool _ZATIME::operator>=(const _ZATIME& other) const { return !(*this < other); }

// Compares fields, not ticks, and leaves out wDayOfWeek. Two different times that cannot be
// converted are therefore unequal although neither is less.
bool _ZATIME::operator==(const _ZATIME& other) const {
  return !ZaTimeIsDateChanged(*this, other) && wHour == other.wHour && wMinute == other.wMinute &&
         wSecond == other.wSecond && wMilliseconds == other.wMilliseconds;
}
bool _ZATIME::operator!=(const _ZATIME& other) const { return !(*this == other); }

_ZATIME _ZATIME::operator+(uint32_t ms) const { return ZaTimeAddSpan64(*this, ms); }
_ZATIME _ZATIME::operator-(uint32_t ms) const { return ZaTimeSubSpan64(*this, ms); }
_ZATIME& _ZATIME::operator+=(uint32_t ms) { return *this = *this + ms; }
_ZATIME& _ZATIME::operator-=(uint32_t ms) { return *this = *this - ms; }

void ZaTimeGetPresentTime(_ZATIME* now) {
  if (now != nullptr) *now = platform::LocalTime();
}

uint64_t ZaTimeDiff64(const _ZATIME& from, const _ZATIME& to) {
  const auto fromTicks = DateTimeToTicks(from);
  const auto toTicks = DateTimeToTicks(to);
  // 0 stands for equal times, for a reversed pair and for a time that cannot be converted; the
  // caller cannot tell these apart.
  if (!fromTicks || !toTicks || *toTicks < *fromTicks) return 0;
  return *toTicks / kTicksPerMs - *fromTicks / kTicksPerMs;
}

_ZATIME ZaTimeAddSpan64(const _ZATIME& time, uint64_t ms) {
  return Shifted(DateTimeToTicks(time), ms, +1);
}

_ZATIME ZaTimeSubSpan64(const _ZATIME& time, uint64_t ms) {
  return Shifted(DateTimeToTicks(time), ms, -1);
}

_ZATIME ZaTimeApplySpan64(const _ZATIME& time, int64_t ms) {
  // A zero span skips the conversion, so even a time that cannot be converted comes back as given,
  // not as all zero.
  return ms == 0 ? time : Shifted(DateTimeToTicks(time), ms, +1);
}

_ZATIME ZaTimeAlignOnQuarter(const _ZATIME& time, int floor) {
  // Rounding up is adding a quarter and then rounding down, so a time already on a boundary moves
  // to the next one. With 15 minutes to a quarter, 10:07 gives 10:00 or 10:15, and 10:15 gives
  // 10:15 or 10:30.
  const _ZATIME within = floor != 0 ? time : time + kMsPerQuarter;
  return _ZATIME(within.wYear, within.wMonth, within.wDay, within.wHour,
                 within.wMinute - within.wMinute % kMinutesPerQuarter, 0, 0);
}

int ZaTimeIsValidTime(const _ZATIME& time) {
  // A field beyond its range carries over, and so does not come back as it was.
  const auto ticks = DateTimeToTicks(time);
  // 30 February would come back as a day in March and so fails. A wrong wDayOfWeek does not
  // matter, as the comparison skips it.
  return ticks && TicksToDateTime(*ticks) == time;
}

int ZaTimeIsDateChanged(const _ZATIME& a, const _ZATIME& b) {
  return a.wYear != b.wYear || a.wMonth != b.wMonth || a.wDay != b.wDay;
}

int ZaTimeIsPureDate(const _ZATIME& time) {
  // wDayOfWeek needs its own test because == ignores it. The comparison with the pure date then
  // demands a time of day of zero.
  return time.wYear != 0 && time.wMonth != 0 && time.wDay != 0 && time.wDayOfWeek == 0 &&
         time == ZaTimeGetPureDate(time);
}

_ZATIME ZaTimeGetPureDate(const _ZATIME& time) {
  return {time.wYear, time.wMonth, time.wDay, 0, 0, 0, 0};
}

void ZaTimeToBinary(uint8_t* out, const _ZATIME& time) {
  if (out != nullptr) std::memcpy(out, &time, sizeof(time));
}

void ZaTimeFromBinary(_ZATIME& time, const uint8_t* in) {
  if (in != nullptr) std::memcpy(&time, in, sizeof(time));
}

int64_t ZaTimeToUNIXEpoch(const _ZATIME& time) {
  // A time that cannot be converted gives -11,644,473,600,000, not 0.
  return TicksOrZero(time) / kTicksPerMs - kMsFrom1601To1970;
}

_ZATIME ZaTimeFromUNIXEpoch(int64_t ms) { return Shifted(kMsFrom1601To1970 * kTicksPerMs, ms, +1); }

void ZaTimeToTimeSpan(const _ZATIME& time, int& yyyymmdd, int& hour) {
  // 9 March 2024 becomes (2024 * 100 + 3) * 100 + 9 = 20240309. Minutes and smaller fields are
  // dropped, so the way back gives the start of the hour.
  yyyymmdd = (time.wYear * 100 + time.wMonth) * 100 + time.wDay;
  hour = time.wHour;
}

void ZaTimeFromTimeSpan(int yyyymmdd, int hour, _ZATIME& time) {
  time = _ZATIME(yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100, hour, 0, 0, 0);
}

void UNIXEpochToTimeSpan(int64_t ms, int& yyyymmdd, int& hour) {
  ZaTimeToTimeSpan(ZaTimeFromUNIXEpoch(ms), yyyymmdd, hour);
}

int64_t UNIXEpochFromTimeSpan(int yyyymmdd, int hour) {
  _ZATIME time;
  ZaTimeFromTimeSpan(yyyymmdd, hour, time);
  return ZaTimeToUNIXEpoch(time);
}

int64_t UNIXEpochDiff(int hours) { return hours * kMsPerHour; }

int UNIXEpochIsDateChanged(uint64_t aMs, uint64_t bMs) {
  // Days change at multiples of kMsPerDay, with no time zone applied.
  return aMs / kMsPerDay != bMs / kMsPerDay;
}

uint32_t GetMonotonicTick() { return platform::TickMs(); }

void LogTimeDiffPrepare(uint32_t& start, uint32_t& now) { start = now = platform::TickMs(); }

uint32_t LogTimeDiff(uint32_t& start, uint32_t& now) {
  const uint32_t tick = platform::TickMs();
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms.
  const uint32_t elapsed = tick - start;
  // The next call measures from here, so a series of calls gives the time between neighbours.
  // LogTimeDiffPrepare sets the first start.
  start = now = tick;
  return elapsed;
}
