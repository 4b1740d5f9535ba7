#pragma once

#include <string>
#include <vector>

#include "foundation/io_buffer_pool.h"
#include "foundation/io_counter.h"
#include "foundation/locations.h"
#include "index/main/index_services.h"
#include "index/query/idx_item_cache.h"
#include "index/query/slot_pool.h"

namespace fv {

class SectionMirror;

// What the channel indexes share from one start of the controller to its stop. Used under the
// controller's lock. The resource pools must have been prepared.
struct IndexEnvironment : IndexServices {
  IndexEnvironment(const IndexServices& services, LocationView locations,
                   SectionMirror* sectionMirror);

  bool HasLocation(int32_t location) const {
    return location >= 0 && static_cast<size_t>(location) < roots.size();
  }

  std::vector<std::string> roots;  // by location index
  SectionMirror* const mirror;     // null unless in Constellation mode
  const ItemStorage itemStorage;
  CIdxItemCache itemCache;
  CZaSlotPool quarterArrays;
  CZaIoCounter ioCounter;
  const IoBuffer scratch;  // for reading tables; none when memory was short
  // The idx files that this run made and could not take in: the header did not go to disk, or did
  // not come back. Each stays on disk, where the next set-up rebuilds its day. Another file for the
  // same channel, location and day would cost the oldest recording each time, and the disk would
  // fail it alike. Kept here, since a channel whose only file failed has no index to keep it.
  std::vector<ZaFileInfo> unadmittedIdxFiles;
};

}  // namespace fv
