/*
 * Carries one section's index data between four shapes: the recorder's section info, a dat's tail
 * item, the database document and the query item. Both From overloads convert clocks to epoch
 * milliseconds and store positions and counts as signed numbers, and ToIdxItem makes them unsigned
 * again. TailItemOf and DatOf rebuild the dat's own structures from a query item, turning the
 * times back. A section from outside has to pass IsPlausible before ToIdxItem, which checks
 * nothing itself.
 */
#include "constellation/section_message.h"

#include "constellation/recorded_hour.h"
#include "format/dat_records.h"
#include "index/query/idx_item.h"
#include "recording/section_info.h"

namespace fv {

CnMsgSection CnMsgSection::From(const SectionInfo& section) {
  return {.channel = section.channel,
          .datId = ZaTimeToUNIXEpoch(section.datClock),
          .startClock = ZaTimeToUNIXEpoch(section.start_clock),
          .datSeq = static_cast<int64_t>(section.seq),
          .sectionIdx = static_cast<int32_t>(section.indexInDat),
          .iblockPos = static_cast<int32_t>(section.iblockPos),
          .iblockInfoPos = static_cast<int32_t>(section.indexPos),
          .iblockCount = static_cast<int32_t>(section.iblock_count),
          .duration = static_cast<int32_t>(section.duration),
          .frameCount = static_cast<int32_t>(section.frame_count)};
}

// A tail item does not say which section it is, so the caller passes its place in the tail,
// counted from 0. The datId comes from the dat's clock and the startClock from the item's, so all
// sections of one dat share a datId.
CnMsgSection CnMsgSection::From(const ZaFileInfo& dat, const FILE_TAIL_ITEM& item,
                                int32_t sectionIdx) {
  return {.channel = dat.chdef,
          .datId = ZaTimeToUNIXEpoch(dat.clock),
          .startClock = ZaTimeToUNIXEpoch(item.start_clock),
          .datSeq = static_cast<int64_t>(item.dat_seq),
          .sectionIdx = sectionIdx,
          .iblockPos = static_cast<int32_t>(item.iblock_pos),
          .iblockInfoPos = static_cast<int32_t>(item.iblock_info_pos),
          .iblockCount = item.iblock_count,
          .duration = static_cast<int32_t>(item.duration),
          .frameCount = item.frame_count};
}

bool CnMsgSection::IsPlausible() const {
  // The order matters: the counts are known to be positive before IndexBlockSize is computed from
  // them. The braced int32_t keeps the comparison signed; against a plain size_t, an iblockPos of
  // -1 would turn into a huge value and pass. The last test requires the index block and the
  // trailer behind it to end within the storage file.
  return IsRecordingTime(datId) && IsRecordingTime(startClock) && sectionIdx >= 0 &&
         duration >= 0 && iblockCount > 0 && frameCount > 0 &&
         iblockPos > int32_t{sizeof(SectionRecord)} && iblockInfoPos > iblockPos &&
         iblockInfoPos + IndexBlockSize(iblockCount, frameCount) + sizeof(SectionTrailer) <=
             kStorageFileSize;
}

// Negative values would wrap here, a duration of -1 becoming 4294967295. datSeq is not covered by
// IsPlausible, but its cast keeps the bits.
IdxItem CnMsgSection::ToIdxItem() const {
  return {.datId = static_cast<uint64_t>(datId),
          .sectionIdx = sectionIdx,
          .entryMode = static_cast<uint16_t>(Form::kLong),
          .startClock = static_cast<uint64_t>(startClock),
          .iblockPos = static_cast<uint32_t>(iblockPos),
          .iblockInfoPos = static_cast<uint32_t>(iblockInfoPos),
          .iblockCount = static_cast<uint32_t>(iblockCount),
          .duration = static_cast<uint32_t>(duration),
          .frameCount = static_cast<uint32_t>(frameCount),
          .source = kSourceConstellation,
          .datSeq = static_cast<uint64_t>(datSeq),
          .serverId = channel.serverId};
}

// An IdxItem keeps only the serverId of its channel, so the device and stream have to come from
// the caller.
FILE_TAIL_ITEM TailItemOf(const IdxItem& item, const ChannelKey& channel) {
  return {.extended = Form::kLong,
          .dat_seq = item.datSeq,
          .start_clock = ZaTimeFromUNIXEpoch(static_cast<int64_t>(item.startClock)),
          .deviceId = channel.deviceId,
          .streamId = channel.streamId,
          .iblock_count = static_cast<int32_t>(item.iblockCount),
          .duration = item.duration,
          .frame_count = static_cast<int32_t>(item.frameCount),
          .iblock_pos = item.iblockPos,
          .iblock_info_pos = item.iblockInfoPos};
}

ZaFileInfo DatOf(const IdxItem& item, const ChannelKey& channel) {
  return {.category = ZaFileCategory::kDatLong,
          .seq = item.datSeq,
          .clock = ZaTimeFromUNIXEpoch(static_cast<int64_t>(item.datId)),
          .chdef = channel};
}

}  // namespace fv
