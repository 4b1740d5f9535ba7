#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "format/dat_records.h"
#include "framevault/types.h"

namespace fv {

// The tail of a closed dat. Of a short-form summary only the core comes from the file.
struct DatTail {
  TailSummaryExtended summary;
  std::vector<FILE_TAIL_ITEM> items;  // at least one; all valid, contiguous and in order of time
};

// Fills `out` from a position in the file, or fails.
using ReadDatBytes = std::function<bool(uint64_t pos, MutableByteView out)>;

// Reads the header and the tail, in three pieces, and checks them against each other and against
// the file's parsed name. Empty when a read or a check fails.
[[nodiscard]] std::optional<DatTail> LoadTail(const ZaFileInfo& dat, const ReadDatBytes& read);

// The server that the tail names as the owner, when the tail would be sound under the name that it
// gives (server, number, start and channel), that name is not the dat's, and the file still begins
// with the tail's first section: the dat was renamed. The header need not have been written. A dat
// without a readable tail was renamed when its first section is sound under the number, start and
// channel that it gives, and they are not the name's; the name's server is then the answer.
[[nodiscard]] std::optional<uint64_t> FindOtherOwner(const ZaFileInfo& dat,
                                                     const ReadDatBytes& read);

}  // namespace fv
