#include "library/autarky_service.h"

#include "host/server_identity.h"
#include "library/context.h"
#include "library/service_errors.h"

namespace fv {
namespace {

constexpr ReportSite kSetupWhileStarted{kServiceSourceFile, 1527};
constexpr ReportSite kLocationsClaimed{kServiceSourceFile, 1535};
constexpr ReportSite kIdentityIsEmpty{kServiceSourceFile, 1550};

}  // namespace

bool AutarkyService::Setup(const Settings& settings) {
  CZaNotify& hub = m_context.hub;
  if (m_running) return Fail(hub, kSetupWhileStarted, errors::kInvalidOperation, kAlreadyStarted);

  // An earlier set-up still borrows from the pools that this one may replace.
  DropSetup();
  const bool ready = RunSteps(hub, [&] { return TrySetup(settings); });
  if (!ready) DropSetup();
  return ready;
}

bool AutarkyService::Start() {
  if (m_running) return false;
  m_running = RunSteps(m_context.hub, [&] { return m_context.autarky.Run(); });
  if (!m_running) DropSetup();
  return m_running;
}

void AutarkyService::Stop() {
  if (m_running.exchange(false)) DropSetup();
}

void AutarkyService::DropSetup() {
  m_context.autarky.Stop();
  m_context.EndQueries(LocationUse::kAutarky);
  m_context.claim.Release(LocationUse::kAutarky);
}

bool AutarkyService::TrySetup(const Settings& settings) {
  CZaNotify& hub = m_context.hub;
  if (!m_context.claim.SetLocations(LocationUse::kAutarky, settings.locations)) {
    return Fail(hub, kLocationsClaimed, errors::kDuplicateLocations);
  }
  const uint64_t defaultServerId = ServerIdOfIdentity(settings.identity);
  if (!settings.identity.empty() && defaultServerId == 0) {
    return Fail(hub, kIdentityIsEmpty, errors::kHostServerIdFailed);
  }
  if (!m_context.PrepareResources(LocationUse::kAutarky)) return false;
  hub.SetLocations2(settings.locations);
  return m_context.autarky.Start({.threaded = settings.useWorkerThread,
                                  .locations = settings.locations,
                                  .identity = settings.identity,
                                  .defaultServerId = defaultServerId,
                                  .pathFilter = settings.pathFilter});
}

}  // namespace fv
