/*
 * Loads a set of dates once, at construction, then looks up the date part of each time in it.
 */
#include "index/autarky/date_filter.h"

#include <cstdio>

#include "foundation/text_file.h"

namespace fv {

DateFilter::DateFilter(const std::optional<std::string>& folder) {
  if (!folder) return;
  const Status read = ForEachLine(*folder + "/date_filter.txt", [this](std::string_view line) {
    const std::string text(line);
    Date date;
    // Text after the third number is ignored, and leading zeros make no difference: 2016,1,5
    // equals 2016,01,05.
    if (std::sscanf(text.c_str(), "%4d,%2d,%2d", &date.year, &date.month, &date.day) != 3) {
      return false;
    }
    m_dates.insert(date);
    return true;
  });
  // Half a list would hide days that were asked for.
  if (!read) m_dates.clear();
}

bool DateFilter::Admits(const _ZATIME& time) const {
  return m_dates.empty() || m_dates.contains({time.wYear, time.wMonth, time.wDay});
}

}  // namespace fv
