#pragma once

#include <cstdint>

#include "format/dat_records.h"

namespace fv {

// One section in the image of a dat file, read at the positions that its item gives. The section
// must lie inside the image, as it does for an item that passes IsSectionInfoValid; what it holds
// may be anything.
class SectionView {
 public:
  SectionView(ByteView image, const FILE_TAIL_ITEM& item) : m_image(image), m_item(item) {}

  const FILE_TAIL_ITEM& Item() const { return m_item; }
  SectionRecord Record() const;
  SectionTrailer Trailer() const;

  // Row `iblock_count` is the closing one.
  IBlockEntry IBlock(int32_t index) const;
  FrameEntry Frame(int32_t index) const;

  // The index block has its four markers; the I-block table starts at zero, rises, and ends with
  // the data; and the frame table has one key frame per I-block. The operations below need this.
  [[nodiscard]] bool CheckIndexBlock() const;

  IBlockHeader Header(int32_t index) const;
  ByteView Data(int32_t index) const;

  // Every I-block's header agrees with both tables, and the end marker follows the last I-block.
  [[nodiscard]] bool CheckIBlocks() const;

  // From the section's start to its last frame, by the tables.
  uint64_t DurationMs() const;

  // What the trailer's section digest should be, if it were `trailer`.
  Digest SectionDigest(const SectionTrailer& trailer) const;

  // These two pass where the section has no such digest. The trailer's method must be a known one.
  [[nodiscard]] bool RecordDigestMatches() const;
  [[nodiscard]] bool SectionDigestMatches() const;

 private:
  bool HasIndexMarkers() const;
  bool IsIBlockTableValid() const;
  bool HasOneKeyFramePerIBlock() const;
  bool HeadersMatchIBlockTable() const;
  bool FramesMatchIBlocks() const;

  ByteView m_image;
  FILE_TAIL_ITEM m_item;
};

}  // namespace fv
