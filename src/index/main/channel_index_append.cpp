// CChannelIndex: how a written section becomes a record in an idx file and an item in memory.

#include <algorithm>

#include "format/dat_checks.h"
#include "foundation/chunked_buffer.h"
#include "foundation/time.h"
#include "index/main/channel_index.h"
#include "index/main/index_environment.h"
#include "index/main/reports.h"
#include "index/main/section_mirror.h"
#include "recording/sinks.h"

namespace fv {
namespace {

using enum ZaNotifyKind;

FILE_TAIL_ITEM TailItemOf(const SectionInfo& section) {
  return {.extended = static_cast<Form>(section.extended),
          .codec = section.codec,
          .flags = section.flags,
          .status = section.status,
          .dat_seq = section.seq,
          .start_clock = section.start_clock,
          .deviceId = section.channel.deviceId,
          .streamId = section.channel.streamId,
          .channelWord = section.channelWord,
          .cameraNameChanged = section.cameraNameChanged,
          .iblock_count = static_cast<int32_t>(section.iblock_count),
          .duration = section.duration,
          .frame_count = static_cast<int32_t>(section.frame_count),
          .record_pos = section.recordPos,
          .iblock_pos = section.iblockPos,
          .iblock_info_pos = section.indexPos,
          .trailer_pos = section.trailerPos};
}

SectionKey KeyOf(const SectionInfo& section) {
  return {section.seq, static_cast<int32_t>(section.indexInDat)};
}

bool HasRoomFor(const ZaIdxFile& file, const SectionInfo& section) {
  return !file.m_takesNoItems &&
         RangeFits(file.m_space_pos, IdxItemSize(section.iblock_count, section.frame_count),
                   kStorageFileSize);
}

// Whether the section may come last among the file's dats.
bool KeepsDatOrder(const ZaIdxFile& file, const SectionInfo& section) {
  return !file.HasItems() || section.seq > file.m_maxDatSeq ||
         (section.seq == file.m_maxDatSeq && section.indexInDat != 0);
}

}  // namespace

Appended CChannelIndex::AddItem(const WrittenSection& section) {
  const FILE_TAIL_ITEM tailItem = TailItemOf(section.info);
  const Appended appended =
      IsIndexable(section, tailItem) ? AppendItem(section, tailItem) : Appended::kLeftOut;
  if (appended != Appended::kAdded) FailChannel(m_env.hub, Here(kChannelIndexFileId), m_channel);
  return appended;
}

bool CChannelIndex::MarkDayForRepair(const SectionInfo& section) {
  const IdxFileGroup group = FileSet().GetGroup(section.locationIndex);
  const auto sameDay = std::ranges::find_if(group.rbegin(), group.rend(), [&](ZaIdxFile* file) {
    return !ZaTimeIsDateChanged(section.start_clock, file->m_info.clock);
  });
  if (sameDay == group.rend()) return false;
  m_files.MarkForRepair(**sameDay);
  return true;
}

// One record that readers refuse would make them refuse the whole day.
bool CChannelIndex::IsIndexable(const WrittenSection& section,
                                const FILE_TAIL_ITEM& tailItem) const {
  const SectionInfo& info = section.info;
  if (section.iblockTable->Size() != IBlockTableSize(info.iblock_count) ||
      section.frameTable->Size() != info.frame_count * sizeof(FrameEntry)) {
    m_env.hub.Notify(Here(kChannelIndexFileId), "%s %u %u %zu %zu", ToString(info.channel).c_str(),
                     info.iblock_count, info.frame_count, section.iblockTable->GetDwordCount(),
                     section.frameTable->GetDwordCount());
    return false;
  }
  const bool isInPlace = info.indexInDat == 0
                             ? info.start_clock == info.datClock
                             : m_lastAppended && IsNextSection(*m_lastAppended, KeyOf(info));
  if (isInPlace && m_env.HasLocation(info.locationIndex) &&
      IsSectionInfoValid(tailItem, tailItem.extended, info.seq, m_channel)) {
    return true;
  }
  m_env.hub.Notify(Here(kChannelIndexFileId, kLogOnly), "%s left out %" PRIu64 ".%u <%d>",
                   ToString(m_channel).c_str(), info.seq, info.indexInDat, info.locationIndex);
  return false;
}

// A new file that fails before its first record is given back: the section may try another. A
// file that fails later keeps the section and its day for the next set-up's repair.
Appended CChannelIndex::AppendItem(const WrittenSection& section, const FILE_TAIL_ITEM& tailItem) {
  const SectionInfo& info = section.info;
  m_env.itemCache.TrimTail(m_channel, info.seq);

  ZaIdxFile* const file = NeedNewIdxFile(info) ? m_files.CreateIdxFile(info)
                                               : FileSet().GetGroup(info.locationIndex).back();
  if (file == nullptr) return Appended::kNeedsIdxFile;

  WrittenRecord record;
  try {
    record = WriteRecord(*file, section, tailItem);
  } catch (const std::bad_alloc&) {
    record.leavesDayOut = true;
  }
  if (record.needsFurtherFile) return AppendItem(section, tailItem);
  if (!record.item) {
    if (!file->HasItems()) {
      static_cast<void>(m_files.GiveBack(*file));
      return Appended::kNeedsIdxFile;
    }
    // The section and the dat's later ones, which follow it out, are sound on disk: a rebuild of
    // the day from its dats shows them.
    if (record.leavesDayOut) m_files.MarkForRepair(*file);
    return Appended::kLeftOut;
  }
  m_lastAppended = record.item->Key();
  AddToResident(*record.item);

  if (m_env.mirror == nullptr || m_env.mirror->MirrorSection(info)) return Appended::kAdded;
  FailChannel(m_env.hub, Here(kChannelIndexFileId, kWarning), m_channel);
  return Appended::kUnmirrored;
}

// A file holds one day of one server id in one form, in the order of time.
bool CChannelIndex::NeedNewIdxFile(const SectionInfo& section) const {
  const IdxFileGroup group = FileSet().GetGroup(section.locationIndex);
  if (group.empty() || group.back()->m_version != static_cast<Form>(section.extended)) return true;
  const ZaIdxFile& file = *group.back();

  const std::optional<_ZATIME> latest = file.m_quarter_array->LatestTime(file.m_info.clock);
  if (latest && section.start_clock < *latest) {
    m_env.hub.Notify(Here(kChannelIndexFileId, kLogOnly), "%s, prev = [%s] curr = [%s]",
                     ToString(m_channel).c_str(), ToString(*latest).c_str(),
                     ToString(section.start_clock).c_str());
    if (section.indexInDat != 0) {
      m_env.hub.Notify(Here(kChannelIndexFileId, kLogOnly), "%s, clock backward exception: %u",
                       ToString(m_channel).c_str(), section.indexInDat);
    }
    return true;
  }
  // Repair may have handed back a file younger than the one with the dat's earlier sections.
  const bool leavesHole = section.indexInDat != 0 && section.seq != file.m_maxDatSeq;
  return leavesHole || ZaTimeIsDateChanged(section.start_clock, file.m_info.clock) ||
         !HasRoomFor(file, section) || section.channel != file.m_info.chdef;
}

// Nothing in memory changes until the record is on disk.
CChannelIndex::WrittenRecord CChannelIndex::WriteRecord(ZaIdxFile& file,
                                                        const WrittenSection& section,
                                                        const FILE_TAIL_ITEM& tailItem) {
  const SectionInfo& info = section.info;
  if (!m_files.Open(file)) {
    m_env.hub.Notify(Here(kChannelIndexFileId));
    return {.leavesDayOut = true};
  }
  const uint32_t position = file.m_space_pos;
  IdxQuarterArray quarters = *file.m_quarter_array;
  if (!KeepsDatOrder(file, info) || !HasRoomFor(file, info) ||
      !quarters.AddItem(info.start_clock, info.seq, position)) {
    m_env.hub.Notify(Here(kChannelIndexFileId), "%s %" PRIu64 " %" PRIu64,
                     ToString(m_channel).c_str(), file.m_info.seq, info.seq);
    return {};
  }

  const IdxItemHead head =
      MakeIdxItemHead(file.m_latest_item_size, KeyOf(info).sectionIdx, info.datClock, tailItem);
  const auto busy = m_files.MarkBusy(file.m_info);
  if (!ZaIdxFile::WriteItem(*file.m_hFile, position, head, *section.iblockTable,
                            *section.frameTable)) {
    // A file that a backup shares gets a copy of its own at its first write, and a full volume has
    // no room for one. The file is sound and unchanged; what it misses goes into a further file.
    if (file.m_hFile->m_sharesBytes && file.m_hFile->m_os_error_code == SystemError::kDiskFull) {
      m_env.hub.Notify(Here(kChannelIndexFileId, kLogOnly), "shared, no room: %s %" PRIu64 " %d",
                       ToString(m_channel).c_str(), file.m_info.seq, file.m_info.locationID);
      file.m_takesNoItems = true;
      file.m_hFile.reset();  // and what it buffered, which is not to reach the disk
      return {.needsFurtherFile = true};
    }
    m_files.ReportIoFailure(file);
    return {.leavesDayOut = true};
  }
  m_env.ioCounter.AddWrite(head.csize);

  if (!file.HasItems()) file.m_minDatSeq = info.seq;
  file.m_maxDatSeq = info.seq;
  *file.m_quarter_array = quarters;
  file.m_latest_item_size = head.csize;
  file.m_space_pos += head.csize;
  file.m_bDirty = true;
  NoteAppended(file, head);
  return {.item = file.MakeItem(head, position)};
}

void CChannelIndex::AddToResident(const IdxItem& item) {
  const DatIdRange before = m_dats.value_or(DatIdRange{item.datId, item.datId});
  m_dats = {std::min(before.first, item.datId), std::max(before.last, item.datId)};

  // These arrays hold whole dats, and this one has just grown.
  m_oldest.RemoveTailFrom(item.datId);
  const auto local = m_perLocation.find(item.locationIdx);
  if (local != m_perLocation.end()) local->second.RemoveTailFrom(item.datId);

  // Without the item the newest array would have a hole; queries then read the file instead.
  if (!Guarded([&] { return AddToNewest(item); })) m_newest.Reset();
}

bool CChannelIndex::AddToNewest(const IdxItem& item) {
  if (item.datId != m_dats->last) return false;
  if (m_newest.IsAtChunkBoundary() && m_newest.SpansInnerKey()) m_newest.RemoveHeadKey();
  if (m_newest.IsFull()) {
    m_newest.RemoveHeadKey();
    if (m_newest.IsEmpty() && item.sectionIdx != 0) {
      m_env.hub.Notify(Here(kChannelIndexFileId), "%s %" PRIu64, ToString(m_channel).c_str(),
                       item.datSeq);
    }
  }
  const bool continues =
      m_newest.IsEmpty() ? item.sectionIdx == 0 : IsNextSection(m_newest.Last().Key(), item.Key());
  if (!continues) return false;
  return m_newest.Append(item) ||
         FailChannel(m_env.hub, Here(kChannelIndexFileId, kWarning), m_channel);
}

}  // namespace fv
