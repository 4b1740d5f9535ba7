#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "foundation/bytes.h"
#include "foundation/out_pointer.h"
#include "framevault/query.h"
#include "framevault/types.h"
#include "index/query/idx_item.h"

// The checked arguments of the ten query operations. Spans and pointers lead
// into the memory of the caller, who waits; every out pointer may be null.
namespace fv {

struct BrowseItemsRequest {
  _ZATIME begin;
  _ZATIME end;
  bool stopBeforeOpenDat = false;
  std::span<OverviewRecord> rows;
  uint64_t* firstDatId = nullptr;
  uint64_t* lastDatId = nullptr;
  uint32_t* found = nullptr;
  uint32_t* written = nullptr;
};

struct ListItemsRequest {
  SectionKey from;
  Direction direction = Direction::kForward;
  bool exclusive = false;
  bool stopBeforeOpenDat = false;
  std::span<OverviewRecord> rows;
  uint32_t* count = nullptr;
};

// A table is wanted when `bytes` is not empty. They need not be aligned.
struct TableOutput {
  MutableByteView bytes;
  uint32_t* total = nullptr;
  uint32_t* written = nullptr;
};

struct ReadItemTablesRequest {
  SectionKey from;
  std::span<SectionInfoRow> rows;
  uint32_t* rowCount = nullptr;
  TableOutput iblocks;
  TableOutput frames;
};

struct SeekNewestRequest {
  uint64_t* datId = nullptr;
  uint32_t* lastSectionIndex = nullptr;
  uint32_t* lastIBlockIndex = nullptr;
};

struct IBlockOutput {
  bool exactSize = false;  // leave out the padding of the payload
  MutableByteView buffer;
  _ZATIME* time = nullptr;
  uint32_t* tag = nullptr;
  uint32_t* codec = nullptr;
  uint32_t* bytesRead = nullptr;
  uint32_t* payloadSize = nullptr;
};

struct ReadFrameAtRequest {
  SectionKey section;
  int32_t iblockIndex = 0;
  IBlockOutput output;
};

// ReadPrevFrame and ReadNextFrame.
struct StepFrameRequest {
  Direction direction = Direction::kForward;
  uint64_t* datId = nullptr;
  uint32_t* sectionIndex = nullptr;
  int32_t* iblockIndex = nullptr;
  IBlockOutput output;
};

// A dat as an OverviewRecord names it.
struct DatAddress {
  uint64_t datId = 0;
  uint64_t datSeq = 0;
  int32_t locationIndex = 0;
};

struct ReadDataRequest {
  DatAddress dat;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint8_t* buffer = nullptr;
  uint32_t* bytesRead = nullptr;
  uint32_t* bytesToEnd = nullptr;
};

struct GetDatFilePathRequest {
  DatAddress dat;
  std::span<ZaChar> buffer;
};

struct ReadDatTailRequest {
  DatAddress dat;
  MutableByteView serverInfo;
  MutableByteView serverIdentity;
  MutableByteView fileRecord;
};

using QueryRequest = std::variant<BrowseItemsRequest, ListItemsRequest, ReadItemTablesRequest,
                                  SeekNewestRequest, ReadFrameAtRequest, StepFrameRequest,
                                  ReadDataRequest, GetDatFilePathRequest, ReadDatTailRequest>;

}  // namespace fv
