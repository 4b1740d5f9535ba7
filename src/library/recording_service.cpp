#include "library/recording_service.h"

#include "foundation/time.h"
#include "library/context.h"
#include "library/service_errors.h"
#include "platform/descriptor_limit.h"
#include "storage/listing/file_holder_set.h"

namespace fv {
namespace {

constexpr ReportSite kListingFailed{kServiceSourceFile, 792};
constexpr ReportSite kSetupWhileStarted{kServiceSourceFile, 1226};
constexpr ReportSite kNoLocalServer{kServiceSourceFile, 1243};
constexpr ReportSite kLocationsClaimed{kServiceSourceFile, 1261};
constexpr ReportSite kNoRuntimeParameters{kServiceSourceFile, 1268};
constexpr ReportSite kTooManyChannels{kServiceSourceFile, 1316};
constexpr ReportSite kConstellationNotOpened{kServiceSourceFile, 1325};
constexpr ReportSite kNoSeqState{kServiceSourceFile, 1336};
constexpr ReportSite kRepairNotMade{kServiceSourceFile, 1343, NotifyKind::kWarning};
constexpr ReportSite kWatchdogNotStarted{kServiceSourceFile, 1722};
constexpr ReportSite kQueriesNotEnabled{kServiceSourceFile, 1737};
constexpr ReportSite kRepairNotStarted{kServiceSourceFile, 1745};
constexpr ReportSite kWriterNotStarted{kServiceSourceFile, 1756};
constexpr ReportSite kFileCtrlNotStarted{kServiceSourceFile, 1764};
constexpr ReportSite kReceiverNotStarted{kServiceSourceFile, 1778};
constexpr ReportSite kStartWithoutSetup{kServiceSourceFile, 1786};
constexpr ReportSite kTooFewDescriptors{kServiceSourceFile, 1317};

// A recording channel holds its dat and its day's idx file open, and a pre-recording one its store
// file, mostly instead of the dat. Queries, logs, listings and the host's own files need a share
// beside them.
constexpr uint64_t kDescriptorsPerChannel = 2;
constexpr uint64_t kDescriptorsBesideChannels = 256;

// Raises the soft limit no further than the channels need: a host may rely on a low one.
bool EnsureDescriptors(CZaNotify& hub, size_t channels) {
  if (channels == 0) return true;
  const uint64_t needed = channels * kDescriptorsPerChannel + kDescriptorsBesideChannels;
  const std::optional<platform::DescriptorLimit> limit = platform::GetDescriptorLimit();
  if (!limit || limit->soft >= needed) return true;  // a system that does not say limits nothing
  const bool raisable = limit->hard >= needed;
  if (raisable && platform::SetDescriptorSoftLimit(needed)) return true;
  return Fail(hub, kTooFewDescriptors, errors::kTooFewDescriptors, needed,
              raisable ? limit->soft : limit->hard);
}

}  // namespace

bool RecordingService::Setup(const Settings& settings) {
  CZaNotify& hub = m_context.hub;
  if (m_running) return Fail(hub, kSetupWhileStarted, errors::kInvalidOperation, kAlreadyStarted);
  const auto local = m_context.registry.Local();
  if (!local) return Fail(hub, kNoLocalServer, errors::kHostServerNotSet);

  // An earlier set-up still borrows from the pools that this one replaces.
  DropSetup();
  std::unique_ptr<CZaFileHolderSet> holders;  // outlives the undoing of what was built from it
  const bool ready = RunSteps(hub, [&] { return TrySetup(settings, local->serverId, holders); });
  if (!ready) DropSetup();
  return ready;
}

bool RecordingService::Start() {
  if (m_running) return false;
  m_running = RunSteps(m_context.hub, [&] { return TryStart(); });
  if (!m_running) DropSetup();
  return m_running;
}

void RecordingService::Stop() {
  if (m_running.exchange(false)) DropSetup();
}

// Each component stops before those that it feeds, so all that was taken reaches disk and index.
void RecordingService::DropSetup() {
  m_context.receiver.Stop();
  m_context.files.Stop();
  m_context.writer.Stop();
  m_context.index.Stop();
  m_context.repair.Destroy();
  m_context.recycle.Stop();
  m_context.constellation.Stop();
  m_context.EndQueries(LocationUse::kRecording);
  m_context.claim.Release(LocationUse::kRecording);
  m_context.hub.IrcSet().Clear();
}

bool RecordingService::TrySetup(const Settings& settings, uint64_t hostServerId,
                                std::unique_ptr<CZaFileHolderSet>& holders) {
  CZaNotify& hub = m_context.hub;
  const Parameters& parameters = m_context.parameters;
  const RecycleConfig& storage = settings.storage;

  hub.SetLocations(storage.locations, settings.records);
  if (!m_context.claim.SetLocations(LocationUse::kRecording, storage.locations)) {
    return Fail(hub, kLocationsClaimed, errors::kDuplicateLocations);
  }
  if (!m_context.host.LoadStartParameters(m_context.parameters)) {
    return Fail(hub, kNoRuntimeParameters, errors::kParametersFailed, "read-only");
  }
  if (!parameters.ConstellationMode()) {
    holders = ListAndSortFiles(storage.locations, hostServerId);
    if (!holders) return false;
  }
  if (!m_context.PrepareResources(LocationUse::kRecording)) return false;

  if (settings.maxChannelCount != nullptr) *settings.maxChannelCount = parameters.MaxChannelCount;
  const auto channelCount = static_cast<int32_t>(storage.channels.size());
  if (channelCount > parameters.MaxChannelCount) {
    return Fail(hub, kTooManyChannels, errors::kTooManyChannels, channelCount,
                parameters.MaxChannelCount);
  }
  if (storage.useRecord && !EnsureDescriptors(hub, storage.channels.size())) return false;
  if (!SetupStorage(storage, holders.get()) || !BuildIndex(settings, holders.get())) return false;
  if (storage.useRecord && !m_context.receiver.Init(parameters.MaxChannelCount)) return false;
  hub.EnableFirstBroken();
  return true;
}

std::unique_ptr<CZaFileHolderSet> RecordingService::ListAndSortFiles(
    std::span<const ZaLocationInfo> locations, uint64_t hostServerId) {
  auto holders = std::make_unique<CZaFileHolderSet>(m_context.hub, hostServerId);
  Stopwatch stopwatch;
  if (!holders->Init(locations)) return nullptr;

  CZaLog& log = m_context.LibraryLog();
  const ListingProgress listing = holders->AwaitListing();
  log.Write(LogLevel::kImportant, Format("Listed files: %d, %s", listing.listed,
                                         DurationToString(stopwatch.LapMs()).c_str()));
  if (!listing.failure) holders->SortAll();
  log.Write(LogLevel::kImportant, "Sort files: " + DurationToString(stopwatch.LapMs()));
  if (!listing.failure) return holders;

  // The listing's states are numbered as the kinds of report that they deserve.
  const auto state = static_cast<int32_t>(listing.failure->state);
  m_context.hub.Error(kListingFailed.As(static_cast<NotifyKind>(state)), errors::kListingFailed,
                      listing.failure->location, state);
  return nullptr;
}

bool RecordingService::SetupStorage(const RecycleConfig& config, CZaFileHolderSet* holders) {
  CZaNotify& hub = m_context.hub;
  // The back end has said why, and its error stays the last one.
  if (m_context.parameters.ConstellationMode() && !m_context.constellation.Open(config.locations)) {
    hub.Notify(kConstellationNotOpened);
    return false;
  }
  const auto saved = m_context.host.LoadSeqState();
  if (!saved) return Fail(hub, kNoSeqState, errors::kParametersFailed, "read-write");
  if (!m_context.repair.Init(config.locations)) {
    return Fail(hub, kRepairNotMade, errors::kMemoryExhausted);
  }
  return m_context.recycle.Start(config, holders, *saved);
}

// Each round withdraws the broken idx files from the listing, so the next build passes them over.
bool RecordingService::BuildIndex(const Settings& settings, CZaFileHolderSet* holders) {
  const CIdxCtrl::Setup setup{settings.useWorkerThread, settings.storage.locations, holders,
                              settings.suspectIdxSeq};
  std::vector<ZaFileInfo> withdrawn;
  while (auto broken = m_context.index.Start(setup)) {
    if (broken->empty()) return true;
    if (*broken == withdrawn) {
      return Fail(m_context.hub, Here(kServiceSourceFile), errors::kIndexCacheFailed);
    }
    if (!m_context.recycle.PostRepairs(*holders, *broken)) return false;
    withdrawn = std::move(*broken);
  }
  return false;
}

bool RecordingService::TryStart() {
  CZaNotify& hub = m_context.hub;
  if (m_context.index.GetLocationCount() < 1) {
    return Fail(hub, kStartWithoutSetup, errors::kUnspecified);
  }
  if (m_context.parameters.ConstellationMode() && !m_context.constellation.Start()) return false;
  if (!m_context.recycle.StartWatchdog()) {
    return Fail(hub, kWatchdogNotStarted, errors::kUnspecified);
  }
  hub.IrcSet().Clear();
  if (!m_context.index.EnableQueries()) return Fail(hub, kQueriesNotEnabled, errors::kUnspecified);
  if (!m_context.repair.Start()) return Fail(hub, kRepairNotStarted, errors::kUnspecified);
  return !m_context.recycle.UsesRecord() || StartWritePath();
}

bool RecordingService::StartWritePath() {
  CZaNotify& hub = m_context.hub;
  if (!m_context.writer.Start()) return Fail(hub, kWriterNotStarted, errors::kUnspecified);
  if (!m_context.files.Start()) return Fail(hub, kFileCtrlNotStarted, errors::kUnspecified);
  m_context.sections.Init();
  if (!m_context.receiver.Start()) return Fail(hub, kReceiverNotStarted, errors::kUnspecified);
  return true;
}

}  // namespace fv
