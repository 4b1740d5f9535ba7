#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "storage/listing/file_info_array.h"
#include "tools/repair/idx_draft.h"
#include "tools/repair/idx_repair_request.h"
#include "tools/repair/repair_tools.h"

namespace fv {

// Rebuilds a day's idx files from all of its dats, repairing or deleting the broken ones on the
// way. It fills the files that the day has, in order, and asks for a new one when they are full or
// a section goes back in time. A dat that cannot be dealt with in this run, or for whose sections
// no file can be had, is reported and left out, and the files that it leaves incomplete keep their
// mark.
class CZaIdxBuilder {
 public:
  // A new empty idx file of the day, marked, or none when none can be had.
  using IdxMaker = std::function<std::optional<ZaFileInfo>()>;

  // The first three arguments must outlive the builder.
  CZaIdxBuilder(const RepairTools& tools, const FileIdentity& identity,
                const IdxRepairRequest& request, IdxMaker makeIdx)
      : m_tools(tools),
        m_identity(identity),
        m_request(request),
        m_idxs(request.idxs.begin(), request.idxs.end()),
        m_makeIdx(std::move(makeIdx)) {}

  // For each of IdxFiles, whether it now holds items. Empty when the request is refused or the day
  // must be postponed; no idx file may then be used or given back. Call it once.
  [[nodiscard]] std::optional<std::vector<bool>> Build();

  // The request's idx files, and those that Build made, in order.
  const FileInfoArray& IdxFiles() const { return m_idxs; }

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

  bool MakeIdx();

  const ZaFileInfo& CurrentIdx() const { return m_idxs[m_nextIdx - 1]; }
  void ReportCodes(const _ZaFile& file) const;

  const RepairTools& m_tools;
  const FileIdentity& m_identity;
  const IdxRepairRequest& m_request;
  FileInfoArray m_idxs;
  IdxMaker m_makeIdx;  // empty once it has failed: the next start tries again
  std::vector<bool> m_keepFlags;
  size_t m_nextIdx = 0;
  bool m_outOfIdx = false;  // every file is full and no other can be had
  bool m_leftOut = false;
  std::optional<IdxDraft> m_draft;  // of the current idx file
};

}  // namespace fv
