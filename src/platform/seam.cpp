/*
 * Holds the process's one seam and asks it before file calls and allocations; with none installed,
 * everything is permitted.
 */
#include "platform/seam.h"

#include <atomic>
#include <mutex>

namespace fv::platform {
namespace {

std::atomic<bool> installed = false;
std::mutex seamMutex;
std::shared_ptr<Seam> currentSeam;

}  // namespace

void InstallSeam(std::shared_ptr<Seam> seam) {
  std::lock_guard lock(seamMutex);
  installed = seam != nullptr;
  currentSeam = std::move(seam);
}

std::shared_ptr<Seam> InstalledSeam() {
  if (!installed) return nullptr;
  std::lock_guard lock(seamMutex);
  // The copy keeps the seam alive while the caller uses it, even if another replaces it meanwhile.
  // It is null if the seam was removed after the flag was read.
  return currentSeam;
}

Status Permit(FileCall call, const std::string& path) {
  const auto seam = InstalledSeam();
  return seam ? seam->BeforeFileCall(call, path) : SystemError::kNone;
}

bool PermitMemory() {
  const auto seam = InstalledSeam();
  return !seam || seam->BeforeTakingMemory();
}

}  // namespace fv::platform
