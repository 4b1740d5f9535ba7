#pragma once

namespace fv {

class CRecycleCtrl;
class CZaIdxFilePool;
class CZaNotify;
class HostCallbacks;
class HostServerRegistry;
class MemoryMeter;
class ServerIdMap;
struct Parameters;
struct ResourcePools;

// What the main index uses of the rest of the library. All of it outlives the index.
struct IndexServices {
  CZaNotify& hub;
  const Parameters& parameters;
  ResourcePools& pools;
  CZaIdxFilePool& idxFiles;
  const HostCallbacks& host;
  const HostServerRegistry& registry;
  const ServerIdMap& aliases;
  MemoryMeter& memory;
  CRecycleCtrl& recycle;
};

}  // namespace fv
