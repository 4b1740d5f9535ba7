#pragma once

// Makes a damaged section whole again, in the image of its file. The item gives the I-blocks to
// keep, whose headers are sound, and the positions that follow from them; it is updated too.

#include <cstdint>

#include "format/dat_records.h"

namespace fv {

// Writes the end marker and an index block made from the I-block headers alone. The frames' own
// steps are lost, so each I-block's frames are spread evenly up to the next I-block.
void RebuildIndexBlock(MutableByteView image, FILE_TAIL_ITEM& item);

// Marks the section as repaired and gives it a trailer with fresh digests.
void SignAsRepaired(MutableByteView image, FILE_TAIL_ITEM& item, ChecksumMethod method);

}  // namespace fv
