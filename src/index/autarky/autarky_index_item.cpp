/*
 * Holds what is known of one dat, which at first is only its listing entry. LoadRow verifies the
 * file once and keeps the section count, the offset of the last section and the covered time.
 * LoadRowItems turns the sections into index items, and ReadSectionInfo later reads a single
 * section again for such an item. Both check the file against what was kept, because it may have
 * changed since. A dropped row stays dropped and yields no items.
 */
#include "index/autarky/autarky_index_item.h"

#include <algorithm>

#include "format/dat_tail.h"
#include "format/file_info.h"
#include "foundation/time.h"
#include "index/autarky/autarky_environment.h"
#include "index/query/section_tables.h"
#include "storage/listing/file_text.h"

namespace fv {
namespace {

// Joins sections whose gap is shorter than a quarter hour. After a section from 10:00 to 10:05,
// one that starts at 10:19 extends the span, while one that starts at 10:20 opens a new span. So
// does a section that starts before the current span, hence spans need not ascend.
std::vector<CoveredSpan> CoveredSpansOf(std::span<const FILE_TAIL_ITEM> sections) {
  std::vector<CoveredSpan> spans;
  for (const FILE_TAIL_ITEM& section : sections) {
    const int64_t startMs = ZaTimeToUNIXEpoch(section.start_clock);
    const int64_t endMs = SectionEndMs(startMs, section.duration);
    if (!spans.empty() && startMs >= spans.back().beginMs &&
        startMs < spans.back().endMs + kMsPerQuarter) {
      // A section may end before the span it joins, and must not shorten it.
      spans.back().endMs = std::max(spans.back().endMs, endMs);
    } else {
      spans.push_back({startMs, endMs});
    }
  }
  return spans;
}

}  // namespace

AutarkyIndexItem::AutarkyIndexItem(const ZaFileInfo& file)
    : m_file(file), m_datId(static_cast<uint64_t>(ZaTimeToUNIXEpoch(file.clock))) {}

void AutarkyIndexItem::LoadRow(AutarkyEnvironment& env) {
  // A section count above zero marks a row that was verified, so neither a sound nor a dropped
  // file is examined twice.
  if (m_dropped || m_sectionCount > 0) return;
  if (!env.Examine(m_file, Here(kAutarkyIndexFileId))) {
    m_dropped = true;
    return;
  }

  const auto identity = env.verifier.Identity();
  if (!identity) {
    env.hub.Notify(Here(kAutarkyIndexFileId, NotifyKind::kLogOnly), "broken file: %s",
                   LocatedPathText(env.RootOf(m_file), m_file).c_str());
  }
  // A sound dat of another recorder is dropped too, without a report.
  m_dropped = !identity || identity->host.identity != env.host.identity;
  if (!m_dropped) {
    // The verifier is shared and moves on to other dats, so what is needed later is taken from it
    // now.
    const auto sections = env.verifier.Items();
    m_sectionCount = static_cast<int32_t>(sections.size());
    m_spanMs = MakeDatHeaderEntry(sections.back(), m_file.clock).offsetMs;
    m_covered = CoveredSpansOf(sections);
  }
}

bool AutarkyIndexItem::Covers(int64_t fromMs, int64_t untilMs) const {
  // Both ranges are half-open: a span that ends at 10:15 does not meet a range that begins at
  // 10:15. A range that lies wholly in a bridged gap counts as covered.
  return std::ranges::any_of(m_covered, [&](const CoveredSpan& span) {
    return span.beginMs < untilMs && span.endMs > fromMs;
  });
}

int64_t AutarkyIndexItem::EndMs() const {
  // Starting from the dat id gives a row without spans an end equal to its start.
  int64_t endMs = static_cast<int64_t>(m_datId);
  for (const CoveredSpan& span : m_covered) endMs = std::max(endMs, span.endMs);
  return endMs;
}

// No value means that the file contradicts what was known of it; an empty list means that the row
// is dropped, and the caller can go on to the next dat.
std::optional<std::vector<IdxItem>> AutarkyIndexItem::LoadRowItems(AutarkyEnvironment& env,
                                                                   int32_t rowIndex) {
  // Must be noted before LoadRow, which sets the count. Only a dat verified just now is still in
  // the verifier; an earlier one has to be read again.
  const bool verifiedEarlier = m_sectionCount > 0;
  LoadRow(env);
  std::vector<IdxItem> items;
  if (m_dropped) return items;

  const auto entries =
      verifiedEarlier ? ReadEntries(env, rowIndex) : EntriesOf(env.verifier.Items());
  if (!entries) return std::nullopt;
  // ReadEntries can drop the row as well and then returns no entries, so back() must not be
  // reached.
  if (m_dropped) return items;
  if (entries->back().offsetMs != m_spanMs) {
    Report(env, Here(kAutarkyIndexFileId));
    return std::nullopt;
  }
  for (const DatHeaderEntry& entry : *entries) {
    items.push_back(MakeItem(static_cast<int32_t>(items.size()), entry));
  }
  return items;
}

bool AutarkyIndexItem::ReadSectionInfo(AutarkyEnvironment& env, const IdxItem& item,
                                       IdxItemHead& head, CZa4DwordArray* iblockTable,
                                       CZa4DwordArray* frameTable) const {
  // The count is zero until the row is verified, so an unverified row refuses any section.
  if (item.sectionIdx < 0 || item.sectionIdx >= m_sectionCount) return false;
  const DatReader reader = env.readCache.copen_read(m_file);
  FILE_TAIL_ITEM section;
  if (!reader.Read(TailItemPos(item.sectionIdx), AsMutableBytes(section)) ||
      !Describes(section, item) || !ReadSectionTables(reader, item, iblockTable, frameTable)) {
    Report(env, Here(kAutarkyIndexFileId));
    return false;
  }
  // The head is filled only after the section and its tables have passed.
  head = {.sectionIndex = item.sectionIdx, .dat_clock = m_file.clock, .section = section};
  return true;
}

auto AutarkyIndexItem::ReadEntries(AutarkyEnvironment& env, int32_t rowIndex)
    -> std::optional<Entries> {
  const DatReader reader = env.readCache.copen_read(m_file);
  if (!reader) {
    env.hub.Notify(Here(kAutarkyIndexFileId, NotifyKind::kError), "%s %d",
                   ToString(m_file.chdef).c_str(), rowIndex);
    m_dropped = true;
    return Entries();
  }
  // The header has a fixed number of entries; the sections of a larger dat can be had only from
  // its tail.
  if (m_sectionCount > kMaxDatHeaderEntries) return ReadTailEntries(env, reader);

  DatHeader header;
  if (!reader.Read(0, AsMutableBytes(header))) return LeaveOut(env, Here(kAutarkyIndexFileId));
  // A header that was read but disagrees with the known count is a failure, whereas one that
  // cannot be read drops the row.
  if (!DatHeaderCheck(header, FormOf(m_file)) || header.section_count != m_sectionCount) {
    Report(env, Here(kAutarkyIndexFileId));
    return std::nullopt;
  }
  // A sound header need not list every section that it has room for.
  if (header.entryCount < m_sectionCount) return ReadTailEntries(env, reader);
  return Entries(header.entries.begin(), header.entries.begin() + m_sectionCount);
}

auto AutarkyIndexItem::ReadTailEntries(AutarkyEnvironment& env, const DatReader& reader)
    -> std::optional<Entries> {
  std::vector<FILE_TAIL_ITEM> sections(static_cast<size_t>(m_sectionCount));
  if (!reader.Read(TailItemPos(0), AsMutableBytes(std::span(sections)))) {
    return LeaveOut(env, Here(kAutarkyIndexFileId));
  }
  for (const FILE_TAIL_ITEM& section : sections) {
    // One faulty section fails the whole dat, since the items must match the sections by position.
    if (const SectionFault fault = FindFault(section); fault != SectionFault::kNone) {
      env.hub.Notify(Here(kAutarkyIndexFileId), "%s %" PRIu64 " %u", ToString(m_file.chdef).c_str(),
                     m_file.seq, static_cast<uint32_t>(fault));
      return std::nullopt;
    }
  }
  return EntriesOf(sections);
}

auto AutarkyIndexItem::EntriesOf(std::span<const FILE_TAIL_ITEM> sections) const -> Entries {
  Entries entries;
  for (const FILE_TAIL_ITEM& section : sections) {
    entries.push_back(MakeDatHeaderEntry(section, m_file.clock));
  }
  return entries;
}

IdxItem AutarkyIndexItem::MakeItem(int32_t sectionIndex, const DatHeaderEntry& entry) const {
  return {.datId = m_datId,
          .sectionIdx = sectionIndex,
          .locationIdx = static_cast<uint16_t>(m_file.locationID),
          .entryMode = static_cast<uint16_t>(FormOf(m_file)),
          .startClock = m_datId + entry.offsetMs,
          .iblockPos = entry.iblock_pos,
          .iblockInfoPos = entry.iblock_info_pos,
          .iblockCount = static_cast<uint32_t>(entry.iblock_count),
          .duration = entry.duration,
          .frameCount = static_cast<uint32_t>(entry.frame_count),
          .sectionExtra = entry.channelWord,
          .source = kSourceAutarky,
          .datSeq = m_file.seq,
          .serverId = m_file.chdef.serverId};
}

// Builds the item anew from the section as it is now on disk, so a file replaced since the item
// was handed out is noticed.
bool AutarkyIndexItem::Describes(const FILE_TAIL_ITEM& section, const IdxItem& item) const {
  return FindFault(section) == SectionFault::kNone &&
         MakeItem(item.sectionIdx, MakeDatHeaderEntry(section, m_file.clock)) == item;
}

SectionFault AutarkyIndexItem::FindFault(const FILE_TAIL_ITEM& section) const {
  SectionFault fault = SectionFault::kNone;
  if (!IsSectionInfoValid(section, FormOf(m_file), m_file.seq, m_file.chdef, &fault)) return fault;
  return ZaTimeIsDateChanged(section.start_clock, m_file.clock) != 0 ? SectionFault::kOtherFile
                                                                     : SectionFault::kNone;
}

// The section entries end where the summary begins, so positions count back from there. With three
// sections, index 0 lies three entries before the summary and index 2 lies one before it. The
// count must be known by then.
int64_t AutarkyIndexItem::TailItemPos(int32_t sectionIndex) const {
  return SummaryPos(FormOf(m_file)) -
         (m_sectionCount - sectionIndex) * int64_t{sizeof(FILE_TAIL_ITEM)};
}

void AutarkyIndexItem::Report(AutarkyEnvironment& env, const ReportSite& site) const {
  env.hub.Notify(site, "%s %" PRIu64, ToString(m_file.chdef).c_str(), m_file.seq);
}

// Returns empty entries rather than no value, so that LoadRowItems sees a dropped row and not a
// failure.
auto AutarkyIndexItem::LeaveOut(AutarkyEnvironment& env, const ReportSite& site) -> Entries {
  Report(env, site.As(NotifyKind::kError));
  m_dropped = true;
  return {};
}

}  // namespace fv
