#pragma once

#include <cstdint>

#include "framevault/types.h"
#include "index/query/idx_item.h"

namespace fv {

// A channel of which the main index holds at least one dat.
struct ChannelDats {
  ChannelKey channel;
  DatIdRange dats;

  bool operator==(const ChannelDats&) const = default;
};

// Bytes moved since the last time of asking.
struct IndexTraffic {
  uint64_t idxRead = 0;
  uint64_t idxWritten = 0;
  uint64_t payloadRead = 0;
};

}  // namespace fv
