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
  // For a day without idx files that is older than one with: the number that its new idx file must
  // have to keep the channel's numbers in day order. Otherwise the next number will do.
  std::optional<uint64_t> newIdxSeq;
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
