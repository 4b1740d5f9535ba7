#pragma once

// Fills the exported frame records. A record is made by its first entry, and the appends fail only
// when memory is short.

#include <string_view>

#include "foundation/bytes.h"
#include "framevault/frames.h"

namespace fv {

[[nodiscard]] bool AppendFrameTimestamp(FV_VideoFrameTimestamp*& record,
                                        std::u16string_view datPath, const _ZATIME& time);

// Appends the frames of one I-block. False unless they fill its data exactly.
[[nodiscard]] bool ParseIBlockContent(FV_FrameContent*& record, ByteView data);

}  // namespace fv
