#include "tools/repair/day_repair.h"

#include <utility>

#include "format/file_info.h"
#include "foundation/notify.h"
#include "host/host_server_registry.h"
#include "index/main/idx_ctrl.h"
#include "storage/listing/file_text.h"
#include "storage/recycling/recycle_ctrl.h"
#include "tools/repair/idx_builder.h"
#include "tools/repair/idx_draft.h"
#include "tools/repair/idx_repairer.h"
#include "tools/repair/repair_msg_check.h"
#include "tools/repair/repair_progress.h"
#include "tools/repair/source_files.h"
#include "verify/file_verifier.h"

namespace fv {
namespace {

using enum ZaNotifyKind;
using repair_source::kWorker;

}  // namespace

void DayRepair::RepairChannel() {
  if (RepairDay() || m_tools.progress.IsCancelled()) return;
  const ZaFileInfo& file = ReferenceFile(m_job.files);
  m_tools.hub.Notify(Here(kWorker, kError), "[error]: postponed repair: %s %d<%s> [%s]",
                     ToString(file.chdef).c_str(), file.locationID, m_tools.root.c_str(),
                     DateToString(file.clock).c_str());
}

bool DayRepair::RepairDay() {
  const FileInfoArray& idxFiles = m_job.files.idxFiles;
  if (!MarkDay() || !LoadChannelIdentity()) return false;
  if (!m_identity) return DeleteLostDats() && FinishIdx(std::vector<bool>(idxFiles.size(), false));

  m_mayGetIdx = idxFiles.empty() && m_job.files.mayMakeIdx && m_job.files.newIdxCount != 0;
  if (!RepairDats()) return false;
  // A rebuild without such a dat would hide what the day's files list of it. The day stays as it
  // is, marked, and waits for a start with room.
  if (m_lacksRoom && !m_madeIdx && !idxFiles.empty()) {
    HandToIndex(idxFiles);
    return false;
  }
  m_tools.progress.CountRemainingDats();
  if (idxFiles.empty()) {
    // A day whose idx file could not be had while it was recorded, or was lost, is indexed anew.
    // One whose dats all turned out lost or foreign has nothing to index, and costs no file.
    if (!m_foundUsable && m_putOffDats == 0) return FinishIdx({});
    // Its dats, repaired, wait out of the main index for a later set-up to find a file for them.
    if (!m_foundUsable || !AddNewIdx()) return false;
  }
  const std::optional<std::vector<bool>> keepFlags = RepairIdxFiles();
  return keepFlags && FinishIdx(*keepFlags);
}

bool DayRepair::MarkDay() {
  const Status marked = MarkIdxFiles(m_tools.root, m_job);
  if (marked) return true;
  m_tools.hub.Notify(Here(kWorker), "(0x%X) %d<%s>", Code(marked.Error()), m_job.files.locationId,
                     m_tools.root.c_str());
  // An idx file is never short of room but for a file of its own, which one that shares its bytes
  // with a backup needs before it is written. Nothing was changed but marks, so the day is as it
  // was: its files go back to the index, and it waits for a start with room. A file that did get
  // the mark keeps it, which has the next start try again.
  const FileInfoArray& idxFiles = m_job.files.idxFiles;
  if (marked.Error() == SystemError::kDiskFull && !idxFiles.empty()) HandToIndex(idxFiles);
  return false;
}

// From the registry, else from the newest dat that has a tail. False, to postpone the day, where
// none gave it but a dat that could not be read now may; true without an identity where none can.
bool DayRepair::LoadChannelIdentity() {
  const uint64_t serverId = ReferenceFile(m_job.files).chdef.serverId;
  const std::optional<HostServerRecord> host = m_tools.registry.Local();
  if (const std::optional<HostServerRecord> target = m_tools.registry.Find(serverId)) {
    m_identity = FileIdentity{host->serverId, serverId, host->blocks, target->blocks};
    return true;
  }

  bool sawEveryDat = true;
  const FileInfoArray& dats = m_job.files.datFiles;
  for (auto dat = dats.rbegin(); dat != dats.rend(); ++dat) {
    if (!m_tools.progress.Proceed()) return false;
    const HeldDat held = m_tools.Hold(*dat, Here(kWorker));
    sawEveryDat &= held.fate != DatFate::kPostponed;
    if (!held) continue;
    const VerifyResult tail = m_tools.verifier.VerifyDescribed(held.path, VerifyMode::kTail);
    m_identity = m_tools.verifier.Identity();
    if (m_identity) return true;
    m_tools.Report(Here(kWorker, kLogOnly), tail.WasRead() ? "broken dat" : "invalid dat", *dat);
    sawEveryDat &= tail.failure != VerifyFailure::kPassing;
  }
  return sawEveryDat;
}

// Without an identity no dat can be given a tail. One that cannot be read now may give it at the
// next set-up, so the day's idx files wait for that with their mark.
bool DayRepair::DeleteLostDats() {
  for (const ZaFileInfo& dat : m_job.files.datFiles) {
    if (!m_tools.progress.Proceed()) return false;
    const HeldDat held = m_tools.Hold(dat, Here(kWorker));
    if (!held) {
      if (held.fate == DatFate::kPostponed) PutOff(dat, held);
      continue;
    }
    const VerifyResult tail = m_tools.verifier.VerifyDescribed(held.path, VerifyMode::kTail);
    if (tail.IsSound() || m_tools.IsForeign(Here(kWorker), tail, dat)) continue;
    static_cast<void>(GiveUp(dat, held, tail.failure, "[warning]: lost dat"));
  }
  return !m_tools.progress.IsCancelled();
}

bool DayRepair::AddNewIdx() {
  std::optional<ZaFileInfo> idx = MakeIdxFile();
  if (idx) m_job.files.idxFiles.push_back(*idx);
  return idx.has_value();
}

// An empty idx file of the day, marked, so that a later set-up repairs the day if this run does
// not fill it, and numbered in day order. It is had as the index has its files: on a full volume a
// recorded channel's file costs a dat that the recycling rules let go, never one of the day's, nor
// a channel's newest or only one.
std::optional<ZaFileInfo> DayRepair::MakeIdxFile() {
  ZaRepairMsg& files = m_job.files;
  if (!files.mayMakeIdx || files.newIdxCount == 0) return std::nullopt;
  const ZaFileInfo& dat = ReferenceFile(files);
  const std::optional<uint64_t> firstDat =
      files.datFiles.empty() ? std::nullopt : std::optional(files.datFiles.front().seq);
  std::optional<IssuedFile> issued = m_tools.recycle.RequestIdxFile(
      ZaTimeGetPureDate(dat.clock), dat.chdef, dat.locationID, FormOf(dat) == Form::kLong,
      IdxSource::kDatIfRecorded, firstDat, files.newIdxSeq);
  if (!issued) return std::nullopt;
  const ZaFileInfo idx = issued->info;
  if (!WriteEmptyIdx(std::move(issued->file), idx)) {
    if (!m_tools.recycle.DisposeFile(idx)) {
      m_tools.Report(Here(kWorker), "[error]: recycled idx", idx);
    }
    return std::nullopt;
  }
  m_tools.Report(Here(kWorker, kLogOnly), "[ok]: new idx", idx);
  if (files.newIdxSeq) files.newIdxSeq = idx.seq + 1;
  if (files.newIdxCount != ZaRepairMsg::kAnyIdxCount) --files.newIdxCount;
  m_madeIdx = true;
  return idx;
}

// Closes the file.
bool DayRepair::WriteEmptyIdx(ZaFilePtr file, const ZaFileInfo& idx) const {
  IdxDraft draft(std::move(file), idx, *m_identity, IdxItemsPos(FormOf(idx)), 0);
  if (!draft.Commit(/*keepMark=*/true)) return true;
  m_tools.hub.Notify(Here(kWorker), "%s %d<%s>", CodesOf(draft.File()).c_str(), idx.locationID,
                     draft.File().m_hFile.Path().c_str());
  return false;
}

// A crash can have caught only the two newest dats open, and only the oldest being recycled.
bool DayRepair::RepairDats() {
  const FileInfoArray& dats = m_job.files.datFiles;
  FileInfoArray usable;
  const auto examine = [&](const ZaFileInfo& dat) {
    if (!m_tools.progress.Proceed()) return false;
    const DatFate fate = RepairDat(dat);
    m_tools.progress.CountDat();
    if (fate == DatFate::kUsable) usable.push_back(dat);
    return !m_tools.progress.IsCancelled();
  };

  constexpr size_t kNewestWanted = 2;
  constexpr size_t kAllWanted = kNewestWanted + 1;  // and the oldest
  size_t unexamined = dats.size();
  while (usable.size() < kNewestWanted && unexamined > 0) {
    if (!examine(dats[--unexamined])) return false;
  }
  for (size_t i = 0; usable.size() < kAllWanted && i < (unexamined + 1) / 2; ++i) {
    if (!examine(dats[i])) return false;
  }
  m_foundUsable = !usable.empty();
  if (usable.size() == kAllWanted) {
    m_usableDats = UsableDats{.oldest = usable[2], .secondNewest = usable[1], .newest = usable[0]};
  }
  return true;
}

DatFate DayRepair::RepairDat(const ZaFileInfo& dat) {
  const HeldDat held = m_tools.Hold(dat, Here(kWorker));
  if (!held) {
    if (held.fate == DatFate::kPostponed) PutOff(dat, held);
    return held.fate;
  }

  const VerifyResult tail = m_tools.verifier.VerifyDescribed(held.path, VerifyMode::kTail);
  if (tail.IsSound()) return DatFate::kUsable;
  if (!tail.WasRead()) return GiveUp(dat, held, tail.failure, "[error]: invalid dat");
  if (m_tools.IsForeign(Here(kWorker), tail, dat)) return DatFate::kLost;

  const RepairResult repaired = m_tools.Repair(held, *m_identity);
  if (repaired.Completed() && repaired.sectionsKept > 0) {
    m_tools.Report(Here(kWorker, kLogOnly), "[ok]: repaired dat", dat);
    return DatFate::kUsable;
  }
  // The only write that finds the volume full is that of a file of its own, which a dat that a
  // backup shares needs first.
  m_lacksRoom |= m_tools.verifier.GetLastSystemError() == Code(SystemError::kDiskFull);
  return GiveUp(dat, held, repaired.failure, "[warning]: lost dat");
}

// A dat that its own bytes condemn is lost, with `lostText` in the log; any other failure only
// puts it off.
DatFate DayRepair::GiveUp(const ZaFileInfo& dat, const HeldDat& held, VerifyFailure failure,
                          const char* lostText) {
  const DatFate fate = m_tools.GiveUp(held, failure);
  if (fate == DatFate::kLost) {
    m_tools.Report(Here(kWorker, kLogOnly), lostText, dat);
  } else {
    PutOff(dat, held);
  }
  return fate;
}

void DayRepair::PutOff(const ZaFileInfo& dat, const HeldDat& held) {
  ++m_putOffDats;
  const bool isLeftOut = !WillBeRebuilt();
  m_leftOut |= isLeftOut;
  if (m_tools.progress.IsCancelled()) return;
  const ReportSite site = Here(kWorker, isLeftOut ? kError : kLogOnly);
  const char* text = isLeftOut ? "[error]: postponed dat" : "[warning]: postponed dat";
  if (held) {
    m_tools.hub.Notify(site, "%s: %s %d<%s>", text, m_tools.VerifierCodes().c_str(), dat.locationID,
                       held.path.c_str());
  } else if (isLeftOut) {
    // Holding it has said why, in the log.
    m_tools.Report(site, text, dat);
  }
}

// The rebuild checks every dat of the day, and tells the host of one that it still cannot take. A
// day that cannot get its new idx file is postponed as a whole, which the host is told.
bool DayRepair::WillBeRebuilt() const {
  return m_identity && (!m_job.files.idxFiles.empty() || m_mayGetIdx);
}

std::optional<std::vector<bool>> DayRepair::RepairIdxFiles() {
  const FileInfoArray& idxFiles = m_job.files.idxFiles;
  const ZaFileInfo& first = idxFiles.front();
  IdxRepairRequest request{.location = first.locationID,
                           .channel = first.chdef,
                           .version = FormOf(first),
                           .date = ZaTimeGetPureDate(first.clock),
                           .usable = m_usableDats,
                           .dats = m_job.files.datFiles,
                           .idxs = idxFiles};
  // A new file holds only stale bytes, and a dat that was put off must be looked at again.
  const bool mayRepairInPlace = request.usable && !m_madeIdx && m_putOffDats == 0;
  if (mayRepairInPlace &&
      CZaIdxRepairer(m_tools, *m_identity, request).Repair(m_job.markedIdxSeqs)) {
    return std::vector<bool>(idxFiles.size(), true);
  }
  request.usable.reset();
  CZaIdxBuilder builder(m_tools, *m_identity, request, [this] { return MakeIdxFile(); });
  std::optional<std::vector<bool>> keepFlags = builder.Build();
  m_leftOut |= builder.LeftOutDats();
  // Those that it made are the day's too, whether it filled them or not.
  m_job.files.idxFiles = builder.IdxFiles();
  return keepFlags;
}

bool DayRepair::FinishIdx(const std::vector<bool>& keepFlags) {
  FileInfoArray kept;
  for (size_t i = 0; i < keepFlags.size(); ++i) {
    if (!m_tools.progress.Proceed()) return false;
    const ZaFileInfo& idx = m_job.files.idxFiles[i];
    if (keepFlags[i]) {
      kept.push_back(idx);
      m_tools.Report(Here(kWorker, kLogOnly), "[ok]: repaired idx", idx);
    } else if (m_leftOut) {
      // It stays, marked, to take in what was left out.
      m_tools.Report(Here(kWorker, kLogOnly), "[warning]: postponed idx", idx);
    } else if (m_tools.recycle.DisposeFile(idx)) {
      m_tools.Report(Here(kWorker, kLogOnly), "[warning]: recycled idx", idx);
    } else {
      m_tools.Report(Here(kWorker), "[error]: recycled idx", idx);
    }
  }
  if (m_tools.progress.IsCancelled()) return false;
  if (m_leftOut) KeepMarks(kept);
  if (!kept.empty()) HandToIndex(std::move(kept));
  return true;
}

// The builder left the last files marked, but may have finished earlier ones before it came to the
// dat that it left out. One that cannot be marked is named to the host, who can have it repaired.
void DayRepair::KeepMarks(const FileInfoArray& idxFiles) const {
  for (const ZaFileInfo& idx : idxFiles) {
    if (const Status marked = KeepIdxMark(m_tools.root, idx); !marked) {
      m_tools.hub.RecordFirstEvent(idx);
      m_tools.hub.Notify(Here(kWorker, kError), "(0x%X) %s", Code(marked.Error()),
                         LocatedPathText(m_tools.root, idx).c_str());
    }
  }
}

void DayRepair::HandToIndex(FileInfoArray idxFiles) {
  const HandOver posted = m_tools.index.PostModifyMsg(ReturnedIdxFiles{std::move(idxFiles)});
  if (posted == HandOver::kAccepted) return;
  m_tools.hub.Notify(Here(kWorker, posted == HandOver::kQueueFull ? kWarning : kReport));
}

}  // namespace fv
