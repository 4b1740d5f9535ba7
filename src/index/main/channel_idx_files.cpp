#include "index/main/channel_idx_files.h"

#include <algorithm>

#include "format/file_info.h"
#include "foundation/resource_pools.h"
#include "foundation/time.h"
#include "host/host_server_registry.h"
#include "host/server_id_map.h"
#include "index/main/idx_file_pool.h"
#include "index/main/index_environment.h"
#include "index/main/reports.h"
#include "index/query/idx_item_array.h"
#include "recording/section_info.h"
#include "storage/listing/file_text.h"
#include "storage/recycling/recycle_ctrl.h"

namespace fv {
namespace {

using enum ZaNotifyKind;

// Recording and recycling keep coming back to the newest and the oldest day.
constexpr uint32_t kInnerDayIdleMs = 1 * kMsPerMinute;
constexpr uint32_t kOuterDayIdleMs = 6 * kMsPerMinute;

// A browse through every channel's history must leave descriptors for the dats being recorded.
constexpr size_t kMaxOpenFiles = 4;

}  // namespace

Admission ChannelIdxFiles::AddIdxFileFromDisk(const ZaFileInfo& info) {
  return AddClosedIdxFile(info, Origin::kFoundOnDisk);
}

Admission ChannelIdxFiles::AddRepairedIdxFile(const ZaFileInfo& info) {
  return AddClosedIdxFile(info, Origin::kRepaired);
}

Admission ChannelIdxFiles::AddClosedIdxFile(const ZaFileInfo& info, Origin origin) {
  FV_CHECK(m_env.HasLocation(info.locationID));
  Result<ZaFilePtr> handle = OpenHandle(info, nullptr);
  if (!handle) {
    m_env.hub.Notify(Here(kChannelIndexFileId));
    return handle.Error() == SystemError::kOutOfResources ? Admission::kOutOfResources
                                                          : Admission::kBrokenFile;
  }
  const Admission admission = AddIdxFile(info, std::move(*handle), origin);
  if (admission != Admission::kAdded) FailFile(m_env.hub, Here(kChannelIndexFileId), info);
  return admission;
}

Admission ChannelIdxFiles::AddIdxFile(const ZaFileInfo& info, ZaFilePtr handle, Origin origin) {
  PoolPtr<ZaIdxFile> file = m_env.idxFiles.Get();
  auto quarters = m_env.quarterArrays.Get<IdxQuarterArray>();
  if (!file || !quarters) {
    FailChannel(m_env.hub, Here(kChannelIndexFileId, kWarning), m_channel);
    return Admission::kOutOfResources;
  }

  const auto busy = MarkBusy(info);
  IdxFileHeader header;
  if (!ZaIdxFile::ReadHeader(*handle, FormOf(info), header, *quarters)) {
    FailFileIo(m_env.hub, Here(kChannelIndexFileId), info, *handle);
    ReportBrokenFile(info);
    return Admission::kBrokenFile;
  }
  m_env.ioCounter.AddRead(IdxItemsPos(FormOf(info)));
  file->Attach(info, header, std::move(quarters));

  // Any host may have written the file: disks move between recorders.
  const bool isNew = origin == Origin::kJustCreated;
  file->m_repairDue = origin == Origin::kRepaired && header.dirty == 1;
  if (!ZaTimeIsValidTime(info.clock) ||
      !ValidateIdxHeader(header, info, isNew || file->m_repairDue ? 1 : 0, header.hostServerId) ||
      !file->Verify(m_env.hub) || file->HasItems() == isNew) {
    FailFile(m_env.hub, Here(kChannelIndexFileId), info);
    ReportBrokenFile(info);
    return Admission::kBrokenFile;
  }

  if (isNew) {
    MakeRoomForOpenFile();
    file->m_hFile = std::move(handle);
  }
  handle.reset();
  if (m_set.Insert(std::move(file), m_env.hub) != nullptr) {
    std::erase_if(m_env.unadmittedIdxFiles, [&](const ZaFileInfo& made) {
      return made.locationID == info.locationID && made.seq == info.seq;
    });
    return Admission::kAdded;
  }
  FailFile(m_env.hub, Here(kChannelIndexFileId, kWarning), info);
  return Admission::kBrokenFile;
}

ZaIdxFile* ChannelIdxFiles::CreateIdxFile(const SectionInfo& section) {
  const IdxFileGroup group = m_set.GetGroup(section.locationIndex);
  std::optional<IssuedFile> issued;
  // A file that takes no items cannot be written either; the next set-up reads it as it is on disk.
  if (group.empty() || group.back()->m_takesNoItems || FlushIdxFile(*group.back())) {
    const _ZATIME day = ZaTimeGetPureDate(section.start_clock);
    issued = ReopenUnadmitted(section.locationIndex, day);
    if (!issued && !HasUnadmitted(section.locationIndex, day)) {
      issued = m_env.recycle.RequestIdxFile(day, section.channel, section.locationIndex,
                                            section.extended != 0, IdxSource::kAny, section.seq);
    }
  }
  if (!issued) {
    FailChannel(m_env.hub, Here(kChannelIndexFileId), m_channel);
    return nullptr;
  }

  // A file that fails from here on stays on disk, so that the next set-up rebuilds its day.
  const ZaFileInfo info = issued->info;
  IdxFileHeader header;
  header.Init(FormOf(info), info.seq, info.clock, info.chdef, IdentityOf(info));
  header.dirty = 1;
  if (!WriteHeader(info, *issued->file, header, IdxQuarterArray()) ||
      AddIdxFile(info, std::move(issued->file), Origin::kJustCreated) != Admission::kAdded) {
    if (!HasUnadmitted(info.locationID, info.clock)) m_env.unadmittedIdxFiles.push_back(info);
    FailChannel(m_env.hub, Here(kChannelIndexFileId), m_channel);
    return nullptr;
  }
  return m_set.Find(info.seq);
}

std::vector<ZaFileInfo>::iterator ChannelIdxFiles::FindUnadmitted(int32_t location,
                                                                  const _ZATIME& day) const {
  return std::ranges::find_if(m_env.unadmittedIdxFiles, [&](const ZaFileInfo& made) {
    return made.chdef == m_channel && made.locationID == location && made.clock == day;
  });
}

bool ChannelIdxFiles::HasUnadmitted(int32_t location, const _ZATIME& day) const {
  return FindUnadmitted(location, day) != m_env.unadmittedIdxFiles.end();
}

// The day's file that this run made and could not take in is tried again, and another is made only
// once it has gone from the disk.
std::optional<IssuedFile> ChannelIdxFiles::ReopenUnadmitted(int32_t location, const _ZATIME& day) {
  const auto made = FindUnadmitted(location, day);
  if (made == m_env.unadmittedIdxFiles.end()) return std::nullopt;
  Result<ZaFilePtr> handle = OpenHandle(*made, nullptr);
  if (handle) return IssuedFile{*made, std::move(*handle)};
  if (handle.Error() == SystemError::kFileNotFound) m_env.unadmittedIdxFiles.erase(made);
  return std::nullopt;
}

bool ChannelIdxFiles::Open(ZaIdxFile& file, ZaFileInfo* brokenFile) {
  file.m_tick_latest_access = platform::TickMs();
  if (file.m_hFile) return true;
  MakeRoomForOpenFile();
  Result<ZaFilePtr> handle = OpenHandle(file.m_info, brokenFile);
  if (handle) file.m_hFile = std::move(*handle);
  return file.m_hFile != nullptr;
}

void ChannelIdxFiles::MakeRoomForOpenFile() {
  const uint32_t nowTick = platform::TickMs();
  const auto idleMs = [&](const ZaIdxFile* file) { return nowTick - file->m_tick_latest_access; };
  ZaIdxFile* idlest = nullptr;
  size_t openCount = 0;
  for (ZaIdxFile* file : m_set.Primary()) {
    if (!file->m_hFile) continue;
    ++openCount;
    if (idlest == nullptr || idleMs(file) > idleMs(idlest)) idlest = file;
  }
  if (openCount >= kMaxOpenFiles) CloseIdxFile(*idlest);
}

Result<ZaFilePtr> ChannelIdxFiles::OpenHandle(const ZaFileInfo& info, ZaFileInfo* brokenFile) {
  const auto busy = MarkBusy(info);
  Result<ZaFilePtr> handle =
      ZaIdxFile::Open(m_env.roots[info.locationID], info, m_env.pools.ForFiles());
  if (!handle) ReportOpenFailure(info, handle.Error(), brokenFile);
  return handle;
}

void ChannelIdxFiles::FlushAll() {
  for (ZaIdxFile* file : m_set.Primary()) {
    if (FlushIdxFile(*file)) continue;
    m_env.hub.Notify(Here(kChannelIndexFileId), "%s %" PRIu64 " %d", ToString(m_channel).c_str(),
                     file->m_info.seq, file->m_info.locationID);
  }
}

bool ChannelIdxFiles::FlushIdxFile(ZaIdxFile& file) {
  if (!file.m_bDirty) return true;
  if (!file.m_hFile && !Open(file)) {
    m_env.hub.Notify(Here(kChannelIndexFileId));
    return false;
  }
  const IdxFileHeader header = file.CleanHeader(IdentityOf(file.m_info));
  if (!WriteHeader(file.m_info, *file.m_hFile, header, *file.m_quarter_array)) {
    file.m_hFile.reset();
    return false;
  }
  file.m_bDirty = false;
  return true;
}

bool ChannelIdxFiles::WriteHeader(const ZaFileInfo& info, _ZaFile& handle,
                                  const IdxFileHeader& header, const IdxQuarterArray& quarters) {
  const auto busy = MarkBusy(info);
  if (!ZaIdxFile::WriteHeader(handle, header, quarters)) {
    FailFileIo(m_env.hub, Here(kChannelIndexFileId), info, handle);
    // Not marked: the header on disk is dirty until a write of it succeeds, which a flush retries.
    return TellBrokenFile(info, nullptr);
  }
  m_env.ioCounter.AddWrite(IdxItemsPos(header.version));
  return true;
}

void ChannelIdxFiles::ReleaseIdle(uint32_t nowTick) {
  const IdxFileGroup files = m_set.Primary();
  for (ZaIdxFile* file : files) {
    const _ZATIME& day = file->m_info.clock;
    const bool isInnerDay = day != files.front()->m_info.clock && day != files.back()->m_info.clock;
    const uint32_t idleMs = nowTick - file->m_tick_latest_access;
    if (isInnerDay ? idleMs >= kInnerDayIdleMs : idleMs >= kOuterDayIdleMs && !file->m_bDirty) {
      CloseIdxFile(*file);
    }
  }
}

void ChannelIdxFiles::CloseAll() {
  FlushAll();
  for (ZaIdxFile* file : m_set.Primary()) CloseIdxFile(*file);
}

// Nothing is buffered here: every write is flushed at once, and a failed one drops the handle.
void ChannelIdxFiles::CloseIdxFile(ZaIdxFile& file) {
  if (!file.m_hFile) return;
  const ZaFileInfo& info = file.m_info;
  const auto busy = MarkBusy(info);
  const FileOutcome closed = ZaFileClose(std::move(file.m_hFile));
  if (closed) return;
  m_env.hub.Notify(Here(kChannelIndexFileId), "%s %" PRIu64 " %d %u 0x%X",
                   ToString(info.chdef).c_str(), info.seq, info.locationID, closed.errorCode,
                   Code(closed.osError));
}

bool ChannelIdxFiles::GiveBack(ZaIdxFile& file) {
  const ZaFileInfo info = file.m_info;
  CloseIdxFile(file);
  m_set.Remove(info.seq);
  const auto busy = MarkBusy(info);
  return m_env.recycle.DisposeFile(info) ||
         FailChannel(m_env.hub, Here(kChannelIndexFileId), m_channel);
}

void ChannelIdxFiles::ReportOpenFailure(const ZaFileInfo& info, SystemError error,
                                        ZaFileInfo* brokenFile) {
  if (error == SystemError::kInvalidParameter) {
    FailFile(m_env.hub, Here(kChannelIndexFileId), info);
  } else if (error == SystemError::kOutOfResources) {
    FailFile(m_env.hub, Here(kChannelIndexFileId, kWarning), info);
  } else {
    ReportBrokenFile(info, brokenFile);
  }
}

bool ChannelIdxFiles::ReportBrokenFile(const ZaFileInfo& info, ZaFileInfo* brokenFile) {
  KeepBrokenOnDisk(info);
  return TellBrokenFile(info, brokenFile);
}

bool ChannelIdxFiles::TellBrokenFile(const ZaFileInfo& info, ZaFileInfo* brokenFile) {
  m_env.hub.RecordFirstEvent(info);
  if (brokenFile != nullptr) *brokenFile = info;
  return FailFile(m_env.hub, Here(kChannelIndexFileId), info);
}

// The host may not pass the number on, and cannot pass every number (0 means none). Only the dirty
// word is written, since repair reads the rest as it is; later headers keep the mark.
void ChannelIdxFiles::KeepBrokenOnDisk(const ZaFileInfo& info) {
  ZaIdxFile* const file = m_set.Find(info.seq);
  if (file == nullptr || file->m_repairDue) return;
  file->m_repairDue = true;
  if (!Open(*file)) return;  // which reports it
  const auto busy = MarkBusy(info);
  if (MarkDirty(*file->m_hFile)) return;
  FailFileIo(m_env.hub, Here(kChannelIndexFileId), info, *file->m_hFile);
  file->m_hFile.reset();
}

bool ChannelIdxFiles::ReportIoFailure(ZaIdxFile& file, ZaFileInfo* brokenFile) {
  const ZaFilePtr handle = std::move(file.m_hFile);
  FailFileIo(m_env.hub, Here(kChannelIndexFileId), file.m_info, *handle);
  return ReportBrokenFile(file.m_info, brokenFile);
}

void ChannelIdxFiles::MarkForRepair(ZaIdxFile& file) {
  if (file.m_repairDue) return;
  file.m_repairDue = true;
  file.m_bDirty = true;
  // A failed write is reported, and the file stays dirty for the next flush.
  static_cast<void>(FlushIdxFile(file));
  ReportBrokenFile(file.m_info);
}

// A dat that recycling has let go of stays: the index learns of that a little later, and forgets
// it then. The storage is asked only of dats that are not known to be lost, and all of the file's
// lost dats leave in one pass, so that a day with a lost dat costs each later load little.
void ChannelIdxFiles::LeaveOutLostDats(ZaIdxFile& file, CIdxItemArray& items) {
  std::vector<uint64_t> dats;
  std::vector<std::optional<uint64_t>> starts;  // a dat starts with its first section
  bool listsKnownLoss = false;
  for (int32_t i = 0; i < items.Count(); ++i) {
    const IdxItem& item = items.ItemAt(i);
    const uint64_t seq = item.datSeq;
    if (i > 0 && items.ItemAt(i - 1).datSeq == seq) continue;
    if (std::ranges::binary_search(file.m_lostDats, seq)) {
      listsKnownLoss = true;
    } else {
      dats.push_back(seq);
      starts.push_back(item.sectionIdx == 0 ? std::optional(item.startClock) : std::nullopt);
    }
  }
  const std::vector<ListedDat> listed =
      dats.empty() ? std::vector<ListedDat>()
                   : m_env.recycle.CheckListedDats(file.m_info.chdef, file.m_info.locationID, dats);
  bool lostMore = false;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (!IsLost(file.m_info, dats[i], listed[i], starts[i])) continue;
    lostMore = true;
    file.m_lostDats.insert(std::ranges::upper_bound(file.m_lostDats, dats[i]), dats[i]);
  }
  if (listsKnownLoss || lostMore) items.RemoveKeys(file.m_lostDats);
  if (lostMore) MarkForRepair(file);
}

bool ChannelIdxFiles::HasLost(const ZaIdxFile& file, uint64_t seq) {
  const std::vector<ListedDat> listed =
      m_env.recycle.CheckListedDats(file.m_info.chdef, file.m_info.locationID, std::span(&seq, 1));
  return !listed.empty() && IsLost(file.m_info, seq, listed.front());
}

// A number is given only once, so a dat that another channel's name holds was recorded here and
// renamed since: it is foreign there, and named by the server that recorded it.
bool ChannelIdxFiles::IsLost(const ZaFileInfo& idx, uint64_t seq, const ListedDat& listed,
                             std::optional<uint64_t> startMs) {
  const bool isRenamed = listed.standing == ListedDat::Standing::kHeld && listed.heldAs &&
                         startMs &&
                         static_cast<uint64_t>(ZaTimeToUNIXEpoch(listed.heldAs->clock)) != *startMs;
  if (listed.standing != ListedDat::Standing::kMissing && !isRenamed) return false;
  if (!m_reportedLostDats.insert(seq).second) return true;
  const std::string& root = m_env.roots[idx.locationID];
  if (listed.heldAs) {
    m_env.hub.Notify(Here(kChannelIndexFileId, kError), "[error]: foreign dat: %s %" PRIu64,
                     LocatedPathText(root, *listed.heldAs).c_str(),
                     m_env.aliases.Master(idx.chdef).serverId);
  } else {
    m_env.hub.Notify(Here(kChannelIndexFileId, kError), "[error]: lost dat: %s %" PRIu64 " %s",
                     ToString(idx.chdef).c_str(), seq, LocatedPathText(root, idx).c_str());
  }
  return true;
}

BusyMarkers::Scope ChannelIdxFiles::MarkBusy(const ZaFileInfo& info) const {
  return m_env.hub.MarkBusy(BusySlot::kIdxFile, info.locationID);
}

FileIdentity ChannelIdxFiles::IdentityOf(const ZaFileInfo& info) const {
  const uint64_t serverId = info.chdef.serverId;
  const HostServerRecord host = m_env.registry.Local().value_or(HostServerRecord());
  const HostServerRecord target = m_env.registry.Resolve(serverId, m_env.aliases).value_or(host);
  return {.hostServerId = host.serverId,
          .targetServerId = serverId,
          .host = host.blocks,
          .target = target.blocks};
}

}  // namespace fv
