/*
 * Builds the new contents of an idx file over the old file. Keep advances the end position over an
 * item that lies there, and Append writes a new item, head first and then its two tables from the
 * dat, before handing it to Keep for the same bookkeeping. The header and quarter array change
 * only in memory until Commit writes both at the start of the file.
 */
#include "tools/repair/idx_draft.h"

#include <array>
#include <utility>

#include "format/file_info.h"
#include "foundation/copy.h"

namespace fv {
namespace {

using Step = IdxFailure::Step;

// Each source offset counts from the section's iblock_info_pos. In the idx file the tables are
// packed: the iblock table follows the item head at once, and the frame table starts iblockBytes
// later.
std::array<IdxFailure::Copy, 2> TablesOf(const FILE_TAIL_ITEM& section, uint32_t itemPos) {
  const auto iblockBytes = static_cast<uint32_t>(IBlockTableSize(section.iblock_count));
  const auto frameBytes = static_cast<uint32_t>(section.frame_count * sizeof(FrameEntry));
  const auto frameOffset = static_cast<uint32_t>(FrameTableOffset(section.iblock_count));
  const uint32_t tablesPos = itemPos + sizeof(IdxItemHead);
  return {{{section.iblock_info_pos + kIBlockTableOffset, iblockBytes, tablesPos},
           {section.iblock_info_pos + frameOffset, frameBytes, tablesPos + iblockBytes}}};
}

}  // namespace

IdxDraft::IdxDraft(ZaFilePtr file, const ZaFileInfo& idx, const FileIdentity& identity,
                   uint32_t position, uint32_t previousSize)
    : m_file(std::move(file)), m_previousSize(previousSize) {
  m_header.Init(FormOf(idx), idx.seq, idx.clock, idx.chdef, identity);
  m_header.spacePos = position;
}

bool IdxDraft::Keep(const IdxItemHead& head) {
  const FILE_TAIL_ITEM& section = head.section;
  // The checks run on a copy, so a refused item leaves m_header as it was. AddItem comes last
  // because it changes m_quarters directly, and no later check can then refuse the item.
  IdxFileHeader header = m_header;
  if (ZaTimeIsDateChanged(section.start_clock, header.date) ||
      !header.AddDatSeq(head.csize, section.dat_seq) ||
      !m_quarters.AddItem(section.start_clock, section.dat_seq, header.spacePos)) {
    return false;
  }
  m_header = header;
  // An item at 8192 with a csize of 4096 moves the end to 12288, and the next appended head gets
  // 4096 as its previous size.
  m_header.spacePos += head.csize;
  m_previousSize = head.csize;
  return true;
}

std::optional<IdxFailure> IdxDraft::Append(_ZaFile& datFile, const ZaFileInfo& dat,
                                           int32_t sectionIndex, const FILE_TAIL_ITEM& section) {
  if (!HasRoomFor(section)) return IdxFailure{Step::kNoRoom};
  const IdxItemHead head = MakeIdxItemHead(m_previousSize, sectionIndex, dat.clock, section);
  if (!ZaFileSeek(*m_file, SeekOrigin::kBegin, EndPos())) return IdxFailure{Step::kSetPos};
  if (!ZaFileWrite(*m_file, AsBytes(head))) return IdxFailure{Step::kWrite};
  // EndPos is still the start of this item here, since only Keep moves it.
  for (const IdxFailure::Copy& table : TablesOf(section, EndPos())) {
    if (!ZaCopyWithinFiles(datFile, table.sourcePos, table.length, *m_file, table.targetPos)) {
      return IdxFailure{Step::kCopy, table};
    }
  }
  if (!Keep(head)) return IdxFailure{Step::kRefused};
  return std::nullopt;
}

std::optional<IdxFailure> IdxDraft::Commit(bool keepMark) {
  IdxFileHeader header = m_header;
  header.dirty = keepMark ? 1 : 0;
  // The seek flushes the items; the two writes meet in the buffer and reach the disk as one.
  if (!ZaFileSeek(*m_file, SeekOrigin::kBegin, 0)) return IdxFailure{Step::kSetPos};
  if (!ZaFileWrite(*m_file, AsBytes(header).first(IdxHeaderSize(header.version))) ||
      !ZaFileWrite(*m_file, AsBytes(m_quarters))) {
    return IdxFailure{Step::kWrite};
  }
  if (!ZaFileFlush(*m_file)) return IdxFailure{Step::kFlush};
  return std::nullopt;
}

bool IdxDraft::CanTake(const FILE_TAIL_ITEM& section) const {
  // Without a latest time there is nothing to go back behind, so room alone decides. A start equal
  // to the latest is accepted.
  const std::optional<_ZATIME> latest = m_quarters.LatestTime(m_header.date);
  return HasRoomFor(section) && !(latest && section.start_clock < *latest);
}

bool IdxDraft::HasRoomFor(const FILE_TAIL_ITEM& section) const {
  return RangeFits(EndPos(), IdxItemSize(section.iblock_count, section.frame_count),
                   kStorageFileSize);
}

}  // namespace fv
