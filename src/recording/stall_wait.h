#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace fv {

// Waits on `changed` under `lock` until `done()` holds. A writer that is busy may take as long as
// its backlog needs, so the wait gives up, with false, only when `progress` (the writer's count of
// finished messages) has not moved for a whole `stallLimit`: a system call that does not return.
template <class Done>
bool AwaitUnlessStalled(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                        Done done, const std::function<uint64_t()>& progress,
                        std::chrono::milliseconds stallLimit) {
  // How often the wait looks at the writer's progress.
  constexpr int kLooksPerLimit = 10;
  constexpr std::chrono::milliseconds kShortestLook(1);
  const std::chrono::milliseconds look = std::max(stallLimit / kLooksPerLimit, kShortestLook);
  uint64_t seen = progress();
  std::chrono::milliseconds still(0);
  while (!changed.wait_for(lock, look, done)) {
    const uint64_t now = progress();
    still = now == seen ? still + look : std::chrono::milliseconds(0);
    seen = now;
    if (still >= stallLimit) return false;
  }
  return true;
}

}  // namespace fv
