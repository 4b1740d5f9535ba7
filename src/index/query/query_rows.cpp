#include "index/query/query_rows.h"

#include <algorithm>
#include <cstring>

#include "foundation/chunked_buffer.h"

namespace fv {
namespace {

// What lies between a section's first I-block and its index block, less the headers.
uint32_t PayloadBytes(Form form, int64_t iblockPos, int64_t iblockInfoPos, int64_t iblockCount) {
  const int64_t bytes = iblockInfoPos - iblockPos - (iblockCount + 1) * IBlockHeaderSize(form);
  return static_cast<uint32_t>(std::max<int64_t>(bytes, 0));
}

}  // namespace

OverviewRecord MakeOverviewRecord(const IdxItem& item) {
  return {.datId = item.datId,
          .sectionIndex = static_cast<uint32_t>(item.sectionIdx),
          .locationIndex = static_cast<int16_t>(item.locationIdx),
          .startClock = item.Start(),
          .iblockCount = item.iblockCount,
          .durationMs = item.duration,
          .frameCount = item.frameCount,
          .sectionExtra = item.sectionExtra,
          .payloadBytes =
              PayloadBytes(item.DatForm(), item.iblockPos, item.iblockInfoPos, item.iblockCount),
          .entryMode = item.entryMode,
          .datSeq = item.datSeq};
}

SectionInfoRow MakeSectionInfoRow(const IdxItem& item, const IdxItemHead& head) {
  const FILE_TAIL_ITEM& section = head.section;
  return {.entryMode = static_cast<uint32_t>(section.extended),
          .codec = section.codec,
          .flags = section.flags,
          .status = section.status,
          .datId = item.datId,
          .sectionIndex = static_cast<uint32_t>(head.sectionIndex),
          .locationIndex = item.locationIdx,
          .startClock = section.start_clock,
          .cameraNameChanged = section.cameraNameChanged,
          .iblockCount = static_cast<uint32_t>(section.iblock_count),
          .durationMs = section.duration,
          .frameCount = static_cast<uint32_t>(section.frame_count),
          .sectionExtra = section.channelWord,
          .payloadBytes = PayloadBytes(section.extended, section.iblock_pos,
                                       section.iblock_info_pos, section.iblock_count),
          .datSeq = section.dat_seq};
}

bool ConvertIBlockTable(const CZa4DwordArray& stored, Form form, MutableByteView out) {
  for (size_t i = 0; i < out.size() / sizeof(IBlockTableRow); ++i) {
    const auto entry = stored.EntryAt<IBlockEntry>(i);
    const int64_t nextOffset = stored.EntryAt<IBlockEntry>(i + 1).dataOffset;
    const int64_t payloadBytes = nextOffset - entry.dataOffset - IBlockHeaderSize(form);
    if (payloadBytes < 0) return false;
    const IBlockTableRow row{entry.offsetMs, static_cast<uint32_t>(payloadBytes), entry.entryWord1,
                             entry.entryWord2};
    std::memcpy(&out[i * sizeof(row)], &row, sizeof(row));
  }
  return true;
}

}  // namespace fv
