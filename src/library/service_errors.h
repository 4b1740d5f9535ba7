#pragma once

#include "foundation/check.h"
#include "foundation/notify.h"
#include "host/resource_setup.h"

namespace fv {

// Reports why a step of a service failed, and gives that step's result.
template <class... Args>
bool Fail(CZaNotify& hub, const ReportSite& site, const ErrorRow<Args...>& row,
          std::type_identity_t<Args>... arguments) {
  hub.Error(site, row, arguments...);
  return false;
}

// Runs the steps of a set-up or a start. Running out of memory is one more way for them to fail, so
// that the caller always gets to undo them.
template <class Steps>
bool RunSteps(CZaNotify& hub, Steps steps) {
  const auto succeeded = Guarded([&] { return std::optional<bool>(steps()); });
  if (succeeded) return *succeeded;
  return Fail(hub, Here(kServiceSourceFile, NotifyKind::kWarning), errors::kMemoryExhausted);
}

inline constexpr const char* kAlreadyStarted = "service is already started";

}  // namespace fv
