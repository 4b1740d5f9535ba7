#pragma once

#include <cstdint>

#include "foundation/resource_pools.h"
#include "host/host_callbacks.h"
#include "host/host_server_registry.h"
#include "host/memory_meter.h"
#include "host/parameters.h"
#include "host/server_id_map.h"
#include "support/fake_host.h"
#include "support/observed_hub.h"

namespace fv::test {

// All that the library gives its components, so that one of them can be tested alone. Change
// `parameters` freely; after a change of a capacity parameter, call BuildPools.
struct HostFixture {
  // With the pools built, for 8 channels, and kLocalServerId as this host.
  HostFixture();

  void BuildPools();
  // Makes a server known, with the blocks of MakeServerBlocks.
  void AddServer(uint64_t serverId);

  ObservedHub reports;
  CZaNotify& hub = reports.Hub();
  FakeHost host;  // behind `callbacks`: the clock and the stored sequence state
  HostCallbacks callbacks;
  Parameters parameters;
  ResourcePools pools{hub};
  MemoryMeter memory{pools};
  HostServerRegistry registry{hub};
  ServerIdMap aliases;
};

}  // namespace fv::test
