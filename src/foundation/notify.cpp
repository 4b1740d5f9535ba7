#include "foundation/notify.h"

#include <algorithm>
#include <thread>

#include "foundation/check.h"
#include "platform/clock.h"

namespace fv {
namespace {

constexpr size_t kMaxErrorChars = 1023;
constexpr std::chrono::milliseconds kBadStatusDelay(2000);

std::string Prefix(const ReportSite& site) {
  return Format("[%d @ %d.%d]", static_cast<int>(site.kind), static_cast<int>(site.sourceFileId),
                static_cast<int>(site.sourceLine));
}

uint32_t CodeOf(const ReportSite& site) {
  constexpr int kLineBits = 16;
  constexpr uint32_t kLineMask = (1u << kLineBits) - 1;
  return site.sourceFileId << kLineBits | (site.sourceLine & kLineMask);
}

ReportSite LogOnly(const ReportSite& site) {
  return {site.sourceFileId, site.sourceLine, NotifyKind::kLogOnly};
}

// Empty when memory is short: a report must not throw.
std::string NameOf(const ChannelKey& channel) {
  return Guarded([&] { return ToString(channel); });
}

std::vector<LabelledLocation> Label(LocationView locations,
                                    std::span<const ZaLocationRecord> records) {
  std::vector<LabelledLocation> list;
  for (const ZaLocationInfo& location : ZaDuplicateLocationInfos(locations)) {
    const size_t index = list.size();
    list.push_back({location, index < records.size() ? records[index] : ZaLocationRecord{}});
  }
  return list;
}

}  // namespace

void CZaNotify::Notify(const ReportSite& site, const char* format, ...) noexcept {
  if (m_logs[0].Wants(site.level)) {
    va_list arguments;
    va_start(arguments, format);
    Guarded(
        [&] { m_logs[0].Write(site.level, Prefix(site) + " " + FormatList(format, arguments)); });
    va_end(arguments);
  }
  Raise(site);
}

void CZaNotify::Notify(const ReportSite& site) noexcept {
  if (m_logs[0].Wants(site.level)) Guarded([&] { m_logs[0].Write(site.level, Prefix(site)); });
  Raise(site);
}

void CZaNotify::ReportError(const ReportSite& site, uint32_t index, ErrorCategory category,
                            const char* format, ...) noexcept {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = Guarded([&] { return FormatList(format, arguments); });
  va_end(arguments);
  {
    std::string kept = Guarded([&] { return std::string(CutToChars(text, kMaxErrorChars)); });
    std::lock_guard lock(m_lastErrorMutex);
    m_lastError = {category, index, std::move(kept)};
  }
  Notify(site, "(error_code = %u) %s", index, text.c_str());
}

void CZaNotify::Raise(const ReportSite& site) {
  if (site.kind == NotifyKind::kLogOnly) return;
  {
    std::lock_guard lock(m_mutex);
    if (site.kind == NotifyKind::kWarning) m_warningSeen = true;
    if (site.kind == NotifyKind::kError && !m_firstErrorLocation) {
      m_firstErrorLocation = site.location;
    }
    if (!PassesThrottleLocked(site.kind)) return;
  }
  m_courier.Post(NotifyMsg{site.kind, CodeOf(site)});
}

bool CZaNotify::PassesThrottleLocked(NotifyKind kind) {
  const auto throttle = std::ranges::find(m_throttles, kind, &NotifyThrottle::kind);
  if (throttle == m_throttles.end()) return true;
  const uint32_t now = platform::TickMs();
  if (throttle->lastTick && now - *throttle->lastTick < throttle->intervalMs) return false;
  throttle->lastTick = now;
  return true;
}

void CZaNotify::PostFileNotice(const ZaFileInfo& file, std::string path) noexcept {
  if (FindLocation(file.locationID)) m_courier.Post(FileNotice{file, std::move(path)});
}

LastError CZaNotify::GetLastError() const {
  std::lock_guard lock(m_lastErrorMutex);
  return m_lastError;
}

std::optional<StickyStatus> CZaNotify::GetStatus() const {
  std::unique_lock lock(m_mutex);
  if (!m_warningSeen && !m_firstErrorLocation && !m_firstBrokenSeq) return std::nullopt;
  const auto where = FindLocationLocked(m_firstErrorLocation.value_or(kNoLocation));
  const StickyStatus status{m_warningSeen, m_firstErrorLocation.has_value(),
                            where.value_or(LabelledLocation{}), m_firstBrokenSeq};
  lock.unlock();
  std::this_thread::sleep_for(kBadStatusDelay);
  return status;
}

void CZaNotify::EnableFirstBroken() {
  std::lock_guard lock(m_mutex);
  m_firstBrokenEnabled = true;
}

void CZaNotify::RecordFirstEvent(const ZaFileInfo& brokenFile) {
  std::lock_guard lock(m_mutex);
  if (m_firstBrokenEnabled && !m_firstBrokenSeq) m_firstBrokenSeq = brokenFile.seq;
}

void CZaNotify::SetLocations(LocationView locations, std::span<const ZaLocationRecord> records) {
  std::lock_guard lock(m_mutex);
  m_locations = Label(locations, records);
}

void CZaNotify::SetLocations2(LocationView locations) {
  std::lock_guard lock(m_mutex);
  m_locations2 = Label(locations, {});
}

std::vector<LabelledLocation> CZaNotify::GetLocations() const {
  std::lock_guard lock(m_mutex);
  return m_locations;
}

std::optional<LabelledLocation> CZaNotify::FindLocation(int32_t index) const {
  std::lock_guard lock(m_mutex);
  return FindLocationLocked(index);
}

std::optional<LabelledLocation> CZaNotify::FindLocationLocked(int32_t index) const {
  if (index < 0 || index >= std::ssize(m_locations)) return std::nullopt;
  return m_locations[index];
}

void CZaNotify::IrcFulfilled(bool log, const ReportSite& site, const ChannelKey& channel) {
  if (log) Notify(LogOnly(site), "(O) IRC FulFilled %s", NameOf(channel).c_str());
  m_ircSet.Remove(channel);
}

void CZaNotify::IrcUnfulfilled(bool log, const ReportSite& site, IrcInsert insert,
                               const channel_info& row, const _ZATIME& now,
                               const IrcShortfall& shortfall) {
  if (!Guarded([&] { return m_ircSet.Update(row, now, shortfall, insert); }) || !log) return;
  Notify(LogOnly(site),
         "(X) IRC UnfulFilled %s, size(%d MB), timeSpan(%d Hours), lack(%" PRId64 " Ms)",
         NameOf(row.channel).c_str(), static_cast<int>(shortfall.sizeMb.value_or(-1)),
         static_cast<int>(shortfall.timeSpanHours.value_or(-1)), shortfall.lackMs.value_or(-1));
}

}  // namespace fv
