#pragma once

#include <optional>

#include "framevault/types.h"
#include "verify/dat_file.h"
#include "verify/findings.h"
#include "verify/tail_reader.h"
#include "verify/verify_result.h"

namespace fv {

struct SoundDat {
  DatTail tail;
  Findings findings;
};

// Checks an open dat to the depth of `mode`. Beyond the tail, what is read goes to its own position
// in `image`; the tail mode needs no image. Empty when a check or a read fails, and the file tells
// which.
[[nodiscard]] std::optional<SoundDat> ExamineDat(DatFile& file, const ZaFileInfo& dat,
                                                 VerifyMode mode, MutableByteView image);

}  // namespace fv
