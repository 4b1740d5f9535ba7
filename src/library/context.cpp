#include "library/context.h"

#include "library/service_errors.h"
#include "library/version.h"

namespace fv {
namespace {

constexpr ReportSite kItemChunksNotMade{kServiceSourceFile, 868, NotifyKind::kWarning};
constexpr ReportSite kQueryPoolNotFilled{kServiceSourceFile, 914, NotifyKind::kWarning};

constexpr int kInitialFiles = 256;
constexpr int kInitialIdxFiles = 1024;

}  // namespace

ClosingLine::~ClosingLine() {
  Guarded([&] {
    m_log.Write(LogLevel::kInfo, Format("Destroy Framevault(%s)", VersionText().c_str()));
  });
}

bool FramevaultContext::Init() {
  recycle.Connect({.index = &index,
                   .repair = &repair,
                   .repairMonitor = &repair,
                   .constellation = &constellation});
  index.Connect(&constellation);
  constellation.Connect(recycle);
  return hub.Start() && pools.filePool.Init(kInitialFiles) && idxFilePool.Init(kInitialIdxFiles);
}

bool FramevaultContext::PrepareResources(LocationUse service) {
  const bool forRecording = service == LocationUse::kRecording;
  const bool sharedPoolsInUse =
      claim.Holds(forRecording ? LocationUse::kAutarky : LocationUse::kRecording);

  const auto meterSuspended = memory.Suspend();
  if (!sharedPoolsInUse) {
    DropRecordingPools(pools);
    if (!RebuildSharedPools()) return false;
  }
  return !forRecording || BuildRecordingPools(hub, parameters, pools);
}

void FramevaultContext::EndQueries(LocationUse service) {
  if (!queryPool) return;
  if (service == LocationUse::kAutarky) {
    queryPool->EndQueries(kSourceAutarky);
  } else {
    queryPool->EndQueries(kSourceMain);
    queryPool->EndQueries(kSourceConstellation);
  }
}

bool FramevaultContext::RebuildSharedPools() {
  // A callback may have opened one more while its service was stopping.
  EndQueries(LocationUse::kRecording);
  EndQueries(LocationUse::kAutarky);
  host.LoadLimitParameters(parameters);
  if (!BuildSharedPools(hub, parameters, pools)) return false;

  if (parameters.CacheItemCountPerChunk > 0) {
    pools.itemChunkAllocator = CreateChunkAllocator(
        *pools.blockAllocator, parameters.CacheItemCountPerChunk, parameters.MaxChunkAllocCount);
    if (!pools.itemChunkAllocator) return Fail(hub, kItemChunksNotMade, errors::kMemoryExhausted);
  }
  return PrepareQueryPool();
}

bool FramevaultContext::PrepareQueryPool() {
  const ItemStorage items = ItemStorage::For(hub, parameters, pools);
  if (queryPool) {
    queryPool->SetItemStorage(items);
    return true;
  }
  queryPool = std::make_unique<CZaQueryPool>(QueryEnvironment{hub, pools, items, recordingState,
                                                              index.Queries(), autarky.Queries(),
                                                              constellation.Queries()});
  return queryPool->Init(InitialObjectCount(parameters)) ||
         Fail(hub, kQueryPoolNotFilled, errors::kMemoryExhausted);
}

}  // namespace fv
