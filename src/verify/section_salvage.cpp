#include "verify/section_salvage.h"

#include "format/record_bytes.h"
#include "verify/section_view.h"

namespace fv {
namespace {

// Stands in where the I-blocks' times give no step: about 30 frames a second.
constexpr uint32_t kFallbackStepMs = 33;

// Stores records one behind the other.
class RecordWriter {
 public:
  RecordWriter(MutableByteView image, uint64_t pos) : m_image(image), m_pos(pos) {}

  template <Record T>
  void Put(const T& record) {
    StoreRecord(m_image, m_pos, record);
    m_pos += sizeof record;
  }

 private:
  MutableByteView m_image;
  uint64_t m_pos;
};

void PutIBlockTable(MutableByteView image, const FILE_TAIL_ITEM& item, RecordWriter& index) {
  const uint32_t headerSize = IBlockHeaderSize(item.extended);
  uint32_t dataOffset = 0;
  index.Put(kLeader);
  for (int32_t i = 0; i < item.iblock_count; ++i) {
    const auto header = LoadRecord<IBlockHeader>(image, item.iblock_pos + dataOffset, headerSize);
    index.Put(IBlockEntry{.offsetMs = header.offsetMs, .dataOffset = dataOffset});
    dataOffset += headerSize + header.dataSize;
  }
  index.Put(IBlockEntry{.dataOffset = dataOffset});
  index.Put(kCloser);
}

void PutFrameTable(const SectionView& section, RecordWriter& index) {
  const int32_t iblockCount = section.Item().iblock_count;
  uint32_t stepMs = 0;
  index.Put(kLeader);
  for (int32_t i = 0; i < iblockCount; ++i) {
    const IBlockHeader header = section.Header(i);
    // The last I-block has no successor to measure against, and keeps the step before it.
    if (i + 1 < iblockCount) {
      stepMs = (section.IBlock(i + 1).offsetMs - header.offsetMs) / header.frameCount;
    }
    if (stepMs == 0) stepMs = kFallbackStepMs;
    for (int32_t frame = 0; frame < header.frameCount; ++frame) {
      index.Put(FrameEntry{.isKey = frame == 0, .stepMs = stepMs});
    }
  }
  index.Put(kCloser);
}

}  // namespace

void RebuildIndexBlock(MutableByteView image, FILE_TAIL_ITEM& item) {
  const uint32_t headerSize = IBlockHeaderSize(item.extended);
  StoreRecord(image, item.iblock_info_pos - headerSize, IBlockHeader{}, headerSize);

  const SectionView section(image, item);
  RecordWriter index(image, item.iblock_info_pos);
  PutIBlockTable(image, item, index);
  PutFrameTable(section, index);
  item.duration = static_cast<uint32_t>(section.DurationMs());
}

void SignAsRepaired(MutableByteView image, FILE_TAIL_ITEM& item, ChecksumMethod method) {
  if (item.codec == kCodecTest) item.codec = kCodecFixed;
  item.status = kStatusRepaired;

  const SectionView section(image, item);
  const SectionRecord record = SectionRecordInit(item, section.Record().camera_name);
  StoreRecord(image, item.record_pos, record);

  SectionTrailer trailer = SectionTrailerInit(item, record.camera_name, method);
  trailer.sectionDigest = section.SectionDigest(trailer);
  if (item.extended == Form::kLong) trailer.recordDigest = RecordDigest(record, trailer);
  StoreRecord(image, item.trailer_pos, trailer);
}

}  // namespace fv
