/*
 * Takes files out of use: by renaming them to spares, moving dats to another folder, or expiring
 * those beyond their channel's limits. A dat leaves the location table before its file is touched,
 * and StaysForLastUnlock then decides whether this code or the last unlock makes the spare. A
 * spare enters the table only once its rename has succeeded.
 */
#include "storage/recycling/file_disposal.h"

#include <utility>

#include "format/file_info.h"
#include "format/file_name.h"
#include "foundation/check.h"
#include "platform/file_system.h"
#include "storage/recycling/recycle_reports.h"

namespace fv {

bool FileDisposal::DisposeFile(const ZaFileInfo& file, ZaFilePtr handle) {
  // The handle is closed before any rename or delete, and also when the location turns out to be
  // unknown.
  m_state.CloseFile(file.locationID, std::move(handle));
  if (!m_state.table.IsLocation(file.locationID)) {
    m_state.hub.Notify(Here(kRecycleSource));
    return false;
  }
  if (IsIdxFile(file)) {
    ToSpareOrDelete(file, "idx");
  } else if (IsDatFile(file)) {
    DatToSpare(file);
  } else {
    FV_CHECK(IsTmpFile(file));
    m_state.table.AddTmp(file);
  }
  return true;
}

void FileDisposal::DatToSpare(const ZaFileInfo& dat) {
  // The table is asked first, because StaysForLastUnlock also strikes an unlocked dat from the
  // waiting list. A dat that is still listed keeps its name and leaves that list alone.
  if (!m_state.table.HasFile(dat) && !m_state.lockedDats.StaysForLastUnlock(dat)) {
    ToSpareOrDelete(dat, "dat");
  }
}

void FileDisposal::ToSpareOrDelete(const ZaFileInfo& file, const char* role) {
  const int location = file.locationID;
  const ZaFileInfo spare = m_state.NewSpare(location, file.chdef);
  const SystemError error = RenameToSpare(file, spare);
  if (error == SystemError::kNone) return;

  m_state.hub.Notify(Here(kRecycleSource), "%s to tmp(0x%x): %d(%" PRIu64 ") -> %d(%" PRIu64 ")",
                     role, Code(error), location, file.seq, location, spare.seq);
  // A file that cannot be renamed is deleted, and the spare name is not entered in the table.
  m_state.DeleteFile(file);
  m_state.hub.Notify(Here(kRecycleSource, NotifyKind::kError).At(location));
}

SystemError FileDisposal::RenameToSpare(const ZaFileInfo& file, const ZaFileInfo& spare) {
  // Held until the function returns, so it covers both the rename and the new table entry.
  const auto busy = m_state.MarkBusy(file.locationID);
  const SystemError error =
      ZaRenameToTmpName(m_state.table[file.locationID].root, file, spare).Error();
  if (error == SystemError::kNone) m_state.table.AddTmp(spare);
  return error;
}

bool FileDisposal::MoveDatFile(const ZaFileInfo& dat, const std::string& folder) {
  const std::string name = Format("%s %" PRIu64, ToString(dat.chdef).c_str(), dat.seq);
  if (m_state.table.RemoveFile(dat)) {
    // The dat stays out of the tables also when it is stuck, or its successors could never leave.
    const bool transferred = TransferDat(dat, folder);
    // PostDatRemoval stands on the left so that it runs even after a failed transfer;
    // `transferred` only affects the result.
    if (m_state.PostDatRemoval(dat, RecycleState::Retention::kOmit) && transferred) return true;
  } else {
    m_state.hub.Notify(Here(kRecycleSource), "%s %d", name.c_str(), dat.locationID);
  }
  m_state.hub.Notify(Here(kRecycleSource), "%s", name.c_str());
  return false;
}

bool FileDisposal::TransferDat(const ZaFileInfo& dat, const std::string& folder) {
  // Valid only now that the dat has left the table. A locked dat is copied, so its readers keep
  // the original, which becomes a spare at the last unlock; an unlocked one is simply renamed.
  const bool locked = m_state.lockedDats.StaysForLastUnlock(dat);
  m_state.hub.Notify(
      Here(kRecycleSource, NotifyKind::kLogOnly, locked ? LogLevel::kImportant : LogLevel::kDetail),
      "%s %" PRIu64 " %d(%s)", ToString(dat.chdef).c_str(), dat.seq, dat.locationID,
      locked ? "locked" : "not locked");

  const std::optional<std::string> from = m_state.PathOf(dat);
  const std::optional<std::string> to = ZaBuildFilePath(folder, dat);
  Status status = SystemError::kPathTooLong;
  if (from && to) status = locked ? platform::Copy(*from, *to) : platform::Rename(*from, *to);
  if (status) return true;

  // After a failed copy the original is the only recording, so the last unlock must not turn it
  // into a spare.
  if (locked) m_state.lockedDats.KeepAsDat(dat);
  m_state.hub.Notify(Here(kRecycleSource), "(Error:%u) %s file %s->%s", Code(status.Error()),
                     locked ? "copy" : "move", from.value_or("").c_str(),
                     to.value_or(folder).c_str());
  return false;
}

std::optional<int> FileDisposal::RecycleExpired(const _ZATIME& now, int maximum) {
  LocationTable& table = m_state.table;
  m_state.cutoffs.Publish(table.Summarize().CollectTimeSpanCutoffs(now));
  int count = 0;
  for (const uint32_t groupId : table.GroupIds()) {
    // `count` runs on across the groups: with a maximum of 3, a first group that gives 2 leaves 1
    // for the next. It also serves as the starting row, which spreads the removals over the
    // channels. The summary is built anew each round because the last removal changed the table.
    while (count < maximum) {
      table.RefreshSpace(groupId);
      const std::optional<ZaFileInfo> dat = table.Summarize(groupId).FindExpired(
          static_cast<size_t>(count), now, m_state.indexedChannels);
      if (!dat) break;
      ++count;
      if (!Expire(*dat)) return std::nullopt;
    }
  }
  return count;
}

bool FileDisposal::Expire(const ZaFileInfo& dat) {
  if (!m_state.table.RemoveFile(dat)) {
    m_state.hub.Notify(Here(kRecycleSource), "%d", dat.locationID);
    return false;
  }
  if (!m_state.PostDatRemoval(dat, RecycleState::Retention::kInclude)) return false;
  // A locked dat counts as expired already, though its rename is left to the last unlock.
  if (m_state.lockedDats.StaysForLastUnlock(dat)) return true;
  // A dat that keeps its name is listed, and expired, again at the next set-up.
  if (RenameToSpare(dat, m_state.NewSpare(dat.locationID, dat.chdef)) != SystemError::kNone) {
    m_state.hub.Notify(Here(kRecycleSource), "%s %d %" PRIu64, ToString(dat.chdef).c_str(),
                       dat.locationID, dat.seq);
  }
  return true;
}

}  // namespace fv
