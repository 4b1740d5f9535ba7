/*
 * Checks each lock request against the location table and keeps the locks themselves in the
 * state's list of locked dats. LockDatFile and UnlockDatFile only change that list; dats freed
 * after leaving the tables collect there until SpareUnlockedDats hands them to FileDisposal.
 */
#include "storage/recycling/dat_locking.h"

#include "format/file_info.h"
#include "format/file_name.h"
#include "storage/recycling/file_disposal.h"
#include "storage/recycling/recycle_reports.h"

namespace fv {

bool DatLocking::LockDatFile(const ZaFileInfo& dat, DatLockMode mode, DatHolder holder) {
  if (!CheckIsDat(dat)) return false;
  // One that recycling is renaming is gone for readers already.
  if (m_state.lockedDats.IsClaimed(dat) ||
      (!m_state.lockedDats.Contains(dat) && !m_state.table.HasFile(dat))) {
    return Refuse("recycled", dat, LogLevel::kDetail);
  }
  return m_state.lockedDats.Acquire(dat, mode, holder);
}

bool DatLocking::UnlockDatFile(const ZaFileInfo& dat, DatHolder holder) {
  if (!CheckIsDat(dat)) return false;
  // A dat that left the tables meanwhile becomes a spare, by a rename that waits for recycling.
  const DatSeqList::Released released =
      m_state.lockedDats.Release(dat, holder, [&] { return !m_state.table.HasFile(dat); });
  if (released == DatSeqList::Released::kNotLocked) return Refuse("missing", dat);
  return true;
}

void DatLocking::SpareUnlockedDats() {
  // The list is emptied in one step, and DatToSpare checks tables and locks again before it
  // renames anything.
  for (const ZaFileInfo& dat : m_state.lockedDats.TakeUnlocked()) {
    FileDisposal(m_state).DatToSpare(dat);
  }
}

std::optional<ZaFileInfo> DatLocking::Resolve(const std::string& path) const {
  std::optional<ZaFileInfo> file = ZaResolveFilePath(path, m_state.locations, m_state.hostServerId);
  if (!file) {
    m_state.hub.Notify(Here(kRecycleSource, NotifyKind::kLogOnly), "invalid file: %s",
                       path.c_str());
  }
  return file;
}

bool DatLocking::CheckIsDat(const ZaFileInfo& file) const {
  return (IsDatFile(file) && m_state.table.IsLocation(file.locationID)) || Refuse("invalid", file);
}

// The default `line` is taken at the call, so the report points to the check that failed.
bool DatLocking::Refuse(const char* reason, const ZaFileInfo& file, LogLevel level,
                        uint32_t line) const {
  m_state.hub.Notify({kRecycleSource, line, NotifyKind::kLogOnly, level},
                     "%s file: %s %" PRIu64 " %d %d", reason, ToString(file.chdef).c_str(),
                     file.seq, file.locationID, static_cast<int>(file.category));
  return false;
}

}  // namespace fv
