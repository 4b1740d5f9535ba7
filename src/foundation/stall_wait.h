#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace fv {

// Waits on `condition`, whose mutex `lock` holds, until `done` holds. A party that is busy may take
// as long as its work needs, so the wait gives up, with false, only when `progress` has not moved
// for a whole `stallLimit`: a system call that does not return.
template <class Done>
[[nodiscard]] bool AwaitUnlessStalled(std::condition_variable& condition,
                                      std::unique_lock<std::mutex>& lock, Done done,
                                      const std::function<uint64_t()>& progress,
                                      std::chrono::milliseconds stallLimit) {
  constexpr int kLooksPerLimit = 10;
  constexpr std::chrono::milliseconds kShortestLook(1);
  const std::chrono::milliseconds look = std::max(stallLimit / kLooksPerLimit, kShortestLook);
  uint64_t seen = progress();
  std::chrono::milliseconds still(0);
  while (!condition.wait_for(lock, look, done)) {
    const uint64_t now = progress();
    still = now == seen ? still + look : std::chrono::milliseconds(0);
    seen = now;
    if (still >= stallLimit) return false;
  }
  return true;
}

}  // namespace fv
