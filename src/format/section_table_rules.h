#pragma once

#include <algorithm>
#include <cstdint>

#include "format/dat_records.h"

namespace fv {

// The rules that a sound section's I-block table and frame table keep, wherever the tables are
// read from: a dat's index block or an idx item. `iblock(i)` gives the I-block table's row i, for i
// up to `iblockCount` (the closing row); `frame(i)` the frame table's row i.

// The table starts at zero, rises, is aligned, and its closing row ends where the section's data
// does: `dataBytes` after its first I-block header.
template <class IBlockAt>
bool IsIBlockTableValid(Form form, int32_t iblockCount, int64_t dataBytes, IBlockAt iblock) {
  const uint64_t headerSize = IBlockHeaderSize(form);
  IBlockEntry previous = iblock(0);
  if (previous.offsetMs != 0 || previous.dataOffset != 0) return false;
  for (int32_t i = 1; i < iblockCount; ++i) {
    const IBlockEntry entry = iblock(i);
    if (entry.offsetMs < previous.offsetMs || entry.dataOffset < previous.dataOffset + headerSize ||
        entry.dataOffset % kDatAlignment != 0) {
      return false;
    }
    previous = entry;
  }
  const IBlockEntry closing = iblock(iblockCount);
  return closing == IBlockEntry{.dataOffset = closing.dataOffset} &&
         closing.dataOffset >= previous.dataOffset + headerSize &&
         static_cast<int64_t>(Align16(closing.dataOffset + headerSize)) == dataBytes;
}

template <class FrameAt>
bool HasOneKeyFramePerIBlock(int32_t iblockCount, int32_t frameCount, FrameAt frame) {
  int32_t keyFrames = 0;
  for (int32_t i = 0; i < frameCount; ++i) {
    const uint32_t isKey = frame(i).isKey;
    if (isKey > 1) return false;
    if (isKey) ++keyFrames;
  }
  return keyFrames == iblockCount;
}

// Each I-block's row carries the OR of its frames' flags and the largest of their values, and
// `agrees(i, frames)` accepts I-block i with its number of frames. Needs one key frame per I-block.
template <class IBlockAt, class FrameAt, class Agrees>
bool FramesMatchIBlocks(int32_t iblockCount, int32_t frameCount, IBlockAt iblock, FrameAt frame,
                        Agrees agrees) {
  if (frameCount < 1 || !frame(0).isKey) return false;
  int32_t next = 0;
  for (int32_t i = 0; i < iblockCount; ++i) {
    const int32_t keyFrame = next;
    uint32_t flags = 0;
    uint32_t value = 0;
    do {
      const FrameEntry entry = frame(next++);
      flags |= entry.flags;
      value = std::max(value, entry.value);
    } while (next < frameCount && !frame(next).isKey);

    const IBlockEntry entry = iblock(i);
    if (entry.entryWord1 != flags || entry.entryWord2 != value || !agrees(i, next - keyFrame)) {
      return false;
    }
  }
  return true;
}

}  // namespace fv
