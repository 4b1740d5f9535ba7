/*
 * Reads the steady clock and the wall clock, and lets the installed seam, if there is one, adjust
 * each reading before it is returned.
 */
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "platform/seam.h"

namespace fv::platform {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

uint32_t TickMs() {
  const auto uptime = std::chrono::steady_clock::now().time_since_epoch();
  // The cast keeps the low 32 bits, so the count starts again at 0 after 4294967296 ms, about 49.7
  // days.
  const auto tick = static_cast<uint32_t>(duration_cast<milliseconds>(uptime).count());
  const auto seam = InstalledSeam();
  return seam ? seam->AdjustTick(tick) : tick;
}

_ZATIME LocalTime() {
  constexpr int kFirstYearOfTm = 1900;
  constexpr int kLastSecond = 59;  // a leap second would make the time invalid

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm fields{};
  localtime_r(&now.tv_sec, &fields);
  // A tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  const _ZATIME time(fields.tm_year + kFirstYearOfTm, fields.tm_mon + 1, fields.tm_mday,
                     fields.tm_hour, fields.tm_min, std::min(fields.tm_sec, kLastSecond),
                     duration_cast<milliseconds>(std::chrono::nanoseconds(now.tv_nsec)).count());
  const auto seam = InstalledSeam();
  return seam ? seam->AdjustLocalTime(time) : time;
}

}  // namespace fv::platform
