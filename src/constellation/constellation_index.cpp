#include "constellation/constellation_index.h"

#include <algorithm>
#include <bit>

#include "constellation/item_loader.h"
#include "constellation/source_files.h"
#include "format/dat_checks.h"
#include "foundation/chunked_buffer.h"
#include "index/query/idx_item_cache.h"
#include "index/query/read_file_cache.h"
#include "index/query/section_tables.h"

namespace fv {
namespace {

using enum ZaNotifyKind;

constexpr uint32_t kSourceFile = cn_source::kIndex;
constexpr size_t kMinDumpedDayCapacity = 64;

bool Follows(const IdxItem& item, const IdxItem& previous) {
  if (item.datId == previous.datId) return item.sectionIdx == previous.sectionIdx + 1;
  return item.datId > previous.datId && item.sectionIdx == 0;
}

// The item's section, completed from its trailer. Empty unless the two agree and are well formed.
std::optional<FILE_TAIL_ITEM> ReadSection(const DatReader& reader, const ZaFileInfo& dat,
                                          const IdxItem& item, uint64_t trailerPos) {
  SectionTrailer trailer;
  if (item.iblockPos <= sizeof(SectionRecord) || item.iblockInfoPos <= item.iblockPos ||
      trailerPos >= kStorageFileSize || !reader.Read(trailerPos, AsMutableBytes(trailer))) {
    return std::nullopt;
  }
  FILE_TAIL_ITEM section = TailItemOf(item, dat.chdef);
  if (item.sectionIdx == 0) section.start_clock = dat.clock;
  section.codec = trailer.section.codec;
  section.flags = trailer.section.flags;
  section.status = trailer.section.status;
  section.channelWord = trailer.section.channelWord;
  section.record_pos = item.iblockPos - sizeof(SectionRecord);
  section.trailer_pos = static_cast<uint32_t>(trailerPos);
  if (!IsSectionInfoValid(section, Form::kLong, dat.seq, dat.chdef) ||
      !SectionTrailerMatches(trailer, section)) {
    return std::nullopt;
  }
  return section;
}

std::string HourSlots(uint32_t hourMask) {
  std::string slots;
  for (int hour = 0; hour < kHoursPerDay; ++hour) {
    slots += (hourMask >> hour & 1) != 0 ? Format(" %02d", hour) : "   ";
  }
  return slots;
}

}  // namespace

CConstellationIndex::CConstellationIndex(const CnIndexServices& services, const ChannelKey& channel)
    : m_services(services), m_channel(channel) {}

std::optional<std::string> CConstellationIndex::GetLocationPath(int32_t location) const {
  if (location != 0) return std::nullopt;
  return m_services.locationPath;
}

bool CConstellationIndex::BuildCache(uint64_t datId, Direction direction, CacheUse cacheUse,
                                     CIdxItemArray& dest, ZaFileInfo* /*brokenFile*/) {
  CZaNotify& hub = m_services.hub;
  const ReportSite trace = Here(kSourceFile, kLogOnly);
  const int mode = static_cast<int>(direction);
  const Stopwatch stopwatch;
  if (m_services.settings.verbose) {
    hub.Notify(trace);
    hub.Notify(trace, "BuildCache(): %s mode(%d) dat_id(%s)", ToString(m_channel).c_str(), mode,
               MsAndClockText(datId).c_str());
  }

  dest.Reset();
  if (cacheUse == CacheUse::kUse && !m_services.itemCache.Get(datId, direction, dest)) {
    hub.Notify(Here(kSourceFile), "%s", ToString(m_channel).c_str());
    return false;
  }
  const bool fromHostel = !dest.IsEmpty();
  if (!fromHostel && !LoadItems(datId, direction, cacheUse, dest)) {
    // The array is the query's own and outlives this call: it must not keep what was refused.
    dest.Reset();
    return false;
  }

  if (m_services.settings.verbose) {
    hub.Notify(trace, "BuildCache(): %s mode(%d) from_hostel(%d) time(%s)",
               ToString(m_channel).c_str(), mode, fromHostel,
               DurationToString(stopwatch.ElapsedMs()).c_str());
  }
  return true;
}

bool CConstellationIndex::LoadItems(uint64_t datId, Direction direction, CacheUse cacheUse,
                                    CIdxItemArray& dest) {
  if (!CnItemLoader(m_services, m_channel, m_days, dest).Load(datId, direction)) return false;
  if (cacheUse == CacheUse::kBypass || !dest.SpansSeveralKeys()) return true;

  // Another recorder may still be adding to the last dat, and no section would tell us.
  const auto span = m_days.Span();
  const bool mayGrow = !m_active && span && span->newest == RecordedHour::OfMs(dest.Last().datId);
  using LastDat = CIdxItemCache::LastDat;
  if (m_services.itemCache.Put(dest, mayGrow ? LastDat::kTrim : LastDat::kKeep)) return true;
  m_services.hub.Notify(Here(kSourceFile, kWarning), "%s", ToString(m_channel).c_str());
  return false;
}

const CIdxItemArray* CConstellationIndex::GetNewestItems() const {
  return m_newestItems ? &*m_newestItems : nullptr;
}

std::optional<DatIdRange> CConstellationIndex::GetOldestNewestDatId() {
  if (!m_oldestDatId) m_oldestDatId = m_finder.CalcOldestDatId();
  if (!m_oldestDatId) return std::nullopt;
  if (!m_newestDatId) m_newestDatId = m_finder.CalcNewestDatId();
  if (!m_newestDatId) return std::nullopt;

  DatIdRange range{*m_oldestDatId, *m_newestDatId};
  // A cursor requires the newest items to lie inside, also those whose inserts failed.
  if (m_newestItems) range.first = std::min(range.first, m_newestItems->First().datId);
  if (!m_active) m_newestDatId.reset();
  if (range.first > range.last) return std::nullopt;
  return range;
}

std::optional<DatSelection> CConstellationIndex::CalcDatIdRange(const _ZATIME& begin,
                                                                const _ZATIME& end) {
  const auto recorded = GetOldestNewestDatId();
  if (!recorded) return std::nullopt;
  const auto found = m_finder.CalcDatIdRange(begin, end);
  if (!found) return std::nullopt;
  const DatIdRange matching{std::max(found->first, recorded->first),
                            std::min(found->last, recorded->last)};
  if (matching.first > matching.last) return std::nullopt;
  return DatSelection{matching, *recorded};
}

bool CConstellationIndex::ReadSectionInfo(const IdxItem& item, IdxItemHead& head,
                                          CZa4DwordArray* iblockTable, CZa4DwordArray* frameTable,
                                          ZaFileInfo* /*brokenFile*/) {
  if (item.source != kSourceConstellation || Form{item.entryMode} != Form::kLong) return false;
  const ZaFileInfo dat = DatOf(item, m_channel);
  const DatReader reader = m_services.readCache.copen_read(dat);
  if (!reader) return false;

  const uint64_t trailerPos =
      item.iblockInfoPos + IndexBlockSize(item.iblockCount, item.frameCount);
  const auto section = ReadSection(reader, dat, item, trailerPos);
  if (!section || !ReadSectionTables(reader, item, iblockTable, frameTable)) {
    m_services.hub.Notify(Here(kSourceFile), "%s %" PRIu64 " %" PRIu64 " %u %u %u",
                          ToString(m_channel).c_str(), item.datSeq, trailerPos, item.iblockInfoPos,
                          item.iblockCount, item.frameCount);
    return false;
  }
  head = {.sectionIndex = item.sectionIdx, .dat_clock = dat.clock, .section = *section};
  return true;
}

bool CConstellationIndex::HasRecord(const _ZATIME& begin, const _ZATIME& end) {
  if (end <= begin) return false;
  const RecordedHour first = RecordedHour::Of(begin);
  const RecordedHour last = RecordedHour::Of(end);
  if (first.hour >= kHoursPerDay || last.hour >= kHoursPerDay || last < first) {
    m_services.hub.Notify(Here(kSourceFile), "%s %d %d %d %d", ToString(m_channel).c_str(),
                          first.date, first.hour, last.date, last.hour);
    return false;
  }
  return m_days.HasHourBetween(first, last);
}

bool CConstellationIndex::AddSection(const IdxItem& item) {
  m_services.itemCache.TrimTail(m_channel, item.datId);
  const bool isNewHour = m_days.AddHour(RecordedHour::OfMs(item.datId));
  m_active = true;

  // After the clock was set back, the dat being written is not the one with the largest id.
  if (!m_newestDatId && item.sectionIdx == 0) m_newestDatId = m_finder.CalcNewestDatId();
  if (m_newestDatId) m_newestDatId = std::max(*m_newestDatId, item.datId);
  if (m_oldestDatId) m_oldestDatId = std::min(*m_oldestDatId, item.datId);
  if (m_newestDatId == item.datId) {
    AppendNewestItem(item);
  } else {
    m_newestItems.reset();
  }
  return isNewHour;
}

// The newest items only spare finds, so whatever goes wrong they are dropped, and begin again
// with the next dat.
void CConstellationIndex::AppendNewestItem(const IdxItem& item) {
  if (m_newestItems && !(Follows(item, m_newestItems->Last()) && MakeRoomForNewestItem())) {
    m_newestItems.reset();
  }
  if (!m_newestItems) {
    if (item.sectionIdx != 0) return;
    m_newestItems.emplace(m_services.itemStorage, m_channel);
  }
  if (!m_newestItems->Append(item)) m_newestItems.reset();
}

// False when that left nothing.
bool CConstellationIndex::MakeRoomForNewestItem() {
  CIdxItemArray& items = *m_newestItems;
  if (items.IsAtChunkBoundary() && items.SpansInnerKey()) items.RemoveHeadKey();
  if (items.IsFull()) items.RemoveHeadKey();
  return !items.IsEmpty();
}

void CConstellationIndex::SetActive(bool active) {
  m_active = active;
  if (!active) DropCachedItems();
}

void CConstellationIndex::DropCachedItems() {
  m_services.itemCache.Remove(m_channel);
  m_newestDatId.reset();
  m_newestItems.reset();
}

void CConstellationIndex::RemoveHoursUpTo(const RecordedHour& last) {
  const auto lastDatId = static_cast<uint64_t>(last.EndMs() - 1);
  m_services.itemCache.InvalidateKey(m_channel, lastDatId, /*locationIdx=*/0);
  m_days.RemoveUpTo(last);
  m_oldestDatId.reset();
  if (m_newestDatId && *m_newestDatId <= lastDatId) DropCachedItems();
  if (m_newestItems) m_newestItems->RemoveHeadUpTo(lastDatId);
}

void CConstellationIndex::ForgetDatIds() {
  m_oldestDatId.reset();
  m_newestDatId.reset();
}

bool CConstellationIndex::CheckConsistency(const HourSpan& overview) {
  const auto known = m_days.Span();
  if (!known || !m_days.HasHour(overview.oldest)) return ReloadAfterMismatch(known, overview);
  if (const auto recycled = m_days.PreviousRecordedHour(overview.oldest)) {
    RemoveHoursUpTo(*recycled);
  }

  const int64_t hoursAhead = CnHoursBetween(known->newest, overview.newest);
  if (hoursAhead == 1) m_days.AddHour(overview.newest);
  return hoursAhead == 0 || hoursAhead == 1 || ReloadAfterMismatch(known, overview);
}

bool CConstellationIndex::ReloadAfterMismatch(const std::optional<HourSpan>& known,
                                              const HourSpan& overview) {
  m_services.hub.Notify(
      Here(kSourceFile, kLogOnly), "cn_index: warning, %s not consistent: %s->%s, %s->%s",
      ToString(m_channel).c_str(), known ? ToString(known->oldest).c_str() : "X",
      ToString(overview.oldest).c_str(), known ? ToString(known->newest).c_str() : "X",
      ToString(overview.newest).c_str());
  return ReloadFromOverview();
}

bool CConstellationIndex::ReloadFromOverview() {
  const auto hours = m_services.documents.FindHoursOf(m_channel);
  if (!hours) return false;
  DropCachedItems();
  m_oldestDatId.reset();
  m_days.Clear();
  for (const ChannelHour& recorded : *hours) m_days.AddHour(recorded.hour);
  return true;
}

void CConstellationIndex::Dump(bool verbose, const RecordedHour& now) const {
  CZaNotify& hub = m_services.hub;
  const ReportSite site = Here(kSourceFile, kLogOnly);
  const std::vector<CnDayEntry> days = m_days.Days();
  const std::string head = Format("%s %zu/%zu sorted=%d", ToString(m_channel).c_str(), days.size(),
                                  std::max(std::bit_ceil(days.size()), kMinDumpedDayCapacity),
                                  std::ranges::is_sorted(m_days.Hours()));
  const auto span = m_days.Span();
  if (verbose) {
    hub.Notify(site, "%s", head.c_str());
    for (const auto& [date, hourMask] : days) {
      hub.Notify(site, "\t(%d:0x%08X) %s", date, hourMask, HourSlots(hourMask).c_str());
    }
  } else if (!span) {
    hub.Notify(site, "? %s, no data", head.c_str());
  } else {
    const int64_t idleHours = CnHoursBetween(span->newest, now);
    const bool isExtinct = !m_active && idleHours >= kExtinctAfterHours;
    const char inactiveMark = isExtinct ? 'X' : ' ';
    hub.Notify(site, "%c %s, %s", m_active ? 'A' : inactiveMark, head.c_str(),
               DescribeAges(*span, isExtinct ? idleHours : 0, now).c_str());
  }
}

}  // namespace fv
