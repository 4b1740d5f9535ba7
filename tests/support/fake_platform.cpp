/*
 * Puts a seam between the library and the system that can fail file calls and memory requests,
 * shrink volumes and shift the clocks. The public methods only edit a shared state, and the
 * library's calls consult it through the overrides. Its mutex guards everything but the two
 * atomics.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>
#include "support/host_code.h"

namespace fv::test {
namespace {

namespace fs = std::filesystem;

uint64_t BytesIn(const std::string& folder) {
  uint64_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    // An entry whose size cannot be read, such as a file deleted meanwhile, adds nothing. A
    // missing folder yields a total of 0.
    const uint64_t size = it->file_size(error);
    if (!error) total += size;
  }
  return total;
}

bool IsWithin(const std::string& path, const std::string& folder) {
  // The slash keeps "/a/vol2" from counting as inside "/a/vol".
  return path == folder || path.starts_with(folder + "/");
}

}  // namespace

class FakePlatform::State final : public platform::Seam {
 public:
  SystemError BeforeFileCall(FileCall call, const std::string& path) override {
    const HostCode host;
    std::unique_lock lock(mutex);
    if (const auto observe = observer) {
      // The observer runs unlocked so that it may block or use the FakePlatform itself. The copied
      // pointer keeps it alive if Observe replaces it meanwhile.
      lock.unlock();
      (*observe)(call, path);
      lock.lock();
    }
    for (Fault& fault : faults) {
      const bool matches =
          fault.call.value_or(call) == call && path.find(fault.pathContains) != path.npos;
      // The search ends at the first fault that fires, so later faults do not count this call
      // against their own skips.
      if (matches && Fires(fault)) return fault.error;
    }
    return SystemError::kNone;
  }

  bool BeforeTakingMemory() override {
    std::lock_guard lock(mutex);
    return !memoryFault || !Fires(*memoryFault);
  }

  platform::DiskSpace AdjustDiskSpace(const std::string& path, platform::DiskSpace real) override {
    const HostCode host;
    std::lock_guard lock(mutex);
    for (const auto& [folder, size] : volumes) {
      // The min keeps an overfull volume at 0 bytes free, where the unsigned subtraction would
      // wrap to a huge number.
      if (IsWithin(path, folder)) return {size - std::min(size, BytesIn(folder)), size};
    }
    return real;
  }

  uint32_t AdjustTick(uint32_t real) override { return real + tickOffsetMs; }

  _ZATIME AdjustLocalTime(const _ZATIME& real) override {
    std::lock_guard lock(mutex);
    return ZaTimeAddSpan64(fixedTime.value_or(real), clockOffsetMs);
  }

  // Counts one matching call; the caller must hold the mutex. With skip 2 and times 1, the first
  // two calls pass, the third fails and later ones pass again.
  bool Fires(Fault& fault) {
    if (fault.times == 0 || fault.skip-- > 0) return false;
    if (fault.times != Fault::kForever) --fault.times;
    ++faultsFired;
    return true;
  }

  std::mutex mutex;
  std::vector<Fault> faults;
  std::optional<Fault> memoryFault;
  std::atomic<int> faultsFired = 0;
  std::shared_ptr<std::function<void(FileCall, const std::string&)>> observer;
  std::map<std::string, uint64_t, std::greater<>> volumes;  // inner folders first
  std::atomic<uint32_t> tickOffsetMs = 0;
  std::optional<_ZATIME> fixedTime;
  uint64_t clockOffsetMs = 0;
};

FakePlatform::FakePlatform() : m_state(std::make_shared<State>()) {
  platform::InstallSeam(m_state);
}

FakePlatform::~FakePlatform() { platform::InstallSeam(nullptr); }

void FakePlatform::Inject(Fault fault) {
  std::lock_guard lock(m_state->mutex);
  m_state->faults.push_back(std::move(fault));
}

void FakePlatform::RefuseMemory(int skip, int times) {
  std::lock_guard lock(m_state->mutex);
  m_state->memoryFault = Fault{.skip = skip, .times = times};
}

// FaultsFired keeps its count.
void FakePlatform::ClearFaults() {
  std::lock_guard lock(m_state->mutex);
  m_state->faults.clear();
  m_state->memoryFault.reset();
}

int FakePlatform::FaultsFired() const { return m_state->faultsFired; }

void FakePlatform::Observe(std::function<void(FileCall, const std::string&)> observer) {
  std::lock_guard lock(m_state->mutex);
  m_state->observer =
      observer ? std::make_shared<decltype(observer)>(std::move(observer)) : nullptr;
}

void FakePlatform::SetVolumeSize(const std::string& folder, uint64_t totalBytes) {
  std::lock_guard lock(m_state->mutex);
  m_state->volumes[folder] = totalBytes;
}

void FakePlatform::Advance(uint32_t ms) {
  std::lock_guard lock(m_state->mutex);
  m_state->tickOffsetMs += ms;
  m_state->clockOffsetMs += ms;
}

void FakePlatform::SetLocalTime(const _ZATIME& time) {
  std::lock_guard lock(m_state->mutex);
  m_state->fixedTime = time;
  // Drops earlier advances, so the clock shows exactly the given time until the next Advance. The
  // tick count keeps its offset.
  m_state->clockOffsetMs = 0;
}

}  // namespace fv::test
