#pragma once

#include <optional>
#include <vector>

#include "tools/repair/idx_draft.h"
#include "tools/repair/idx_repair_request.h"
#include "tools/repair/repair_tools.h"

namespace fv {

// Rebuilds a day's idx files from all of its dats, repairing or deleting the broken ones on the
// way. It fills the files that the day has, in order, and never makes one: sections for which none
// is left are reported and stay out of the index. A dat that cannot be dealt with in this run is
// reported and left out, and the files that it leaves incomplete keep their mark.
class CZaIdxBuilder {
 public:
  // All three arguments must outlive the builder.
  CZaIdxBuilder(const RepairTools& tools, const FileIdentity& identity,
                const IdxRepairRequest& request)
      : m_tools(tools), m_identity(identity), m_request(request) {}

  // For each idx file, whether it now holds items. Empty when the request is refused or the day
  // must be postponed; no idx file may then be used or given back. Call it once.
  [[nodiscard]] std::optional<std::vector<bool>> Build();

  // Whether Build left out a dat that a later start is to take in.
  bool LeftOutDats() const { return m_leftOut; }

 private:
  enum class Scan { kGoOn, kStop, kLeaveDat, kPostpone };

  Scan ScanDat(const ZaFileInfo& dat);
  Scan LeaveOut(const ZaFileInfo& dat, bool isReported);
  DatFate OpenSoundDat(const ZaFileInfo& dat, const HeldDat& held, ZaFilePtr& file);
  DatFate GiveUpDat(const ZaFileInfo& dat, const HeldDat& held, VerifyFailure failure,
                    const ReportSite& site, const char* adjective);
  Scan AppendRecord(_ZaFile& datFile, const ZaFileInfo& dat, int32_t sectionIndex,
                    const FILE_TAIL_ITEM& section);
  Scan OpenNextIdx();
  bool WriteIdx();

  const ZaFileInfo& CurrentIdx() const { return m_request.idxs[m_nextIdx - 1]; }
  void ReportCodes(const _ZaFile& file) const;

  const RepairTools& m_tools;
  const FileIdentity& m_identity;
  const IdxRepairRequest& m_request;
  std::vector<bool> m_keepFlags;
  size_t m_nextIdx = 0;
  bool m_leftOut = false;
  std::optional<IdxDraft> m_draft;  // of the current idx file
};

}  // namespace fv
