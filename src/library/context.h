#pragma once

#include <memory>

#include "constellation/constellation_ctrl.h"
#include "foundation/notify.h"
#include "foundation/resource_pools.h"
#include "host/host_callbacks.h"
#include "host/host_server_registry.h"
#include "host/location_claim.h"
#include "host/memory_meter.h"
#include "host/parameters.h"
#include "host/server_id_map.h"
#include "index/autarky/autarky_ctrl.h"
#include "index/main/idx_ctrl.h"
#include "index/main/idx_file_pool.h"
#include "index/query/live_recording_state.h"
#include "index/query/query_pool.h"
#include "recording/data_receiver.h"
#include "recording/file_ctrl.h"
#include "recording/file_writer.h"
#include "recording/section_ctrl.h"
#include "storage/recycling/recycle_ctrl.h"
#include "tools/repair/repair_ctrl.h"

namespace fv {

// Writes the log's last line, once all that could still report is gone.
class ClosingLine {
 public:
  explicit ClosingLine(CZaLog& log) : m_log(log) {}
  ~ClosingLine();

 private:
  CZaLog& m_log;
};

// Owns every component of one library object and hands each the others that it uses. A member
// refers only to those above it, but for the links that Init makes; these are followed only while
// a service is set up, which none may be at destruction.
struct FramevaultContext {
  // Connects the components, starts the hub's thread and fills the file pools.
  [[nodiscard]] bool Init();

  // Builds the pools that a service needs, once it has claimed its locations and while it is
  // stopped. The shared pools are rebuilt only when the other service holds no locations.
  [[nodiscard]] bool PrepareResources(LocationUse service);

  // Ends the queries on a service that has stopped: what they remember is of its set-up.
  void EndQueries(LocationUse service);

  CZaLog& LibraryLog() { return *hub.Log(0); }

  CZaNotify hub;
  ClosingLine closingLine{LibraryLog()};
  LocationClaim claim;
  Parameters parameters;
  HostCallbacks host;
  HostServerRegistry registry{hub};
  ServerIdMap aliases;
  ResourcePools pools{hub};
  CZaIdxFilePool idxFilePool;
  MemoryMeter memory{pools};

  CConstellationCtrl constellation{hub, parameters, pools, registry};
  CRecycleCtrl recycle{{hub, parameters, pools, host, registry, aliases}};
  CIdxCtrl index{{hub, parameters, pools, idxFilePool, host, registry, aliases, memory, recycle}};
  CAutarkyCtrl autarky{hub, parameters, pools};
  CZaRepairCtrl repair{{hub, registry, recycle, index}};

  const RecordingServices writePath{hub, parameters, pools, recycle, registry, aliases};
  CFileWriter writer{writePath, index, constellation};
  CFileCtrl files{writePath, writer};
  CZaSectionCtrl sections{writePath, writer, files};
  CDataReceiver receiver{writePath, writer, sections, index, memory};

  LiveRecordingState recordingState{files, recycle};
  // Made by the first set-up and then kept, because the host may still hold any of its queries.
  std::unique_ptr<CZaQueryPool> queryPool;

 private:
  bool RebuildSharedPools();
  bool PrepareQueryPool();
};

}  // namespace fv
