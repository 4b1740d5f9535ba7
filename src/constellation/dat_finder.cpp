#include "constellation/dat_finder.h"

#include <algorithm>

#include "constellation/day_table.h"
#include "constellation/source_files.h"

namespace fv {
namespace {

using enum ZaNotifyKind;

constexpr uint32_t kSourceFile = cn_source::kDatFinder;

// No dat outlasts its day. Behind that many empty windows lies a gap in the recording, which may
// be centuries long, so from then on each window reaches to a recorded hour.
constexpr int kMaxHourWindows = kHoursPerDay;

}  // namespace

// One end of the channel's recordings.
struct CnDatFinder::End {
  const char* operation;
  const char* field;
  bool isOldest;
};

std::optional<uint64_t> CnDatFinder::CalcOldestDatId() const {
  return CalcEndDatId({"CalcOldestDatId", "m_oldest_dat_id", /*isOldest=*/true});
}

std::optional<uint64_t> CnDatFinder::CalcNewestDatId() const {
  return CalcEndDatId({"CalcNewestDatId", "m_newest_dat_id", /*isOldest=*/false});
}

// Walks inwards past hours without a dat: a start that deletes a broken dat leaves its hour behind.
std::optional<uint64_t> CnDatFinder::CalcEndDatId(const End& end) const {
  CZaNotify& hub = m_services.hub;
  const ReportSite trace = Here(kSourceFile, kLogOnly);
  const auto hours = m_days.Hours();
  for (size_t i = 0; i < hours.size(); ++i) {
    const RecordedHour& hour = hours[end.isOldest ? i : hours.size() - 1 - i];
    if (m_services.settings.verbose) {
      hub.Notify(trace);
      hub.Notify(trace, "%s(): %s l_beginClock(%s) l_endClock(%s)", end.operation,
                 ToString(m_channel).c_str(), MsAndClockText(hour.StartMs()).c_str(),
                 MsAndClockText(hour.EndMs()).c_str());
    }
    const auto found = m_services.documents.FindDatIdRange(m_channel, hour.StartMs(), hour.EndMs());
    if (!found.answered) {
      hub.Notify(Here(kSourceFile, kLogOnly), "%s", UnclosedText(m_channel).c_str());
      return std::nullopt;
    }
    if (!found.range) continue;

    const uint64_t datId = end.isOldest ? found.range->first : found.range->last;
    if (m_services.settings.verbose) {
      hub.Notify(trace, "%s(): %s(%s)", end.operation, end.field, MsAndClockText(datId).c_str());
    }
    return datId;
  }
  return std::nullopt;
}

std::optional<DatIdRange> CnDatFinder::CalcDatIdRange(const _ZATIME& begin,
                                                      const _ZATIME& end) const {
  const Interval range{ZaTimeToUNIXEpoch(begin), ZaTimeToUNIXEpoch(end)};
  if (range.LengthMs() <= 0) return std::nullopt;
  const auto backwardMs = CalcEndClockOffset(range);
  if (!backwardMs) return std::nullopt;

  if (m_services.settings.verbose) {
    CZaNotify& hub = m_services.hub;
    const ReportSite trace = Here(kSourceFile, kLogOnly);
    hub.Notify(trace);
    hub.Notify(trace, "CalcDatIdRange(): clockBegin(%s) clockEnd(%s) diff(%s)",
               ToString(begin).c_str(), ToString(end).c_str(),
               SpanToString(range.LengthMs()).c_str());
    hub.Notify(trace, "CalcBeginClockOffset(): begin_range(%s - %s)",
               ClockText(range.fromMs).c_str(),
               ClockText(range.fromMs + CalcBeginClockOffset(range)).c_str());
    hub.Notify(trace, "CalcEndClockOffset(): end_range(%s - %s)",
               ClockText(range.toMs - *backwardMs).c_str(), ClockText(range.toMs).c_str());
  }
  if (range.LengthMs() <= kMsPerHour) return CalcFirstLastDatId(range);

  const auto earliest = SearchWindows(range, Direction::kForward);
  if (!earliest) return std::nullopt;
  const auto latest = SearchWindows(range, Direction::kBackward);
  if (!latest) return std::nullopt;
  // Dats overlap after the clock was set back, so the earliest section may not be in the first.
  const DatIdRange dats{std::min(earliest->first, latest->first),
                        std::max(earliest->last, latest->last)};
  Trace("CalcFirstDatId(): begin_dat_id", dats.first);
  Trace("CalcLastDatId(): end_dat_id", dats.last);
  return dats;
}

// The first window from either side reaches across the hours in which no dat starts.
int64_t CnDatFinder::CalcBeginClockOffset(Interval range) const {
  const RecordedHour hour = RecordedHour::OfMs(range.fromMs);
  if (m_days.HasHour(hour)) return std::min(kMsPerHour, range.LengthMs());
  const auto next = m_days.NextRecordedHour(hour);
  return (next ? std::min(next->EndMs(), range.toMs) : range.toMs) - range.fromMs;
}

std::optional<int64_t> CnDatFinder::CalcEndClockOffset(Interval range) const {
  const RecordedHour hour = RecordedHour::OfMs(range.toMs);
  if (m_days.HasHour(hour)) return std::min(kMsPerHour, range.LengthMs());
  const auto previous = m_days.PreviousRecordedHour(hour);
  if (!previous) return std::nullopt;
  return range.toMs - std::max(previous->StartMs(), range.fromMs);
}

std::optional<DatIdRange> CnDatFinder::CalcFirstLastDatId(Interval range) const {
  const auto dats = FindInWindow(range).range;
  if (dats) {
    Trace("CalcFirstLastDatId(): begin_dat_id", dats->first);
    Trace("CalcFirstLastDatId(): end_dat_id  ", dats->last);
  }
  return dats;
}

// The dats of the first window, from one side of the range, in which a section starts.
std::optional<DatIdRange> CnDatFinder::SearchWindows(Interval range, Direction direction) const {
  for (int tried = 0; range.LengthMs() > 0; ++tried) {
    int64_t windowMs = std::min(kMsPerHour, range.LengthMs());
    if (tried == 0 || tried > kMaxHourWindows) {
      windowMs = direction == Direction::kForward
                     ? CalcBeginClockOffset(range)
                     : CalcEndClockOffset(range).value_or(range.LengthMs());
    }
    Interval window = range;
    if (direction == Direction::kForward) {
      range.fromMs = window.toMs = range.fromMs + windowMs;
    } else {
      range.toMs = window.fromMs = range.toMs - windowMs;
    }
    const FoundDats found = FindInWindow(window);
    if (!found.answered || found.range) return found.range;
  }
  return std::nullopt;
}

FoundDats CnDatFinder::FindInWindow(Interval window) const {
  const FoundDats found =
      m_services.documents.FindDatsBySectionStart(m_channel, window.fromMs, window.toMs);
  if (!found.answered) {
    m_services.hub.Notify(Here(kSourceFile, kLogOnly), "%s", ToString(m_channel).c_str());
  }
  return found;
}

void CnDatFinder::Trace(const char* label, uint64_t datId) const {
  if (!m_services.settings.verbose) return;
  m_services.hub.Notify(Here(kSourceFile, kLogOnly), "%s(%s)", label, ClockText(datId).c_str());
}

}  // namespace fv
