/*
 * Holds the steps that repair takes on a single dat: building its path, locking it, having the
 * verifier repair it, and settling its fate when nothing could be found in it. Hold comes first,
 * since its HeldDat carries the path and the lock that Repair and GiveUp rely on. Both ask for
 * cancellation before they touch the file.
 */
#include "tools/repair/repair_tools.h"

#include "foundation/notify.h"
#include "platform/file_system.h"
#include "storage/listing/file_text.h"
#include "storage/recycling/recycle_ctrl.h"
#include "tools/repair/repair_progress.h"
#include "verify/file_verifier.h"

namespace fv {
namespace {

// Recycling goes on during repair, and takes dats from under it.
DatFate FateOfUnreachable(const std::string& path) {
  // Only a missing file counts as lost. One that is still there, or whose size cannot be read for
  // another reason, may be dealt with in a later run.
  const bool isGone = platform::FileSize(path).Error() == SystemError::kFileNotFound;
  return isGone ? DatFate::kLost : DatFate::kPostponed;
}

std::string CodesText(int32_t errorCode, uint32_t systemError) {
  return Format("(%d) (0x%X)", errorCode, systemError);
}

}  // namespace

std::optional<std::string> RepairTools::PathOf(const ZaFileInfo& file,
                                               const ReportSite& site) const {
  std::optional<std::string> path = ZaBuildFilePath(root, file);
  if (!path) hub.Notify(site, "%s", NamelessFileText(file).c_str());
  return path;
}

void RepairTools::Report(const ReportSite& site, const char* text, const ZaFileInfo& file) const {
  hub.Notify(site, "%s: %s", text, LocatedPathText(root, file).c_str());
}

HeldDat RepairTools::Hold(const ZaFileInfo& dat, const ReportSite& site) const {
  const std::optional<std::string> path = PathOf(dat, site);
  if (!path) return {};
  // The dat is taken for usable until the lock proves otherwise. The lock travels in the result,
  // so the caller must keep that for as long as it works on the file.
  HeldDat held{DatFate::kUsable, *path, recycle.LockDatFile(dat, DatLockMode::kExclusive)};
  if (!held.lock) {
    Report(site.As(NotifyKind::kLogOnly), "[warning]: mislock dat", dat);
    held.fate = FateOfUnreachable(*path);
  }
  return held;
}

RepairResult RepairTools::Repair(const HeldDat& dat, const FileIdentity& identity) const {
  // A cancelled repair's locks may be void already.
  if (!progress.Proceed()) return {.failure = VerifyFailure::kPassing};
  return verifier.Repair(dat.path, ChecksumMethod::kMd5, identity);
}

bool RepairTools::IsForeign(const ReportSite& site, const VerifyResult& result,
                            const ZaFileInfo& dat) const {
  if (!result.otherOwner) return false;
  hub.Notify(site.As(NotifyKind::kError), "[error]: foreign dat: %s %" PRIu64,
             LocatedPathText(root, dat).c_str(), *result.otherOwner);
  return true;
}

DatFate RepairTools::GiveUp(const HeldDat& dat, VerifyFailure failure) const {
  // Asked before the failure is looked at: after Cancel even a faulty dat must stay.
  if (progress.IsCancelled()) return DatFate::kPostponed;
  // Two cases go on to the deletion: kFaultyFile, and kNone, where no step failed and yet no
  // section was found. With kPassing the dat stays, and is lost only if it has vanished meanwhile.
  if (failure != VerifyFailure::kNone && failure != VerifyFailure::kFaultyFile) {
    return FateOfUnreachable(dat.path);
  }
  // One that cannot be deleted stays out of the index, and is recycled in its turn.
  static_cast<void>(platform::Delete(dat.path));
  return DatFate::kLost;
}

std::string RepairTools::VerifierCodes() const {
  // Must be read before the verifier is used again, as it tells of the last call only.
  return CodesText(verifier.GetLastIoError(), verifier.GetLastSystemError());
}

std::string CodesOf(const _ZaFile& file) {
  return CodesText(static_cast<int32_t>(file.m_error_code), Code(file.m_os_error_code));
}

std::string NamelessFileText(const ZaFileInfo& file) {
  return Format("%s %" PRIu64 " %d", ToString(file.chdef).c_str(), file.seq, file.locationID);
}

}  // namespace fv
