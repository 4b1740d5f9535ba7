#pragma once

// An idx file is a header, a quarter array (idx_quarter_array.h) and item records (idx_item.h).

#include <array>
#include <cstddef>
#include <cstdint>

#include "format/form.h"
#include "format/server_blocks.h"
#include "framevault/time.h"
#include "framevault/types.h"

namespace fv {

// Version-0 files store only the first IdxHeaderSize(Form::kShort) bytes, up to `host`.
struct IdxFileHeader {
  // All zero, version included, but for the space position of an empty file.
  void Reset(Form form);

  // Makes this the clean header of a file without items; the caller then sets `dirty`, `spacePos`,
  // `latestItemSize` and the dat range as they stand. `day` must be a pure date. The target server
  // id is the channel's, whatever `identity` says; version 0 stores no server id.
  void Init(Form form, uint64_t seq, const _ZATIME& day, const ChannelKey& channel,
            const FileIdentity& identity);

  // Takes the next item into `latestItemSize` and the dat range. False when its dat is older than
  // the newest so far.
  [[nodiscard]] bool AddDatSeq(uint32_t itemSize, uint64_t datSeq);

  uint32_t dirty = 0;     // 1 from the file's creation to its first flush, and while under repair
  uint32_t spacePos = 0;  // where the next item record goes
  uint32_t latestItemSize = 0;
  Form version = Form::kShort;
  uint64_t idxSeq = 0;
  uint64_t reserved0 = 0;
  _ZATIME date;
  int32_t deviceId = 0;
  int32_t streamId = 0;
  uint64_t reserved1 = 0;
  uint64_t minDatSeq = 0;
  uint64_t maxDatSeq = 0;
  uint64_t hostServerId = 0;
  uint64_t targetServerId = 0;
  std::array<uint8_t, 16> reserved2{};
  ServerBlocks target;
  ServerBlocks host;
};
static_assert(sizeof(IdxFileHeader) == 528);
static_assert(offsetof(IdxFileHeader, date) == 32);
static_assert(offsetof(IdxFileHeader, minDatSeq) == 64);
static_assert(offsetof(IdxFileHeader, target) == 112);
static_assert(offsetof(IdxFileHeader, host) == 320);

inline constexpr uint32_t kIdxQuarterArraySize = 3072;

// Also the position of the quarter array.
constexpr uint32_t IdxHeaderSize(Form version) {
  return version == Form::kLong ? sizeof(IdxFileHeader) : offsetof(IdxFileHeader, host);
}

// The position of a file's first item record.
constexpr uint32_t IdxItemsPos(Form version) {
  return IdxHeaderSize(version) + kIdxQuarterArraySize;
}
static_assert(IdxItemsPos(Form::kShort) == 3392 && IdxItemsPos(Form::kLong) == 3600);

struct _ZaFile;

// Sets the dirty word of the file's header, changing nothing else, and flushes: a set-up has the
// day of a dirty file rebuilt. A failure leaves its reason in the file.
[[nodiscard]] bool MarkDirty(_ZaFile& idx);

// Checks a header against the name of its file: version, sequence number, day and channel. Its dat
// range must be in order; a caller that knows the range compares it itself. `hostServerId` counts
// in version 1 only.
[[nodiscard]] bool ValidateIdxHeader(const IdxFileHeader& header, const ZaFileInfo& idx,
                                     uint32_t expectedDirty, uint64_t hostServerId);

}  // namespace fv
