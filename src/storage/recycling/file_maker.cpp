#include "storage/recycling/file_maker.h"

#include <utility>

#include "format/file_info.h"
#include "foundation/resource_pools.h"
#include "foundation/time.h"
#include "platform/file_system.h"
#include "storage/recycling/recycle_reports.h"

namespace fv {
namespace {

// Only what is neither a lack of memory nor our own mistake is held against the location.
ReportSite SiteFor(SystemError error, int location, uint32_t line = __builtin_LINE()) {
  const ReportSite site{kRecycleSource, line};
  if (error == SystemError::kOutOfResources) return site.As(NotifyKind::kWarning);
  if (error == SystemError::kInvalidParameter) return site;
  return site.As(NotifyKind::kError).At(location);
}

}  // namespace

bool FileMaker::CanMake(const ZaFileInfo& target) {
  const LocationSlot& slot = m_state.table[target.locationID];
  const bool timeFits =
      IsTmpFile(target) || (ZaTimeIsValidTime(target.clock) != 0 &&
                            (IsDatFile(target) || ZaTimeIsPureDate(target.clock)));
  if (!timeFits || !m_state.PathOf(target)) {
    m_state.hub.Notify(Here(kRecycleSource), "%s %" PRIu64 " %d<%s> %s",
                       ToString(target.chdef).c_str(), target.seq, slot.index, slot.root.c_str(),
                       ToString(target.clock).c_str());
    return false;
  }
  const ChannelRecord* record = slot.channels.Find(target.chdef);
  return !IsDatFile(target) || record == nullptr || record->Accepts(target);
}

MadeFile FileMaker::MakeFile(const ZaFileInfo& target, const SourceChoice& choice) {
  if (!CanMake(target)) return {};
  const std::string path = *m_state.PathOf(target);
  switch (choice.source) {
    case FileSource::kSpare:
    case FileSource::kReservedSpare:
      return ReuseSpare(target, path, choice.source);
    case FileSource::kOldDat:
      return RecycleDat(target, path, choice.oldDat);
    case FileSource::kNewFile:
      break;
  }
  MadeFile made = CreateNewFile(target, path);
  if (!made.file) m_state.hub.Notify(Here(kRecycleSource));
  return made;
}

MadeFile FileMaker::CreateNewFile(const ZaFileInfo& target, const std::string& path) {
  const auto busy = m_state.MarkBusy(target.locationID);
  Result<ZaFilePtr> file = ZaFileCreateDat(path, m_state.services.pools.ForFiles());
  if (file) return Enter(target, path, std::move(*file));
  m_state.hub.Notify(SiteFor(file.Error(), target.locationID), "0x%x, %d<%s>", Code(file.Error()),
                     target.locationID, path.c_str());
  return {};
}

MadeFile FileMaker::ReuseSpare(const ZaFileInfo& target, const std::string& path,
                               FileSource source) {
  LocationTable& table = m_state.table;
  const ZaFileInfo spare = source == FileSource::kReservedSpare
                               ? table[target.locationID].reservedSpares.TakeTmp(target.chdef)
                               : table.TakeTmp(target.locationID);
  // Repair salvages whatever sections it finds in an unfinished dat, so none may be an old one.
  const OldBytes oldBytes = IsDatFile(target) ? OldBytes::kErase : OldBytes::kKeep;
  MadeFile made = ReuseFile(target, path, spare, oldBytes);
  if (made.lacksRoom) {
    // A spare that needs room before it can be used, such as one that another name shares and
    // that must become a file of its own first, is of no use on a full volume: taken again, it
    // would fail every request in turn. It stays under its own name, out of the list until the
    // next start, and another source is had.
    static_cast<void>(RestoreSpareName(spare, path));
    made.retry = true;
  } else if (!made.file && !made.retry) {
    GiveBackSpare(spare, target, path, source);
  }
  return made;
}

// A request that ends here is tried again later, and must not cost a spare each time: the spare
// goes back where it was taken from, once it has its own name again. A request that goes on with
// another source leaves a spare that was at fault out.
void FileMaker::GiveBackSpare(const ZaFileInfo& spare, const ZaFileInfo& target,
                              const std::string& path, FileSource source) {
  if (!RestoreSpareName(spare, path)) return;
  LocationTable& table = m_state.table;
  if (source == FileSource::kReservedSpare) {
    table[target.locationID].reservedSpares.SetTmp(target.chdef, spare);
  } else {
    table.AddTmp(spare);
  }
}

// A reuse that failed after its rename has left the spare under the target's name `path`. Renames
// it back, and tells whether the spare is under its own name now.
bool FileMaker::RestoreSpareName(const ZaFileInfo& spare, const std::string& path) const {
  const std::optional<std::string> sparePath = m_state.PathOf(spare);
  if (!sparePath) return false;
  const auto busy = m_state.MarkBusy(spare.locationID);
  if (platform::FileSize(*sparePath)) return true;
  return platform::FileSize(path) && platform::Rename(path, *sparePath);
}

bool FileMaker::LacksResourcesToOpen(const ZaFileInfo& file, const std::string& path) const {
  const auto busy = m_state.MarkBusy(file.locationID);
  return ZaFileOpenDat(path, FileMode::kReadWrite, m_state.services.pools.ForFiles()).Error() ==
         SystemError::kOutOfResources;
}

MadeFile FileMaker::RecycleDat(const ZaFileInfo& target, const std::string& path,
                               const ZaFileInfo& dat) {
  // Every I-block asks anew, so a shortage that lasts would empty the index dat by dat.
  if (const std::string from = m_state.PathOf(dat).value_or(""); LacksResourcesToOpen(dat, from)) {
    return FailReuse(SystemError::kOutOfResources, dat.locationID, from, path);
  }
  if (!m_state.table.CanRemoveFile(dat)) {
    m_state.hub.Notify(Here(kRecycleSource), "%s %d<%s>", ToString(target.chdef).c_str(),
                       target.locationID, path.c_str());
    return {};
  }
  // Until the dat has left the tables or is known to stay, no reader may lock it and find it gone.
  const DatSeqList::Claim claim = m_state.lockedDats.ClaimForRecycling(dat);
  DatReuse reuse = ReuseDat(target, path, dat);
  // A dat that is whole under its own name stays in the tables and the index, where queries and
  // the next request find it; only one that is gone, or at fault itself, leaves them.
  if (reuse.keepsDat) return std::move(reuse.made);
  FV_CHECK(m_state.table.RemoveFile(dat));
  // Whatever became of the file, a dat outside the tables cannot be locked or read again.
  if (m_state.PostDatRemoval(dat, RecycleState::Retention::kInclude)) return std::move(reuse.made);
  m_state.CloseFile(target.locationID, std::move(reuse.made.file));
  return {};
}

// The dat's bytes are erased under a spare's name, on the way to the target's: whenever a crash
// comes, a dat's name holds that dat's own recording or nothing, and a spare's anything.
FileMaker::DatReuse FileMaker::ReuseDat(const ZaFileInfo& target, const std::string& path,
                                        const ZaFileInfo& dat) {
  const int location = target.locationID;
  const std::string from = m_state.PathOf(dat).value_or("");
  if (!m_state.lockedDats.IsClaimed(dat)) return HoldBack(dat, location, from, path);
  const ZaFileInfo spare = m_state.NewSpare(location, dat.chdef);
  const std::string sparePath = m_state.PathOf(spare).value_or("");
  {
    const auto busy = m_state.MarkBusy(location);
    if (const Status staged = platform::Rename(from, sparePath); !staged) {
      const SystemError error = staged.Error();
      if (error == SystemError::kSharingViolation) return HoldBack(dat, location, from, path);
      // A file that may not be renamed stays so, whole and in the index, and another is chosen.
      if (error == SystemError::kAccessDenied && IsPassedOver(dat)) return StillPassedOver(dat);
      MadeFile failed = FailReuse(error, location, from, path);
      if (error == SystemError::kAccessDenied) return PassOver(dat);
      return Untouched(std::move(failed), error);
    }
    if (const Status erased = ZaFileErase(sparePath); !erased) {
      // A dat that another name shares must become a file of its own before it is erased, and a
      // full volume has no room for one. A volume that is merely full leaves the dat next in turn.
      const bool full = erased.Error() == SystemError::kDiskFull && IsShared(sparePath);
      if (platform::Rename(sparePath, from)) {
        if (erased.Error() == SystemError::kSharingViolation) {
          return HoldBack(dat, location, from, path);
        }
        if (full && IsPassedOver(dat)) return StillPassedOver(dat);
        MadeFile failed = FailReuse(erased.Error(), location, from, path);
        if (full) return PassOver(dat);
        return Untouched(std::move(failed), erased.Error());
      }
      // Its recording is lost to the index either way; the report said so.
      m_state.table.AddTmp(spare);
      return {FailReuse(erased.Error(), location, from, path)};
    }
  }
  MadeFile made = ReuseFile(target, path, spare, OldBytes::kKeep);
  if (!made.file && !made.retry) GiveBackSpare(spare, target, path, FileSource::kSpare);
  return {std::move(made)};
}

// A dat that a reader holds stays whole, in the tables and in the index, where the reader finds
// it: the request goes on with the next dat that the rules let go, and a later one may take it.
FileMaker::DatReuse FileMaker::HoldBack(const ZaFileInfo& dat, int location,
                                        const std::string& from, const std::string& to) {
  m_state.refusedDats.insert(dat.seq);
  return {FailReuse(SystemError::kSharingViolation, location, from, to), /*keepsDat=*/true};
}

bool FileMaker::IsShared(const std::string& path) {
  const Result<platform::File> file = platform::File::Open(path);
  return file && file->LinkCount() > 1;
}

// A dat that cannot be recycled in this run stays whole and in the index, and is not chosen again
// while another can be had, until the next start: chosen again, it would fail every request in
// turn. The request goes on with another source.
FileMaker::DatReuse FileMaker::PassOver(const ZaFileInfo& dat) {
  m_state.table.KeepForThisRun(dat);
  return {{.retry = true}, /*keepsDat=*/true};
}

bool FileMaker::IsPassedOver(const ZaFileInfo& dat) const {
  return m_state.table.IsKeptForThisRun(dat);
}

// Chosen again when no other is left, it was reported once already: the host hears no more of it
// than that its channel finds no dat.
FileMaker::DatReuse FileMaker::StillPassedOver(const ZaFileInfo& dat) const {
  m_state.hub.Notify(Here(kRecycleSource, NotifyKind::kLogOnly, LogLevel::kDetail),
                     "still passed over %d<%s>", dat.locationID,
                     m_state.PathOf(dat).value_or("").c_str());
  return {{}, /*keepsDat=*/true};
}

// The dat is kept for a passing fault. One that is missing, in use or of the wrong size is not,
// or the request would choose it again and again.
FileMaker::DatReuse FileMaker::Untouched(MadeFile failed, SystemError error) {
  const bool keeps = !failed.retry && error != SystemError::kNone;
  return {std::move(failed), keeps};
}

MadeFile FileMaker::ReuseFile(const ZaFileInfo& target, const std::string& path,
                              const ZaFileInfo& source, OldBytes oldBytes) {
  const int location = target.locationID;
  const std::string sourcePath = m_state.PathOf(source).value_or("");
  if (m_state.lockedDats.Contains(source)) {
    return FailReuse(SystemError::kSharingViolation, location, sourcePath, path);
  }
  const FileMode mode = IsIdxFile(target) ? FileMode::kReadWrite : FileMode::kWriteOnly;
  const auto busy = m_state.MarkBusy(location);
  Result<ZaFilePtr> file =
      ZaFileReuseDat(sourcePath, path, mode, oldBytes, m_state.services.pools.ForFiles());
  if (file) return Enter(target, path, std::move(*file));
  MadeFile failed = FailReuse(file.Error(), location, sourcePath, path);
  failed.lacksRoom = file.Error() == SystemError::kDiskFull;
  return failed;
}

MadeFile FileMaker::FailReuse(SystemError error, int location, const std::string& from,
                              const std::string& to) const {
  CZaNotify& hub = m_state.hub;
  const std::string rename =
      Format("%d<%s> -> %d<%s>", location, from.c_str(), location, to.c_str());
  switch (error) {
    case SystemError::kSharingViolation:
      hub.Notify(Here(kRecycleSource, NotifyKind::kLogOnly, LogLevel::kDetail),
                 "sharing violation %s", rename.c_str());
      return {.retry = true};
    case SystemError::kFileNotFound:
      hub.Notify(Here(kRecycleSource, NotifyKind::kLogOnly, LogLevel::kDetail),
                 "file not found %d<%s>", location, from.c_str());
      return {.retry = true};
    case SystemError::kOutOfResources:
      hub.Notify(SiteFor(error, location), "memory is exhausted 0x%x %s", Code(error),
                 rename.c_str());
      return {.shortage = true};
    case SystemError::kInvalidParameter:
      hub.Notify(SiteFor(error, location), "0x%x", Code(error));
      return {};
    default:
      hub.Notify(SiteFor(error, location), "error unexpected 0x%x %s", Code(error), rename.c_str());
      return {};
  }
}

MadeFile FileMaker::Enter(const ZaFileInfo& target, const std::string& path, ZaFilePtr file) {
  if (!IsDatFile(target) || m_state.table.AddFile(target, *file)) return {std::move(file)};
  m_state.hub.Notify(Here(kRecycleSource), "%s %" PRIu64 " %d<%s>", ToString(target.chdef).c_str(),
                     target.seq, target.locationID, path.c_str());
  file.reset();
  static_cast<void>(platform::Delete(path));
  return {};
}

std::optional<IssuedFile> FileMaker::OpenSpareFile(int location, const ChannelKey& channel) {
  const ZaFileInfo spare = m_state.table.TakeTmp(location);
  const auto busy = m_state.MarkBusy(location);
  Result<ZaFilePtr> file = ZaFileOpenDat(m_state.PathOf(spare).value_or(""), FileMode::kReadWrite,
                                         m_state.services.pools.ForFiles());
  if (file) return IssuedFile{spare, std::move(*file)};
  if (file.Error() == SystemError::kOutOfResources) m_state.table.AddTmp(spare);
  m_state.hub.Notify(SiteFor(file.Error(), location), "0x%x %s %d %" PRIu64, Code(file.Error()),
                     ToString(channel).c_str(), location, spare.seq);
  return std::nullopt;
}

}  // namespace fv
