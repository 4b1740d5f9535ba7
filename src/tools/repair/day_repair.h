#pragma once

#include <optional>
#include <vector>

#include "format/server_blocks.h"
#include "foundation/buffered_file.h"
#include "tools/repair/idx_marks.h"
#include "tools/repair/idx_repair_request.h"
#include "tools/repair/repair_tools.h"

namespace fv {

// The repair of one channel's files of one day on one location: first the dats that a crash may
// have caught open, then the idx files, which go to the index or become spares.
//
// A dat that cannot be dealt with in this run, for a passing error or a reader's lock, is left out:
// the rest of the day goes to the index, and its idx files keep their mark for the next set-up.
// A day whose idx files fail, or whose repair is cancelled, is postponed as a whole: they stay
// marked and out of the index. A day without idx files gets a new one, else it is postponed.
class DayRepair {
 public:
  // The job must have passed CheckRepairMsg.
  DayRepair(const RepairTools& tools, RepairJob& job) : m_tools(tools), m_job(job) {}

  void RepairChannel();

 private:
  // All of these are false, or empty, when the day is to be postponed.
  bool TryRepair();
  void ReportPostponed(const ReportSite& site) const;
  bool LoadChannelIdentity();
  bool DeleteLostDats();
  bool MakeIdxFile();
  bool WriteEmptyIdx(ZaFilePtr file, const ZaFileInfo& idx) const;
  bool RepairDats();
  std::optional<std::vector<bool>> RepairIdxFiles();
  bool FinishIdx(const std::vector<bool>& keepFlags);

  DatFate RepairDat(const ZaFileInfo& dat);
  DatFate GiveUp(const ZaFileInfo& dat, const HeldDat& held, VerifyFailure failure,
                 const char* lostText);
  void Postpone(const ZaFileInfo& dat, const HeldDat& held);
  void LeaveOut(const ZaFileInfo& dat, const HeldDat& held);
  void KeepMarks(const FileInfoArray& idxFiles) const;
  void HandToIndex(FileInfoArray idxFiles);

  const RepairTools& m_tools;
  RepairJob& m_job;
  std::optional<FileIdentity> m_identity;  // stamped on every file that is rewritten
  std::optional<UsableDats> m_usableDats;
  bool m_mustRebuild = false;  // a dat was postponed, and only a rebuild can leave it out
  bool m_leftOut = false;      // a dat is missing from the index: the day is not finished
};

}  // namespace fv
