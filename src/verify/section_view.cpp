/*
 * Reads a section's record, tables, I-blocks and trailer from the file image, working out each
 * place from the positions in the item and loading records by value. The two tables drive the
 * rest: a row of the I-block table gives both where an I-block's header lies and, with the next
 * row, where its data ends. The checks therefore go in order, CheckIndexBlock before CheckIBlocks,
 * DurationMs or any use of Data. The digest checks work from the trailer and the raw bytes
 * instead.
 */
#include "verify/section_view.h"

#include <algorithm>

#include "format/dat_checks.h"
#include "format/record_bytes.h"
#include "format/section_table_rules.h"

namespace fv {

SectionRecord SectionView::Record() const {
  return LoadRecord<SectionRecord>(m_image, m_item.record_pos);
}

SectionTrailer SectionView::Trailer() const {
  return LoadRecord<SectionTrailer>(m_image, m_item.trailer_pos);
}

IBlockEntry SectionView::IBlock(int32_t index) const {
  return LoadRecord<IBlockEntry>(
      m_image, m_item.iblock_info_pos + kIBlockTableOffset + index * sizeof(IBlockEntry));
}

FrameEntry SectionView::Frame(int32_t index) const {
  return LoadRecord<FrameEntry>(
      m_image,
      m_item.iblock_info_pos + FrameTableOffset(m_item.iblock_count) + index * sizeof(FrameEntry));
}

IBlockHeader SectionView::Header(int32_t index) const {
  return LoadRecord<IBlockHeader>(m_image, m_item.iblock_pos + IBlock(index).dataOffset,
                                  IBlockHeaderSize(m_item.extended));
}

ByteView SectionView::Data(int32_t index) const {
  // The data ends where the next row begins, so the closing row bounds the last I-block. The
  // offsets must rise, or this unsigned subtraction would wrap.
  const uint32_t begin = IBlock(index).dataOffset + IBlockHeaderSize(m_item.extended);
  return Slice(m_image, m_item.iblock_pos + begin, IBlock(index + 1).dataOffset - begin);
}

bool SectionView::CheckIndexBlock() const {
  return HasIndexMarkers() && IsIBlockTableValid() && HasOneKeyFramePerIBlock();
}

bool SectionView::HasIndexMarkers() const {
  const auto markerAt = [this](uint64_t pos) { return LoadRecord<Marker>(m_image, pos); };
  // The I-block table's closer and the frame table's leader stand back to back just before the
  // frame table, hence two markers back and one.
  const uint64_t frameTablePos = m_item.iblock_info_pos + FrameTableOffset(m_item.iblock_count);
  return markerAt(m_item.iblock_info_pos) == kLeader &&
         markerAt(frameTablePos - 2 * sizeof(Marker)) == kCloser &&
         markerAt(frameTablePos - sizeof(Marker)) == kLeader &&
         markerAt(m_item.trailer_pos - sizeof(Marker)) == kCloser;
}

bool SectionView::IsIBlockTableValid() const {
  return fv::IsIBlockTableValid(m_item.extended, m_item.iblock_count,
                                int64_t{m_item.iblock_info_pos} - m_item.iblock_pos,
                                [this](int32_t i) { return IBlock(i); });
}

bool SectionView::HasOneKeyFramePerIBlock() const {
  return fv::HasOneKeyFramePerIBlock(m_item.iblock_count, m_item.frame_count,
                                     [this](int32_t i) { return Frame(i); });
}

bool SectionView::CheckIBlocks() const { return HeadersMatchIBlockTable() && FramesMatchIBlocks(); }

bool SectionView::HeadersMatchIBlockTable() const {
  for (int32_t i = 0; i < m_item.iblock_count; ++i) {
    const IBlockHeader header = Header(i);
    // The header's own headerWord is passed as the expected value, as the tables hold none to
    // compare it with.
    if (!IBlockHeaderMatches(header, m_item.extended, IBlock(i).offsetMs,
                             static_cast<uint32_t>(Data(i).size()), header.headerWord,
                             m_item.dat_seq)) {
      return false;
    }
  }
  return IsEmptyIBlockHeader(Header(m_item.iblock_count), m_item.extended);
}

bool SectionView::FramesMatchIBlocks() const {
  return fv::FramesMatchIBlocks(
      m_item.iblock_count, m_item.frame_count, [this](int32_t i) { return IBlock(i); },
      [this](int32_t i) { return Frame(i); },
      [this](int32_t i, int32_t frames) { return Header(i).frameCount == frames; });
}

uint64_t SectionView::DurationMs() const {
  uint64_t durationMs = IBlock(m_item.iblock_count - 1).offsetMs;
  // Goes back from the last frame to the last key frame, whose own step is not added: a last
  // I-block at 4000 with steps 40 and 40 after its key frame gives 4080. Nothing else stops the
  // loop, so the table must hold a key frame.
  for (int32_t i = m_item.frame_count - 1; !Frame(i).isKey; --i) durationMs += Frame(i).stepMs;
  return durationMs;
}

Digest SectionView::SectionDigest(const SectionTrailer& trailer) const {
  const auto upToTrailer = m_image.first(m_item.trailer_pos);
  // The long form digests from the I-blocks on, since its record has a digest of its own. The
  // short form has one digest, which starts at the record and takes in the trailer too.
  if (m_item.extended == Form::kLong) {
    return ZaChecksum::Of(trailer.checksumMethod, upToTrailer.subspan(m_item.iblock_pos));
  }
  return ZaChecksum::OfRecord(trailer.checksumMethod, upToTrailer.subspan(m_item.record_pos),
                              AsBytes(trailer), offsetof(SectionTrailer, sectionDigest));
}

bool SectionView::RecordDigestMatches() const {
  const SectionTrailer trailer = Trailer();
  return m_item.extended != Form::kLong || trailer.recordDigest == RecordDigest(Record(), trailer);
}

bool SectionView::SectionDigestMatches() const {
  const SectionTrailer trailer = Trailer();
  return trailer.checksumMethod == ChecksumMethod::kNone ||
         trailer.sectionDigest == SectionDigest(trailer);
}

}  // namespace fv
