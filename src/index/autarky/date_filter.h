#pragma once

#include <compare>
#include <optional>
#include <set>
#include <string>

#include "framevault/time.h"

namespace fv {

// The days to which an operator has limited the autarky index.
class DateFilter {
 public:
  // Reads "date_filter.txt" in the folder: one date a line, such as 2016,12,31, up to the first
  // line that is none. Without the folder, the file or a date, every day is admitted.
  explicit DateFilter(const std::optional<std::string>& folder);

  bool Admits(const _ZATIME& time) const;

 private:
  struct Date {
    int year = 0;
    int month = 0;
    int day = 0;

    auto operator<=>(const Date&) const = default;
  };

  std::set<Date> m_dates;
};

}  // namespace fv
