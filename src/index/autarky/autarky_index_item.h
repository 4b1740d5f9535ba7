#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format/dat_checks.h"
#include "format/idx_item.h"
#include "foundation/report_site.h"
#include "framevault/types.h"
#include "index/query/idx_item.h"

namespace fv {

class CZa4DwordArray;
class DatReader;
struct AutarkyEnvironment;

// A stretch of time that sections cover, in milliseconds since 1970: [beginMs, endMs).
struct CoveredSpan {
  int64_t beginMs = 0;
  int64_t endMs = 0;
};

// One dat file of an autarky index. It starts as a name and is verified at its first use, which
// leaves it either sound or dropped, for good. No file stays open between two calls.
class AutarkyIndexItem {
 public:
  explicit AutarkyIndexItem(const ZaFileInfo& file);

  const ZaFileInfo& File() const { return m_file; }
  // The time in the name, in milliseconds since 1970.
  uint64_t DatId() const { return m_datId; }
  bool IsDropped() const { return m_dropped; }
  // These two are known once the file has been found sound.
  int32_t SectionCount() const { return m_sectionCount; }
  uint64_t LastSectionStartMs() const { return m_datId + m_spanMs; }
  // Whether a section reaches into [fromMs, untilMs), from its start to its end.
  bool Covers(int64_t fromMs, int64_t untilMs) const;
  // Where the section that reaches furthest ends.
  int64_t EndMs() const;

  // Verifies the file, unless that was done. One that is broken or another host's is dropped, and
  // so is one that cannot be read: that says nothing about its bytes, so it is reported as an
  // error and left out only until the next set-up.
  void LoadRow(AutarkyEnvironment& env);

  // One item per section; none for a dropped file, or for one that can no longer be read, which is
  // dropped as above. Empty, after a report, when the file is no longer what was verified.
  // `rowIndex` is for the reports.
  std::optional<std::vector<IdxItem>> LoadRowItems(AutarkyEnvironment& env, int32_t rowIndex);

  // See IQueryIndex::ReadSectionInfo.
  [[nodiscard]] bool ReadSectionInfo(AutarkyEnvironment& env, const IdxItem& item,
                                     IdxItemHead& head, CZa4DwordArray* iblockTable,
                                     CZa4DwordArray* frameTable) const;

 private:
  using Entries = std::vector<DatHeaderEntry>;

  std::optional<Entries> ReadEntries(AutarkyEnvironment& env, int32_t rowIndex);
  std::optional<Entries> ReadTailEntries(AutarkyEnvironment& env, const DatReader& reader);
  Entries EntriesOf(std::span<const FILE_TAIL_ITEM> sections) const;
  IdxItem MakeItem(int32_t sectionIndex, const DatHeaderEntry& entry) const;
  bool Describes(const FILE_TAIL_ITEM& section, const IdxItem& item) const;
  SectionFault FindFault(const FILE_TAIL_ITEM& section) const;
  int64_t TailItemPos(int32_t sectionIndex) const;
  void Report(AutarkyEnvironment& env, const ReportSite& site) const;
  Entries LeaveOut(AutarkyEnvironment& env, const ReportSite& site);

  ZaFileInfo m_file;
  uint64_t m_datId;
  int32_t m_sectionCount = 0;
  uint32_t m_spanMs = 0;  // from the first section's start to the last one's
  bool m_dropped = false;
  // Ascending. Gaps shorter than a quarter hour are closed: no quarter hour, and so no answer by
  // quarters or days, fits in one.
  std::vector<CoveredSpan> m_covered;
};

}  // namespace fv
