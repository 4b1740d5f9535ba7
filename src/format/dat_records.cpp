/*
 * Builds the records of a section from its tail item. PlaceSection fills in the item's positions
 * from its counts, and the two Init functions copy the shared words into record and trailer, so
 * that both ends agree.
 */
#include "format/dat_records.h"

#include <algorithm>

#include "foundation/check.h"

namespace fv {
namespace {

SectionDescription Describe(const FILE_TAIL_ITEM& item) {
  // The reserved words are not named and so keep their zero defaults.
  return {.extended = item.extended,
          .codec = item.codec,
          .flags = item.flags,
          .status = item.status,
          .dat_seq = item.dat_seq,
          .start_clock = item.start_clock,
          .deviceId = item.deviceId,
          .streamId = item.streamId,
          .channelWord = item.channelWord};
}

}  // namespace

CameraName MakeCameraName(std::string_view text) {
  CameraName name{};
  // At most 143 characters are copied, so the zeroed array always ends in a terminator; a missing
  // zero byte gives `npos`, which the minimum absorbs.
  std::ranges::copy(text.substr(0, std::min(text.find('\0'), name.size() - 1)), name.begin());
  return name;
}

void PlaceSection(FILE_TAIL_ITEM& item, uint32_t dataBytes) {
  FV_CHECK(item.iblock_count >= 0 && item.frame_count >= 0);
  // The sums are made in 64 bits so that the check sees an oversized section before the casts
  // could truncate it. A long-form item at 512 with 100 data bytes, one I-block and two frames
  // gets 832, 1008 and 1136.
  const uint64_t iblockPos = uint64_t{item.record_pos} + sizeof(SectionRecord);
  const uint64_t indexPos =
      iblockPos + SectionBodySize(item.extended, dataBytes, item.iblock_count);
  const uint64_t trailerPos = indexPos + IndexBlockSize(item.iblock_count, item.frame_count);
  FV_CHECK(trailerPos + sizeof(SectionTrailer) <= kStorageFileSize);
  item.iblock_pos = static_cast<uint32_t>(iblockPos);
  item.iblock_info_pos = static_cast<uint32_t>(indexPos);
  item.trailer_pos = static_cast<uint32_t>(trailerPos);
}

SectionRecord SectionRecordInit(const FILE_TAIL_ITEM& item, const CameraName& cameraName) {
  return {.section = Describe(item), .camera_name = cameraName};
}

SectionTrailer SectionTrailerInit(const FILE_TAIL_ITEM& item, const CameraName& cameraName,
                                  ChecksumMethod checksumMethod) {
  return {.section = Describe(item),
          .camera_name = cameraName,
          .iblock_count = item.iblock_count,
          .duration = item.duration,
          .frame_count = item.frame_count,
          .recordChecksumMethod = RecordChecksumMethod(item.extended),
          .checksumMethod = checksumMethod};
}

Digest RecordDigest(const SectionRecord& record, const SectionTrailer& trailer) {
  return ZaChecksum::OfRecord(ChecksumMethod::kMd5, AsBytes(record), AsBytes(trailer),
                              offsetof(SectionTrailer, recordDigest));
}

}  // namespace fv
