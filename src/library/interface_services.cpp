// IFramevault: setting up, starting and stopping the services, and what they are set up with.

#include "foundation/path.h"
#include "host/resource_setup.h"
#include "library/framevault_imp.h"
#include "library/host_arrays.h"

namespace fv {
namespace {

// The source lines under which an operation refuses its arguments.
enum class Refusal : uint32_t {
  kSetupLocations = 1184,
  kSetupChannels = 1191,
  kSetupLimits = 1198,
  kSetupUseRecord = 1207,
  kSetupWorkerThread = 1217,
  kCompareLocations = 1472,
  kCompareChannels = 1479,
  kAutarkyLocations = 1510,
  kAutarkyIdentity = 1517,
};

int Refuse(CZaNotify& hub, Refusal site, const char* argument) {
  hub.Error({kServiceSourceFile, static_cast<uint32_t>(site)}, errors::kInvalidParameter, argument);
  return 0;
}

}  // namespace

bool FramevaultImp::Retire() {
  const bool idle = Locked([&] {
    if (AnyServiceRuns()) return false;
    m_analyzers.clear();
    m_autarky.DropSetup();
    m_recording.DropSetup();
    return true;
  });
  // The callbacks may call this object, so they get their last reports while it is still whole.
  return idle && m_context.hub.Stop();
}

int FramevaultImp::SetupService(const ZaLocationInfo* locations, const ZaLocationRecord* records,
                                int32_t locationCount, const channel_info* channels,
                                int32_t channelCount, const time_span_limit* limits,
                                int32_t limitCount, int64_t suspectIdxSeq, int32_t useRecord,
                                int32_t useWorkerThread, int32_t* maxChannelCount) {
  const RecordingService::Settings settings{
      .storage = {HostSpan(locations, locationCount), HostSpan(channels, channelCount),
                  HostSpan(limits, limitCount), useRecord != 0},
      .records = HostSpan(records, locationCount),
      .suspectIdxSeq = static_cast<uint64_t>(suspectIdxSeq),
      .useWorkerThread = useWorkerThread != 0,
      .maxChannelCount = maxChannelCount};

  CZaNotify& hub = m_context.hub;
  if (settings.storage.locations.empty()) {
    return Refuse(hub, Refusal::kSetupLocations, "location_info");
  }
  if (!CountAgrees(channels, channelCount)) {
    return Refuse(hub, Refusal::kSetupChannels, "channel_info");
  }
  if (!CountAgrees(limits, limitCount)) {
    return Refuse(hub, Refusal::kSetupLimits, "time_span_limit");
  }
  if (useRecord == 0 && channelCount > 0) {
    return Refuse(hub, Refusal::kSetupUseRecord, "use_record");
  }
  if (useWorkerThread == 0 && (useRecord != 0 || limitCount > 0)) {
    return Refuse(hub, Refusal::kSetupWorkerThread, "use_worker_thread");
  }
  return Locked([&] { return m_recording.Setup(settings); });
}

int FramevaultImp::GetRecordingLocations(ZaLocationInfo* locations, int32_t capacity,
                                         int32_t* total) {
  return Locked([&] {
    return CopyRows(m_context.claim.Locations(LocationUse::kRecording), locations, capacity, total);
  });
}

int FramevaultImp::GetLocationRecords(ZaLocationRecord* records, int32_t capacity, int32_t* total) {
  return Locked([&] {
    std::vector<ZaLocationRecord> all;
    for (const LabelledLocation& each : m_context.hub.GetLocations()) all.push_back(each.record);
    return CopyRows(all, records, capacity, total);
  });
}

int FramevaultImp::CompareConfiguration(const ZaLocationInfo* locations, int32_t locationCount,
                                        const channel_info* channels, int32_t channelCount,
                                        uint32_t* locationsChanged, ChannelChange* changes,
                                        int32_t capacity, int32_t* total, int32_t* copied) {
  const auto proposed = HostSpan(locations, locationCount);
  if (proposed.empty()) return Refuse(m_context.hub, Refusal::kCompareLocations, "location_info");
  if (!CountAgrees(channels, channelCount)) {
    return Refuse(m_context.hub, Refusal::kCompareChannels, "channel_info");
  }
  return Locked([&] {
    const auto compared =
        m_context.recycle.CompareConfiguration(proposed, HostSpan(channels, channelCount));
    const ConfigurationDiff diff = compared.value_or(ConfigurationDiff{});
    SetIfGiven(locationsChanged, diff.locationsChanged);
    CopyRows(diff.channels, changes, capacity, total, copied);
    return compared.has_value();
  });
}

int FramevaultImp::SetupAutarkyService(const ZaLocationInfo* locations, int32_t locationCount,
                                       const uint8_t* identity, int32_t identityLength,
                                       const ZaChar* pathFilter, int32_t workerMode) {
  AutarkyService::Settings settings{.locations = HostSpan(locations, locationCount),
                                    .identity = HostSpan(identity, identityLength),
                                    .useWorkerThread = workerMode != 0};
  if (settings.locations.empty()) {
    return Refuse(m_context.hub, Refusal::kAutarkyLocations, "location_info_autarky");
  }
  if (!CountAgrees(identity, identityLength) || identityLength > kHostServerIdentitySize) {
    return Refuse(m_context.hub, Refusal::kAutarkyIdentity, "host_server_info");
  }
  return Locked([&] {
    settings.pathFilter = PathFromHost(pathFilter);
    if (pathFilter != nullptr && !settings.pathFilter) {
      m_context.hub.Error(Here(kServiceSourceFile), errors::kInvalidParameter, "path_filter");
      return false;
    }
    return m_autarky.Setup(settings);
  });
}

int FramevaultImp::GetAutarkyLocations(ZaLocationInfo* locations, int32_t capacity,
                                       int32_t* total) {
  return Locked([&] {
    return CopyRows(m_context.claim.Locations(LocationUse::kAutarky), locations, capacity, total);
  });
}

int FramevaultImp::GetRepairProgress(uint32_t* active, uint32_t* datDone, uint32_t* datTotal,
                                     uint32_t* idxDone, uint32_t* idxTotal) {
  return Locked([&] {
    const std::optional<RepairCounts> progress = m_context.repair.GetProgress();
    const RepairCounts counts = progress.value_or(RepairCounts());
    // The worker outlives its work by a minute, which the host need not wait for.
    SetIfGiven(active, progress.has_value() && !progress->AllDone());
    SetIfGiven(datDone, counts.datsDone);
    SetIfGiven(datTotal, counts.datsTotal);
    SetIfGiven(idxDone, counts.idxDone);
    SetIfGiven(idxTotal, counts.idxTotal);
    return 1;
  });
}

int FramevaultImp::StartService() {
  return Locked([&] { return m_recording.Start(); });
}

int FramevaultImp::StopService() {
  return Locked([&] {
    m_recording.Stop();
    return true;
  });
}

int FramevaultImp::StartAutarkyService() {
  return Locked([&] { return m_autarky.Start(); });
}

int FramevaultImp::StopAutarkyService() {
  return Locked([&] {
    m_autarky.Stop();
    return true;
  });
}

int FramevaultImp::LockDatFile(const ZaChar* datPath) {
  return m_recording.IsRunning() && Guarded([&] {
           const auto path = PathFromHost(datPath);
           return path && m_context.recycle.LockDatFileByPath(*path);
         });
}

int FramevaultImp::UnlockDatFile(const ZaChar* datPath) {
  return m_recording.IsRunning() && Guarded([&] {
           const auto path = PathFromHost(datPath);
           return path && m_context.recycle.UnlockDatFileByPath(*path);
         });
}

int FramevaultImp::FetchConstellationDat(const ZaChar* datFileName, const ZaChar* folder) {
  return Guarded([&] {
    const auto name = PathFromHost(datFileName);
    const auto target = PathFromHost(folder);
    return name && target && m_context.constellation.CnCopyDatFromStore(*name, *target);
  });
}

}  // namespace fv
