/*
 * Checks whether recorded segments cover a list of events with enough time before and after each.
 * The constructor queues the events in file order; CheckSegment takes them from the front as
 * segments close, so both must run forward in time. Totals comes last and counts what is still
 * queued as lost. The methods only return text, which the section analyzer writes.
 */
#include "tools/analyzers/section_events.h"

#include <algorithm>
#include <sstream>

#include "foundation/text_file.h"
#include "foundation/time.h"
#include "tools/analyzers/section_report.h"

namespace fv {
namespace {

constexpr int kBeginMarker = 1;
constexpr int kEndMarker = 0;
constexpr size_t kTimeTextLength = std::string_view("2024/05/17 10:00:10.000").size();

// The time of a line such as "1 2024/05/17 10:00:10.000", if it has that marker.
std::optional<int64_t> ParseEventLine(std::string_view line, int expectedMarker) {
  std::istringstream fields{std::string(line)};
  int marker = 0;
  std::string date;
  std::string timeOfDay;
  if (!(fields >> marker >> date >> timeOfDay) || marker != expectedMarker) return std::nullopt;
  const std::string text = date + " " + timeOfDay;
  _ZATIME time;
  // The length check refuses times without leading zeros or milliseconds, such as "2024/5/17
  // 10:00:10".
  if (text.size() != kTimeTextLength || !ZaTimeFromString(time, ToUtf16(text).c_str(), 1, 1)) {
    return std::nullopt;
  }
  return ZaTimeToUNIXEpoch(time);
}

}  // namespace

SectionEventState::SectionEventState(const std::optional<std::string>& path, EventMargins margins)
    : m_margins(margins) {
  if (!path) return;
  std::optional<int64_t> beginMs;
  // Lines must alternate between marker 1 and marker 0; blank ones do not change the turn. A line
  // out of turn or malformed returns false, the events already queued remain, and a begin without
  // its end is dropped.
  static_cast<void>(ForEachLine(*path, [&](std::string_view line) {
    if (line.find_first_not_of(" \t") == std::string_view::npos) return true;
    const auto timeMs = ParseEventLine(line, beginMs ? kEndMarker : kBeginMarker);
    if (!timeMs) return false;
    if (beginMs) m_pending.push_back({*beginMs, *timeMs});
    beginMs = beginMs ? std::nullopt : timeMs;
    return true;
  }));
}

// For a segment from 10000 to 20000, an event beginning at 15000 is checked and removed, one at
// 20000 waits for the next segment, and one at 9000 is reported lost and stays queued, uncounted.
std::string SectionEventState::CheckSegment(const SectionSegment& segment) {
  std::string lines;
  int count = 0;
  for (; !m_pending.empty(); m_pending.pop_front(), ++count) {
    const Event& event = m_pending.front();
    if (event.beginMs < segment.startMs) {
      lines += Format("{Event Lost} %s\n", ClockText(event.beginMs).c_str());
      break;
    }
    if (event.beginMs >= segment.EndMs()) break;
    lines += CheckEvent(event, segment);
  }
  m_handled += count;
  return lines + Format("eventCount = %d\n", count);
}

std::string SectionEventState::CheckEvent(const Event& event, const SectionSegment& segment) const {
  const std::string begin = ClockText(event.beginMs);
  const std::string end = ClockText(event.endMs);
  std::string lines;
  if (event.endMs < event.beginMs) {
    lines += Format("{Event Bk 1} %s\n{Event Bk 0} %s\n", begin.c_str(), end.c_str());
  }
  const int64_t preMs = event.beginMs - segment.startMs;
  if (preMs < m_margins.preSeconds * kMsPerSecond) {
    lines += Format("{Event Pre } %s %" PRId64 "\n", begin.c_str(), preMs);
  }
  // A segment ends at its last frame, so a frame and a half more count as recorded.
  const int64_t intervalMs =
      (segment.frameCount > 1 ? segment.durationMs / (segment.frameCount - 1) : 0) + 1;
  // With 101 frames over 10000 ms the interval is 101 ms, so an event ending 2000 ms before the
  // segment's end has 2000 + 101 + 50 = 2151 ms after it. An event that outlasts the segment gets
  // only the 151.
  const int64_t postMs =
      std::max<int64_t>(segment.EndMs() - event.endMs, 0) + intervalMs + intervalMs / 2;
  if (postMs < m_margins.postSeconds * kMsPerSecond) {
    lines += Format("{Event Post} %s %" PRId64 "\n", end.c_str(), postMs);
  }
  return lines;
}

std::string SectionEventState::Totals() const {
  const int lost = static_cast<int>(m_pending.size());
  std::string lines;
  if (lost > 0) {
    lines = Format("{Event Lost Count} %d\n{Event Lost From} %s\n", lost,
                   ClockText(m_pending.front().beginMs).c_str());
  }
  return lines + Format("total event count = %d\n", m_handled + lost);
}

}  // namespace fv
