#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/busy_markers.h"
#include "foundation/error_table.h"
#include "foundation/host_courier.h"
#include "foundation/irc_set.h"
#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/report_site.h"
#include "foundation/text.h"

namespace fv {

struct LastError {
  ErrorCategory category = ErrorCategory::kMisuse;
  uint32_t index = 0;
  std::string text;
};

// A storage location with the host's record for it.
struct LabelledLocation {
  ZaLocationInfo location;
  ZaLocationRecord record;
};

// What has gone wrong since the library was created. Nothing clears it.
struct StickyStatus {
  bool warningSeen = false;
  bool errorSeen = false;
  LabelledLocation firstErrorAt;  // all zero when the first error named no location
  std::optional<uint64_t> firstBrokenSeq;
};

// The notification hub: the one place through which the library reports. A report goes to log 0
// at once and to the host's callback on the hub's thread, so it may be made under any lock.
// Thread-safe, and no report throws.
class CZaNotify {
 public:
  static constexpr size_t kLogCount = 4;

  // Starts delivering to the host. Destruction delivers what is still queued.
  [[nodiscard]] bool Start() { return m_courier.Start(); }
  // Delivers what is queued, and nothing afterwards. Refused from a callback.
  [[nodiscard]] bool Stop() { return m_courier.Stop(); }

  // ---- Reports

  void Notify(const ReportSite& site, const char* format, ...) noexcept FV_PRINTF(3, 4);
  // A report without text.
  void Notify(const ReportSite& site) noexcept;
  // Reports a row of the error table and keeps it as the last error.
  template <class... Args>
  void Error(const ReportSite& site, const ErrorRow<Args...>& row,
             std::type_identity_t<Args>... arguments) noexcept {
    ReportError(site, row.index, row.category, row.format, arguments...);
  }

  // Tells the host that a dat is complete. Dropped when its location is not in the recording list.
  void PostFileNotice(const ZaFileInfo& file, std::string path) noexcept;

  // Both first deliver what is queued to the old callback. Refused from within a callback.
  [[nodiscard]] bool SetNotifyCallback(ZaNotifyCallback callback, void* context1, void* context2) {
    return m_courier.SetNotifyCallback({callback, context1, context2});
  }
  [[nodiscard]] bool SetFileCallback(ZaFileCallback callback, void* context1, void* context2) {
    return m_courier.SetFileCallback({callback, context1, context2});
  }

  // Log 0 receives the reports; the others only what the host writes. Null for a bad index.
  CZaLog* Log(size_t index) { return index < kLogCount ? &m_logs[index] : nullptr; }

  // ---- State for the host

  LastError GetLastError() const;
  // Empty at once while all is well; otherwise the caller is held for two seconds.
  std::optional<StickyStatus> GetStatus() const;
  // From now on RecordFirstEvent keeps the first broken file.
  void EnableFirstBroken();
  void RecordFirstEvent(const ZaFileInfo& brokenFile);

  // ---- The locations of the recording service, and (2) of the autarky service

  // `records` is empty or has one record per location.
  void SetLocations(LocationView locations, std::span<const ZaLocationRecord> records = {});
  void SetLocations2(LocationView locations);
  std::vector<LabelledLocation> GetLocations() const;
  // Empty for an index outside the recording list.
  std::optional<LabelledLocation> FindLocation(int32_t index) const;

  // ---- Watched conditions

  BusyMarkers::Scope MarkBusy(BusySlot slot, int32_t location) {
    return m_busy.Mark(slot, location);
  }
  const BusyMarkers& Busy() const { return m_busy; }

  // The channel meets, or misses, its retention condition. With `log`, log 0 says so.
  void IrcFulfilled(bool log, const ReportSite& site, const ChannelKey& channel);
  void IrcUnfulfilled(bool log, const ReportSite& site, IrcInsert insert, const channel_info& row,
                      const _ZATIME& now, const IrcShortfall& shortfall);
  ZaIrcSet& IrcSet() { return m_ircSet; }

 private:
  struct NotifyThrottle {
    NotifyKind kind;
    uint32_t intervalMs;
    std::optional<uint32_t> lastTick;
  };

  void ReportError(const ReportSite& site, uint32_t index, ErrorCategory category,
                   const char* format, ...) noexcept;
  void Raise(const ReportSite& site);
  bool PassesThrottleLocked(NotifyKind kind);
  std::optional<LabelledLocation> FindLocationLocked(int32_t index) const;

  std::array<CZaLog, kLogCount> m_logs;
  BusyMarkers m_busy;
  ZaIrcSet m_ircSet;

  mutable std::mutex m_lastErrorMutex;
  LastError m_lastError;

  mutable std::mutex m_mutex;  // guards the members from here to the courier
  std::vector<LabelledLocation> m_locations;
  std::vector<LabelledLocation> m_locations2;
  std::array<NotifyThrottle, 2> m_throttles = {
      {{NotifyKind::kThrottled, 60'000}, {NotifyKind::kChannelLimit, 3'600'000}}};
  bool m_warningSeen = false;
  std::optional<int32_t> m_firstErrorLocation;
  bool m_firstBrokenEnabled = false;
  std::optional<uint64_t> m_firstBrokenSeq;

  HostCourier m_courier;  // last: its callbacks may call the hub until it has stopped
};

}  // namespace fv
