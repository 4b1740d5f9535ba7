/*
 * Replaces the global operator new and delete with malloc and free, so that a test can make a
 * chosen allocation fail. The new forms consult atomics that all threads share and the arming
 * functions set. The delete forms ignore them, so memory can be freed while allocations fail.
 */
#include "system/heap/failing_heap.h"

#include <sys/prctl.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/host_code.h"

namespace fv::test {
namespace {

std::atomic<bool> armed = false;
std::atomic<bool> forGood = false;
std::atomic<bool> failed = false;
std::atomic<int64_t> untilFailure = 0;
std::atomic<const char*> onlyThread = nullptr;

// Asked of the kernel each time, since a thread is named after it has begun to allocate.
bool IsOnTheThread() {
  const char* const name = onlyThread;
  if (name == nullptr) return true;
  char own[16] = {};
  return prctl(PR_GET_NAME, own) == 0 && std::strcmp(own, name) == 0;
}

bool MustFail() {
  // Returns before the countdown, so spared allocations use up none of the skips.
  if (!armed || HostCode::IsRunning() || !IsOnTheThread()) return false;
  // Takes the value before the decrement: with a skip of 2, calls see 2 and 1 and succeed, 0
  // fails, and negative values fail only for good.
  const int64_t left = untilFailure--;
  if (left > 0 || (left < 0 && !forGood)) return false;
  failed = true;
  return true;
}

void* Allocate(size_t size) noexcept {
  // malloc(0) may return null, which would pass for a failure.
  return MustFail() ? nullptr : std::malloc(size > 0 ? size : 1);
}

}  // namespace

void FailAllocations(int skip, Duration duration) { FailAllocationsOn(nullptr, skip, duration); }

void FailAllocationsOn(const char* threadName, int skip, Duration duration) {
  // Only the pointer is kept, so the name must outlive the armed period.
  onlyThread = threadName;
  untilFailure = skip;
  forGood = duration == Duration::kForGood;
  failed = false;
  // Set last, so that a thread that sees it finds the settings above in place.
  armed = true;
}

void StopFailingAllocations() { armed = false; }

bool AnAllocationFailed() { return failed; }

}  // namespace fv::test

// All the forms that pair up, since a sanitizer would otherwise mix its own with these.
void* operator new(size_t size) {
  if (void* memory = fv::test::Allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return fv::test::Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return fv::test::Allocate(size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
