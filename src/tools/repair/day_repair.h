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
// One rule covers what this run cannot do. A dat that cannot be dealt with now, for a passing error
// or a reader's lock, is put off: it stays as it is. If the day's rebuild will look at it again,
// that is only logged; otherwise it is left out of the index, the host is told, and the day's idx
// files keep their mark, so that the next set-up rebuilds the day. A day whose idx files cannot be
// marked, made or rebuilt is postponed as a whole: the host is told, and its files wait, marked and
// out of the index, for the next set-up. A cancelled repair tells nothing: the next set-up begins
// the day again.
class DayRepair {
 public:
  // The job must have passed CheckRepairMsg.
  DayRepair(const RepairTools& tools, RepairJob& job) : m_tools(tools), m_job(job) {}

  void RepairChannel();

 private:
  // Each of these is false, or empty, when the day is postponed or the repair cancelled.
  bool RepairDay();
  bool MarkDay();
  bool LoadChannelIdentity();
  bool DeleteLostDats();
  bool AddNewIdx();
  std::optional<ZaFileInfo> MakeIdxFile();
  bool WriteEmptyIdx(ZaFilePtr file, const ZaFileInfo& idx) const;
  bool RepairDats();
  std::optional<std::vector<bool>> RepairIdxFiles();
  bool FinishIdx(const std::vector<bool>& keepFlags);

  DatFate RepairDat(const ZaFileInfo& dat);
  DatFate GiveUp(const ZaFileInfo& dat, const HeldDat& held, VerifyFailure failure,
                 const char* lostText);
  void PutOff(const ZaFileInfo& dat, const HeldDat& held);
  bool WillBeRebuilt() const;
  void KeepMarks(const FileInfoArray& idxFiles) const;
  void HandToIndex(FileInfoArray idxFiles);

  const RepairTools& m_tools;
  RepairJob& m_job;
  std::optional<FileIdentity> m_identity;  // stamped on every file that is rewritten
  std::optional<UsableDats> m_usableDats;
  bool m_madeIdx = false;    // an idx file of the day is new, and holds only stale bytes
  bool m_mayGetIdx = false;  // the day has no idx file, and may be given one after its dats
  bool m_foundUsable = false;
  size_t m_putOffDats = 0;   // so only a rebuild can index the rest of the day
  bool m_leftOut = false;    // a dat is missing from the index: the day is not finished
  bool m_lacksRoom = false;  // a dat that a backup shares had no room for a file of its own
};

}  // namespace fv
