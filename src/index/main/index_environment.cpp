/*
 * Builds what the channel indexes share, from the services, the parameters and the locations.
 */
#include "index/main/index_environment.h"

#include "foundation/resource_pools.h"
#include "host/parameters.h"

namespace fv {

// The item cache is built from the item storage, so the storage has to stay declared ahead of it.
IndexEnvironment::IndexEnvironment(const IndexServices& services, LocationView locations,
                                   SectionMirror* sectionMirror)
    : IndexServices(services),
      mirror(parameters.ConstellationMode() ? sectionMirror : nullptr),
      itemStorage(ItemStorage::For(hub, parameters, pools)),
      itemCache(itemStorage, parameters.CacheHostelSize * static_cast<int64_t>(kMiB)),
      quarterArrays(*pools.blockAllocator),
      ioCounter(pools.statisticsEnabled),
      scratch(pools.ioBufferPool->Get()) {
  roots = RootPaths(locations);
}

}  // namespace fv
