/*
 * Reads, writes and checks an idx file: a header whose size depends on the version, the quarter
 * array right behind it, then records made of a head, an iblock table and a frame table. The
 * static methods move these pieces to and from disk, while Attach sets the state that the other
 * methods work on. LoadItems finds the slots for a dat range and has ItemLoader step from record
 * to record; FindNextItem takes a single step. Both pass a head through CheckHead before MakeItem
 * turns it into an IdxItem.
 */
#include "index/main/idx_file.h"

#include "format/dat_checks.h"
#include "format/file_name.h"
#include "foundation/chunked_buffer.h"
#include "foundation/copy.h"
#include "index/main/quarter_offset.h"
#include "index/main/reports.h"
#include "index/query/idx_item_array.h"

namespace fv {
namespace {

using enum ZaNotifyKind;
using Outcome = ItemLoad::Outcome;

constexpr uint32_t kRecordAlignment = 16;
constexpr uint32_t kItemLineFileId = 39;

SectionKey KeyOf(const IdxItemHead& head) { return {head.section.dat_seq, head.sectionIndex}; }

// One walk over a run of a file's slots.
class ItemLoader {
 public:
  ItemLoader(const ZaIdxFile& file, DatIdRange range, Direction direction, CIdxItemArray& items,
             CZaNotify& hub)
      : m_file(file), m_range(range), m_direction(direction), m_items(items), m_hub(hub) {}

  ItemLoad Load(SlotRange slots) {
    m_slots = slots;
    int slot = slots.first;
    while (slot <= slots.last && LoadSlot(slot)) ++slot;
    return m_load;
  }

 private:
  // These three are false when the walk is over.
  bool LoadSlot(int slotIndex) {
    // A slot's records lie back to back from its position, so a head must be checked before its
    // csize can lead to the next: one wrong size would put the later reads of the slot in the
    // wrong place. An empty slot runs no step, and the walk goes on.
    const IdxQuarterSlot& slot = m_file.m_quarter_array->slots[slotIndex];
    uint32_t position = slot.position;
    for (int32_t number = 0; number < slot.count; ++number) {
      IdxItemHead head;
      if (!ReadHead(slotIndex, number, position, head)) return false;
      // Records are in ascending dat order, so nothing further on can match. This is a normal end,
      // and the outcome stays as it was.
      if (head.section.dat_seq > m_range.last) return false;
      if (m_range.Contains(head.section.dat_seq) && !Take(m_file.MakeItem(head, position))) {
        return false;
      }
      position += head.csize;
    }
    return true;
  }

  bool ReadHead(int slotIndex, int32_t number, uint32_t position, IdxItemHead& head) {
    const ZaFileInfo& info = m_file.m_info;
    if (!ZaFileRead(*m_file.m_hFile, position, AsMutableBytes(head))) {
      m_load.outcome = Outcome::kBrokenFile;
      return FailFileIo(m_hub, Here(kIdxFileFileId), info, *m_file.m_hFile);
    }
    m_load.bytesRead += sizeof(head);

    uint32_t reason = 0;
    if (m_file.CheckHead(head, position, reason) && FitsPlace(head, slotIndex, number)) {
      m_previous = KeyOf(head);
      return true;
    }
    m_hub.Notify(Here(kIdxFileFileId), "%s %" PRIu64 " %" PRIu64 " %u %u",
                 ToString(info.chdef).c_str(), info.seq, head.section.dat_seq, position, reason);
    m_hub.Notify(Here(kIdxFileFileId), "(%" PRIu64 " %" PRIu64 ") (%d %d %d) (%d %d)",
                 m_range.first, m_range.last, m_slots.first, m_slots.last, slotIndex, number,
                 m_file.m_quarter_array->slots[slotIndex].count);
    m_load.outcome = Outcome::kBrokenFile;
    return false;
  }

  bool Take(const IdxItem& item) {
    // A dat is never left half loaded for lack of room. Say the array holds dats 7, 8 and part of
    // 9 when another section of 9 finds it full. Forward, the sections of 9 are removed, boundary
    // becomes 9 and the walk ends, so loading can resume there. Backward, the newest items are the
    // wanted ones: dat 7 is dropped from the front, boundary becomes 7 and the walk goes on, so
    // after several drops boundary names the last dat dropped.
    if (m_items.IsFull() || (m_items.IsAtChunkBoundary() && m_items.SpansInnerKey())) {
      if (m_direction == Direction::kForward) {
        m_items.RemoveTailFrom(item.datId);
        m_load.boundary = item.datId;
        return false;
      }
      m_load.boundary = m_items.First().datId;
      m_items.RemoveHeadKey();
    }
    if (m_items.Append(item)) return true;
    m_hub.Notify(Here(kIdxFileFileId, kWarning));
    m_hub.Notify(Here(kItemLineFileId, kLogOnly), "%d(%" PRIu64 ".%d @ %d)", -1, item.datId,
                 item.sectionIdx, item.locationIdx);
    m_load.outcome = Outcome::kOutOfMemory;
    return false;
  }

  // The slot's dat range must be exact, so that a dat which the slots name is always found.
  bool FitsPlace(const IdxItemHead& head, int slotIndex, int32_t number) const {
    const IdxQuarterSlot& slot = m_file.m_quarter_array->slots[slotIndex];
    const uint64_t datSeq = head.section.dat_seq;
    // With a slot of 5 records for dats 40 to 42, record 0 must belong to dat 40 and record 4 to
    // dat 42. The start must fall into this slot's quarter hour, and a dat's section 0 must start
    // at the dat's own clock. The first head of a walk has no predecessor to be compared with.
    return DatIdRange{slot.minDatSeq, slot.maxDatSeq}.Contains(datSeq) &&
           (number != 0 || datSeq == slot.minDatSeq) &&
           (number != slot.count - 1 || datSeq == slot.maxDatSeq) &&
           QuarterOf(head.section.start_clock).slot == slotIndex &&
           (head.sectionIndex != 0 || head.section.start_clock == head.dat_clock) &&
           (!m_previous || IsNextSection(*m_previous, KeyOf(head)));
  }

  const ZaIdxFile& m_file;
  const DatIdRange m_range;
  const Direction m_direction;
  CIdxItemArray& m_items;
  CZaNotify& m_hub;
  SlotRange m_slots;
  std::optional<SectionKey> m_previous;
  ItemLoad m_load;
};

}  // namespace

Result<ZaFilePtr> ZaIdxFile::Open(std::string_view root, const ZaFileInfo& info, FilePools pools) {
  const std::optional<std::string> path = ZaBuildFilePath(root, info);
  if (!path) return SystemError::kInvalidParameter;
  return ZaFileOpenDat(*path, FileMode::kReadWrite, pools);
}

bool ZaIdxFile::ReadHeader(_ZaFile& file, Form version, IdxFileHeader& header,
                           IdxQuarterArray& quarters) {
  const uint32_t headerSize = IdxHeaderSize(version);
  return ZaFileRead(file, 0, AsMutableBytes(header).first(headerSize)) &&
         ZaFileRead(file, headerSize, AsMutableBytes(quarters));
}

bool ZaIdxFile::WriteHeader(_ZaFile& file, const IdxFileHeader& header,
                            const IdxQuarterArray& quarters) {
  // Both pieces meet in the file's buffer, and reach the disk together.
  return ZaFileSeek(file, SeekOrigin::kBegin, 0) &&
         ZaFileWrite(file, AsBytes(header).first(IdxHeaderSize(header.version))) &&
         ZaFileWrite(file, AsBytes(quarters)) && ZaFileFlush(file);
}

// Writes the record in the order in which ReadTables expects it: head, iblock table, frame table.
// The space position in the file's header is not touched here.
bool ZaIdxFile::WriteItem(_ZaFile& file, uint32_t position, const IdxItemHead& head,
                          const CZa4DwordArray& iblockTable, const CZa4DwordArray& frameTable) {
  return ZaFileSeek(file, SeekOrigin::kBegin, position) && ZaFileWrite(file, AsBytes(head)) &&
         ZaBufWriteAll(file, iblockTable) && ZaBufWriteAll(file, frameTable) && ZaFileFlush(file);
}

std::optional<uint64_t> ZaIdxFile::ReadTables(_ZaFile& file, uint32_t position,
                                              const IdxItemHead& head, CZa4DwordArray* iblockTable,
                                              CZa4DwordArray* frameTable, MutableByteView scratch) {
  uint64_t offset = uint64_t{position} + sizeof(head);
  uint64_t bytesRead = 0;
  const auto readOrSkip = [&](CZa4DwordArray* table, uint64_t size) {
    // The offset moves on even for a table that is not wanted, so with a null iblockTable the
    // frame table is still read from behind it. Skipped tables add nothing to bytesRead: with
    // tables of 64 and 800 bytes and only the second wanted, the result is 800.
    offset += size;
    if (table == nullptr) return true;
    table->Clear();
    bytesRead += size;
    return ZaCopyFileRange(*table, file, offset - size, size, scratch);
  };
  if (readOrSkip(iblockTable, IBlockTableSize(head.section.iblock_count)) &&
      readOrSkip(frameTable, head.section.frame_count * sizeof(FrameEntry))) {
    return bytesRead;
  }
  return std::nullopt;
}

void ZaIdxFile::Attach(const ZaFileInfo& info, const IdxFileHeader& header,
                       CZaSlotPool::Ptr<IdxQuarterArray> quarters) {
  m_info = info;
  m_quarter_array = std::move(quarters);
  m_version = header.version;
  m_bDirty = header.dirty != 0;
  m_repairDue = false;
  m_takesNoItems = false;
  m_space_pos = header.spacePos;
  m_latest_item_size = header.latestItemSize;
  m_tick_latest_access = platform::TickMs();
  m_minDatSeq = header.minDatSeq;
  m_maxDatSeq = header.maxDatSeq;
  m_reach = {};
}

IdxFileHeader ZaIdxFile::CleanHeader(const FileIdentity& identity) const {
  IdxFileHeader header;
  header.Init(m_version, m_info.seq, m_info.clock, m_info.chdef, identity);
  // m_bDirty plays no part here: the header is clean unless a repair is due, and then the mark
  // goes to disk, where the next Attach takes it into m_bDirty.
  header.dirty = m_repairDue ? 1 : 0;
  header.spacePos = m_space_pos;
  header.latestItemSize = m_latest_item_size;
  header.minDatSeq = m_minDatSeq;
  header.maxDatSeq = m_maxDatSeq;
  return header;
}

bool ZaIdxFile::Verify(CZaNotify& hub) const {
  if (!m_quarter_array->Verify(m_version, m_minDatSeq, m_maxDatSeq, &hub)) return false;
  uint64_t itemCount = 0;
  for (const IdxQuarterSlot& slot : m_quarter_array->slots) {
    if (slot.count == 0) continue;
    if (slot.position % kRecordAlignment != 0 || slot.position >= m_space_pos) return false;
    itemCount += slot.count;
  }
  // Without items the slots must count no records. Otherwise the count may not exceed what the
  // smallest records would allow: if kMinIdxItemSize were 128, 4096 used bytes could hold at most
  // 32. The latest item must be at least one smallest record and at most all the used bytes.
  if (!HasItems()) return itemCount == 0;
  const uint32_t usedBytes = m_space_pos - IdxItemsPos(m_version);
  return itemCount > 0 && itemCount * kMinIdxItemSize <= usedBytes &&
         usedBytes % kRecordAlignment == 0 && m_latest_item_size % kRecordAlignment == 0 &&
         m_latest_item_size >= kMinIdxItemSize && m_latest_item_size <= usedBytes;
}

// The reason stays 0 when the head's own check fails, and otherwise takes the section's fault. The
// checks after that leave no reason of their own: csize must follow from the two table counts, the
// record must end within m_space_pos, and the section must start on the file's day.
bool ZaIdxFile::CheckHead(const IdxItemHead& head, uint32_t position, uint32_t& reason) const {
  reason = 0;
  if (!head.Check()) return false;
  const FILE_TAIL_ITEM& section = head.section;
  SectionFault fault = SectionFault::kNone;
  const bool valid = IsSectionInfoValid(section, m_version, section.dat_seq, m_info.chdef, &fault);
  reason = static_cast<uint32_t>(fault);
  return valid && head.csize == IdxItemSize(section.iblock_count, section.frame_count) &&
         RangeFits(position, head.csize, m_space_pos) &&
         !ZaTimeIsDateChanged(section.start_clock, m_info.clock);
}

IdxItem ZaIdxFile::MakeItem(const IdxItemHead& head, uint32_t position) const {
  const FILE_TAIL_ITEM& section = head.section;
  return {.datId = section.dat_seq,
          .sectionIdx = head.sectionIndex,
          .locationIdx = static_cast<uint16_t>(m_info.locationID),
          .entryMode = static_cast<uint16_t>(m_version),
          .startClock = static_cast<uint64_t>(ZaTimeToUNIXEpoch(section.start_clock)),
          .idxSeq = m_info.seq,
          .idxPos = position,
          .iblockPos = section.iblock_pos,
          .iblockInfoPos = section.iblock_info_pos,
          .iblockCount = static_cast<uint32_t>(section.iblock_count),
          .duration = section.duration,
          .frameCount = static_cast<uint32_t>(section.frame_count),
          .sectionExtra = section.channelWord,
          .source = kSourceMain,
          .datSeq = section.dat_seq,
          .serverId = m_info.chdef.serverId};
}

ItemLoad ZaIdxFile::LoadItems(DatIdRange range, Direction direction, CIdxItemArray& items,
                              CZaNotify& hub) const {
  items.Reset();
  const std::optional<SlotRange> slots = m_quarter_array->FindSlotRange(range.first, range.last);
  if (!slots) return {};
  const ItemLoad load = ItemLoader(*this, range, direction, items, hub).Load(*slots);
  // A failed walk hands over no items, so a part cannot pass for the whole. A walk that ended for
  // lack of room still counts as loaded, and its boundary tells where to go on.
  if (load.outcome != Outcome::kLoaded) items.Reset();
  return load;
}

// Takes the next record to begin where this one ends: an item at 8192 with 512 bytes is followed
// by one at 8704. Ask only when a next section is expected, because behind the last item the read
// or the head's check fails, which is reported as a failure of the file and not as its end.
std::optional<IdxItem> ZaIdxFile::FindNextItem(const IdxItem& item, CZaNotify& hub) const {
  // The item's record was checked to end within the file.
  const uint32_t position = item.idxPos + IdxItemSize(item.iblockCount, item.frameCount);
  IdxItemHead head;
  if (!ZaFileRead(*m_hFile, position, AsMutableBytes(head))) {
    FailFileIo(hub, Here(kIdxFileFileId), m_info, *m_hFile);
    return std::nullopt;
  }
  uint32_t reason = 0;
  if (!CheckHead(head, position, reason) || !IsNextSection(item.Key(), KeyOf(head))) {
    FailFile(hub, Here(kIdxFileFileId), m_info);
    return std::nullopt;
  }
  return MakeItem(head, position);
}

void ZaIdxFile::Dump(CZaNotify& hub) const {
  hub.Notify(Here(kIdxFileFileId, kLogOnly),
             "m_info.locationID = %d m_info.category = %u m_info.seq = %" PRIu64
             " m_info.clock = %s m_info.chdef = %s m_version = %u",
             m_info.locationID, static_cast<uint32_t>(m_info.category), m_info.seq,
             ToString(m_info.clock).c_str(), ToString(m_info.chdef).c_str(),
             static_cast<uint32_t>(m_version));
  hub.Notify(Here(kIdxFileFileId, kLogOnly),
             "m_bDirty = %d m_space_pos = %u m_latest_item_size = %u m_idx_group = %d "
             "m_tick_latest_access = %u",
             m_bDirty, m_space_pos, m_latest_item_size, m_idx_group, m_tick_latest_access);
  hub.Notify(Here(kIdxFileFileId, kLogOnly),
             "(m_hFile != NULL) = %d (m_quarter_array != NULL) = %d", m_hFile != nullptr,
             m_quarter_array != nullptr);
  hub.Notify(Here(kIdxFileFileId, kLogOnly), "m_minDatSeq = %" PRIu64 " m_maxDatSeq = %" PRIu64,
             m_minDatSeq, m_maxDatSeq);
  // May be null here, unlike in Verify and LoadItems, which need an attached array.
  if (m_quarter_array) m_quarter_array->Dump(hub);
}

}  // namespace fv
