#pragma once

namespace fv {

class CZaNotify;
class HostServerRegistry;
class RepairRequestSink;
class ServerIdMap;

// What the tables of the storage locations use of the rest of the library.
struct StorageServices {
  CZaNotify& hub;
  HostServerRegistry& registry;
  const ServerIdMap& aliases;
  RepairRequestSink& repair;
};

}  // namespace fv
