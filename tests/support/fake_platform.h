#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framevault/time.h"
#include "platform/seam.h"

namespace fv::test {

using platform::FileCall;

// Which file calls fail.
struct Fault {
  static constexpr int kForever = -1;

  std::optional<FileCall> call;  // any, when empty
  std::string pathContains;      // a rename or a copy is matched by its source
  SystemError error = SystemError::kDeviceFailure;
  int skip = 0;  // matching calls that succeed first
  int times = 1;
};

// Steps between the library and the system for as long as it lives. Files stay real. Thread-safe.
class FakePlatform {
 public:
  FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;
  ~FakePlatform();

  void Inject(Fault fault);
  // Refuses requests for pages and for pooled blocks and buffers, counted as a Fault counts calls.
  void RefuseMemory(int skip, int times);
  void ClearFaults();
  // How many calls were made to fail.
  int FaultsFired() const;

  // `observer` runs before every file call, on the caller's thread; it may block.
  void Observe(std::function<void(FileCall, const std::string& path)> observer);

  // Makes `folder` a volume of its own, whose free space is its size less the files in it.
  void SetVolumeSize(const std::string& folder, uint64_t totalBytes);

  // Moves the tick count and the wall clock forward. A thread notices at its next pass.
  void Advance(uint32_t ms);
  // Sets the wall clock, which then stands still but for Advance.
  void SetLocalTime(const _ZATIME& time);

 private:
  class State;
  std::shared_ptr<State> m_state;
};

}  // namespace fv::test
