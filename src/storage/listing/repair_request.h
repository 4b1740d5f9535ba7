#pragma once

#include <cstdint>
#include <optional>

#include "storage/listing/file_info_array.h"

namespace fv {

// Files that a crash may have left broken. All belong to one location, one channel, one day and
// one name form, and each list ascends strictly by seq. Either list may be empty.
struct ZaRepairMsg {
  int locationId = 0;
  FileInfoArray idxFiles;
  FileInfoArray datFiles;
  // For a day older than one with idx files: the number that its next new idx file must have to
  // keep the channel's numbers in day order. Otherwise the next number will do.
  std::optional<uint64_t> newIdxSeq;
  // False for a day without idx files when no number in day order could be had: its dats are
  // repaired, and wait for a later set-up to give them their idx file.
  bool mayMakeIdx = true;
  // How many new idx files the day may have in day order, from newIdxSeq on. A day whose sections
  // go back in time needs more than one.
  static constexpr uint64_t kAnyIdxCount = UINT64_MAX;
  uint64_t newIdxCount = kAnyIdxCount;
};

// Where storage hands in what must be repaired.
class RepairRequestSink {
 public:
  virtual ~RepairRequestSink() = default;

  // Queues the request; false when it is refused. Called during set-up under the recycle lock, so
  // it must neither block nor call back into storage.
  [[nodiscard]] virtual bool PostRepairMsg(ZaRepairMsg request) = 0;
};

}  // namespace fv
