#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "tools/analyzers/section_segment.h"

namespace fv {

// How much must have been recorded before an event's begin and after its end.
struct EventMargins {
  int32_t preSeconds = 5;
  int32_t postSeconds = 3;
};

// Checks one channel's segments, in time order, against the events that were to be recorded.
class SectionEventState {
 public:
  // Reads the event file up to its first malformed line. A missing file holds no events.
  SectionEventState(const std::optional<std::string>& path, EventMargins margins);

  // The report's lines on the events that begin in the segment. An event that began before it is
  // lost, and holds up all later ones.
  std::string CheckSegment(const SectionSegment& segment);

  // The report's closing lines.
  std::string Totals() const;

 private:
  struct Event {
    int64_t beginMs = 0;
    int64_t endMs = 0;
  };

  std::string CheckEvent(const Event& event, const SectionSegment& segment) const;

  EventMargins m_margins;
  std::deque<Event> m_pending;
  int m_handled = 0;
};

}  // namespace fv
