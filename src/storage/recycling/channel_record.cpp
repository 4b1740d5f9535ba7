/*
 * Keeps one channel's dats on one location as a queue of days, each a queue of times and seqs, and
 * builds full file descriptions from them on demand. New dats pass Accepts before they join the
 * last day or open another, and PopOldest takes them off the front, so seqs ascend through the
 * whole record. The searches depend on that order: they bisect the days first and then the entries
 * of one day. CheckDats reads the outermost files themselves and leaves the queue as it is,
 * whatever it finds.
 */
#include "storage/recycling/channel_record.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "format/file_info.h"
#include "format/file_name.h"
#include "foundation/check.h"
#include "foundation/notify.h"
#include "foundation/time.h"
#include "host/host_server_registry.h"
#include "verify/file_verifier.h"

namespace fv {
namespace {

constexpr uint32_t kSourceFile = 56;

// For a recorded channel the limited flag must agree with the limit values; for one that is not
// recorded it must be off, though limits may remain. So 48 hours with recording and limited set
// give kIrc, 48 hours with neither give kUrgedExtinct, and 48 hours with recording alone give
// kError.
ChannelRecycleState StateFor(const RecycleAttributes& attributes) {
  using enum ChannelRecycleState;
  if (attributes.sizeLimitMB < 0 || attributes.timeSpanHours < 0) return kError;
  const bool hasLimit = attributes.sizeLimitMB > 0 || attributes.timeSpanHours > 0;
  if (attributes.recording) {
    if (attributes.limited != hasLimit) return kError;
    return hasLimit ? kIrc : kNonIrc;
  }
  if (attributes.limited) return kError;
  return hasLimit ? kUrgedExtinct : kExtinct;
}

std::string StateText(ChannelRecycleState state, int32_t hours) {
  using enum ChannelRecycleState;
  switch (state) {
    case kNonIrc:
      return "Non-IRC";
    case kIrc:
      return Format("IRC(%d hrs)", hours);
    case kExtinct:
      return "Extinct";
    case kUrgedExtinct:
      return Format("Urged-Extinct(%d hrs)", hours);
    case kError:
      break;
  }
  return "Error";
}

// The record keeps no empty day, but Dump also prints records that failed CheckOrder, so one must
// not be dereferenced here.
std::string DayText(const DatDay& day) {
  if (day.entries.empty()) return "n=0 empty";
  const SeqEntry& first = day.entries.front();
  const SeqEntry& last = day.entries.back();
  return Format("n=%zu %" PRIu64 "-%" PRIu64 " [%s]-[%s]", day.entries.size(), first.seq, last.seq,
                ClockText(first.timeMs).c_str(), ClockText(last.timeMs).c_str());
}

}  // namespace

// Until SetAttribute is called, the channel is its own master and counts as extinct.
ChannelRecord::ChannelRecord(const StorageServices& services, int location, std::string root,
                             const ChannelKey& key)
    : m_services(services),
      m_location(location),
      m_root(std::move(root)),
      m_key(key),
      m_master(key) {}

bool ChannelRecord::SetAttribute(const RecycleAttributes& attributes,
                                 std::optional<ChannelKey> master) {
  std::string channel = ToString(m_key);
  m_state = StateFor(attributes);
  if (m_state == ChannelRecycleState::kError) {
    m_services.hub.Notify(Here(kSourceFile), "%s %d (%d %d %d %d)", channel.c_str(), m_location,
                          attributes.recording, attributes.limited, attributes.sizeLimitMB,
                          attributes.timeSpanHours);
    return false;
  }
  m_attributes = attributes;
  // A call without a master leaves one set earlier in place. A master may differ from the channel
  // in its server only, and must differ there.
  if (master) {
    FV_CHECK(master->serverId != m_key.serverId && master->deviceId == m_key.deviceId &&
             master->streamId == m_key.streamId);
    m_master = *master;
    channel += " master=" + ToString(m_master);
  }
  m_services.hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly), "SetAttribute(iLoc=%d): %s %s",
                        m_location, channel.c_str(),
                        StateText(m_state, attributes.timeSpanHours).c_str());
  return true;
}

// Looking at the last entry is enough, since it has the highest seq. An equal seq is refused as
// well, which keeps duplicates out.
bool ChannelRecord::Accepts(const ZaFileInfo& dat) const {
  if (m_days.empty()) return true;
  const DatDay& last = m_days.back();
  if (last.entries.back().seq >= dat.seq) {
    m_services.hub.Notify(Here(kSourceFile), "%s %d %" PRIu64, ToString(m_key).c_str(), m_location,
                          dat.seq);
    return false;
  }
  if (last.longName && FormOf(dat) == Form::kShort) {
    m_services.hub.Notify(Here(kSourceFile), "%s %d %" PRIu64 " 0/1", ToString(m_key).c_str(),
                          m_location, dat.seq);
    return false;
  }
  return true;
}

bool ChannelRecord::AddDat(const ZaFileInfo& dat) {
  FV_CHECK(dat.locationID == m_location && dat.chdef == m_key && IsDatFile(dat));
  if (!Accepts(dat)) return false;

  const SeqEntry entry{ZaTimeToUNIXEpoch(dat.clock), dat.seq};
  const int64_t dateMs = ZaTimeToUNIXEpoch(ZaTimeGetPureDate(dat.clock));
  const bool longName = FormOf(dat) == Form::kLong;
  // Only the last day is compared. If the clock goes back from the 5th to the 4th, a second day
  // for the 4th is opened instead of extending the earlier one, which would break the ascent of
  // seqs from day to day. A change from short to long names opens a new day too.
  if (!m_days.empty() && m_days.back().dateMs == dateMs && m_days.back().longName == longName) {
    m_days.back().entries.push_back(entry);
  } else {
    m_days.push_back({{entry}, dateMs, longName});
  }
  ++m_datCount;
  if constexpr (kDebugChecks) FV_CHECK(Check(/*verbose=*/false));
  return true;
}

// Unlike GetOldest, this treats an empty record as an error and dumps it.
std::optional<ZaFileInfo> ChannelRecord::PopOldest() {
  const std::optional<ZaFileInfo> oldest = GetOldest();
  if (!oldest) {
    m_services.hub.Notify(Here(kSourceFile));
    Dump();
    return std::nullopt;
  }
  m_days.front().entries.pop_front();
  // A day must go with its last entry: Accepts, GetOldest and the searches read the front or back
  // of a day without testing for an empty one.
  if (m_days.front().entries.empty()) m_days.pop_front();
  --m_datCount;
  if constexpr (kDebugChecks) FV_CHECK(Check(/*verbose=*/false));
  return oldest;
}

std::optional<ZaFileInfo> ChannelRecord::GetOldest() const {
  if (m_days.empty()) return std::nullopt;
  return DatOf(m_days.front(), m_days.front().entries.front());
}

std::optional<ZaFileInfo> ChannelRecord::GetNewest() const {
  if (m_days.empty()) return std::nullopt;
  return DatOf(m_days.back(), m_days.back().entries.back());
}

// The search yields the first dat at or above seq, so a near miss must be rejected: with 5 and 8
// held, asking for 6 finds 8 and returns nothing.
std::optional<ZaFileInfo> ChannelRecord::FindDat(uint64_t seq) const {
  const std::optional<ZaFileInfo> dat = FindOldestFrom(seq);
  return dat && dat->seq == seq ? dat : std::nullopt;
}

std::optional<ZaFileInfo> ChannelRecord::FindNewestBelow(uint64_t limit) const {
  // This is the first day that starts at or above the limit, so the day before it has at least one
  // entry below, and stepping back from lower_bound stays inside that day. With days 3-5 and 8-9,
  // a limit of 8 gives 5 and a limit of 9 gives 8.
  const auto firstAbove = std::ranges::partition_point(
      m_days, [limit](const DatDay& day) { return day.entries.front().seq < limit; });
  if (firstAbove == m_days.begin()) return std::nullopt;
  const DatDay& day = *std::prev(firstAbove);
  return DatOf(day, *std::prev(std::ranges::lower_bound(day.entries, limit, {}, &SeqEntry::seq)));
}

std::optional<ZaFileInfo> ChannelRecord::FindOldestFrom(uint64_t seq) const {
  // Skips the days that end below seq, so the day found has an entry at or above it and
  // lower_bound cannot reach the end. With days 3-5 and 8-9, seq 6 gives 8.
  const auto found = std::ranges::partition_point(
      m_days, [seq](const DatDay& day) { return day.entries.back().seq < seq; });
  if (found == m_days.end()) return std::nullopt;
  return DatOf(*found, *std::ranges::lower_bound(found->entries, seq, {}, &SeqEntry::seq));
}

// `day` is a position in Days() and must be less than its size.
std::vector<ZaFileInfo> ChannelRecord::DayFiles(size_t day) const {
  std::vector<ZaFileInfo> files;
  for (const SeqEntry& entry : m_days[day].entries) files.push_back(DatOf(m_days[day], entry));
  return files;
}

// An entry stores just time and seq; location and channel are the record's own, and the category
// follows from the day's name form.
ZaFileInfo ChannelRecord::DatOf(const DatDay& day, const SeqEntry& entry) const {
  return {m_location, day.longName ? ZaFileCategory::kDatLong : ZaFileCategory::kDatShort,
          entry.seq, ZaTimeFromUNIXEpoch(entry.timeMs), m_key};
}

DatCheck ChannelRecord::CheckDats() const {
  DatCheck findings;
  std::optional<ZaFileInfo> newest = GetNewest();
  while (newest && !CheckDat(*newest, findings)) newest = FindNewestBelow(newest->seq);

  // Old damage is no sign of a crash, so what this pass finds does not call for repair.
  DatCheck ignored;
  // Stops at the first sound dat from the old end. If no dat is sound, both passes read the whole
  // record.
  for (const DatDay& day : m_days) {
    for (const SeqEntry& entry : day.entries) {
      if (CheckDat(DatOf(day, entry), ignored)) return findings;
    }
  }
  return findings;
}

// True ends the caller's search. An unreadable dat gives false without marking the location
// broken, while one that was read but yields no identity marks it. A long-named dat must also get
// both its servers into the registry.
bool ChannelRecord::CheckDat(const ZaFileInfo& dat, DatCheck& findings) const {
  CZaNotify& hub = m_services.hub;
  const std::string path = ZaBuildFilePath(m_root, dat).value_or(m_root);
  CZaFileVerifier verifier;
  const VerifyResult result = [&] {
    const auto busy = hub.MarkBusy(BusySlot::kDatVerification, m_location);
    return verifier.VerifyDescribed(path, VerifyMode::kTail);
  }();
  // The dat stays: a read error is no evidence against it, but the host must learn of it.
  if (!result.WasRead()) {
    hub.Notify(Here(kSourceFile, NotifyKind::kError).At(m_location), "invalid dat(%d/0x%x): %d<%s>",
               verifier.GetLastIoError(), verifier.GetLastSystemError(), m_location, path.c_str());
    return false;
  }
  const std::optional<FileIdentity> identity = verifier.Identity();
  if (!identity) {
    findings.broken = true;
    hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly), "broken dat: %d<%s>", m_location,
               path.c_str());
    return false;
  }
  // A short-named dat counts as sound here, with no server entered in the registry.
  if (FormOf(dat) == Form::kShort) return true;

  findings.hostServerId = identity->hostServerId;
  findings.seq = dat.seq;
  // The host is entered only after the target was accepted, as the second update is skipped when
  // the first fails.
  if (m_services.registry.Update({dat.seq, identity->targetServerId, identity->target}) &&
      m_services.registry.Update({dat.seq, identity->hostServerId, identity->host})) {
    return true;
  }
  hub.Notify(Here(kSourceFile));
  return false;
}

bool ChannelRecord::Check(bool verbose) const {
  const bool valid = CheckOrder();
  if (verbose || !valid) Dump();
  if (!valid) m_services.hub.Notify(Here(kSourceFile));
  if (verbose) {
    m_services.hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly), "%s is %s",
                          ToString(m_key).c_str(), valid ? "valid" : "error");
    m_services.hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly));
  }
  return valid;
}

// Compares the two ends of each day and the borders between days, so the cost grows with the days,
// not with the dats. The longName comparison is true just when a short-named day follows a
// long-named one.
bool ChannelRecord::CheckOrder() const {
  size_t counted = 0;
  const DatDay* previous = nullptr;
  for (const DatDay& day : m_days) {
    if (day.entries.empty() || day.entries.front().seq > day.entries.back().seq) return false;
    if (previous != nullptr && (previous->longName > day.longName ||
                                previous->entries.back().seq >= day.entries.front().seq)) {
      return false;
    }
    counted += day.entries.size();
    previous = &day;
  }
  // m_datCount is signed and the sum is not; cmp_equal keeps a negative count from being converted
  // and matching by accident.
  return std::cmp_equal(counted, m_datCount);
}

void ChannelRecord::Dump() const {
  CZaNotify& hub = m_services.hub;
  constexpr ReportSite kDumpLine = Here(kSourceFile, NotifyKind::kLogOnly);
  // Calls CheckOrder and not Check, which would call Dump again on an inconsistent record.
  hub.Notify(kDumpLine, "%s iLoc=%d %zu/%zu sorted=%d", ToString(m_key).c_str(), m_location,
             m_days.size(), m_days.size(), CheckOrder());
  size_t counted = 0;
  for (size_t i = 0; i < m_days.size(); ++i) {
    const DatDay& day = m_days[i];
    hub.Notify(kDumpLine, "\t%02zu v=%d %s: %s", i, day.longName,
               DateToString(ZaTimeFromUNIXEpoch(day.dateMs)).c_str(), DayText(day).c_str());
    counted += day.entries.size();
  }
  hub.Notify(kDumpLine, "\ttotal=%s %zu/%d", std::cmp_equal(counted, m_datCount) ? "ok" : "error",
             counted, m_datCount);
}

}  // namespace fv
