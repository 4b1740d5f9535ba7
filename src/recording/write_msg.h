#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "format/dat_records.h"
#include "foundation/buffered_file.h"
#include "foundation/chunked_buffer.h"
#include "recording/sinks.h"
#include "recording/write_ledger.h"

namespace fv {

struct ZaIBlock;

// A dat that is being recorded into. Only the file writer touches `file`; as each of its messages
// shares the dat, nobody can close it under a queued write.
struct OpenDat {
  ZaFileInfo info;
  ZaFilePtr file;
};

// What completes a dat. It is not charged to the memory budget, so that a dat can be completed
// however much the frames have taken.
struct DatEnding {
  std::vector<uint8_t> tail;
  DatHeader header;
};

// One job of the file writer. Dropping it gives back all that it holds.
struct WriteMsg {
  // The slow-write report prints the number.
  enum class Type : uint32_t { kSectionRecord = 0, kIBlock = 1, kIndexBlock = 2, kClose = 3 };

  Type type = Type::kSectionRecord;
  std::shared_ptr<OpenDat> dat;
  uint32_t offset = 0;  // of the payload; for kClose, where the sections end

  PoolPtr<CZaBuf> payload;                // all types but kClose
  PoolPtr<ZaIBlock> iblock;               // kIBlock, but for the end marker: follows the payload
  std::optional<WrittenSection> section;  // kIndexBlock, when the section is to be indexed
  std::unique_ptr<DatEnding> ending;      // kClose; without one the dat stays unfinished
  WriteTicket ticket;                     // kIndexBlock: confirmed once the section is flushed
};

}  // namespace fv
