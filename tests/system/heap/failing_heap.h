// This program replaces operator new, which is why it is a program of its own.
#pragma once

namespace fv::test {

enum class Duration { kOnce, kForGood };

// Lets `skip` allocations succeed, on whatever thread, and then fails. Those of HostCode are
// spared.
void FailAllocations(int skip, Duration duration);
// The same, counting only the allocations of the threads so named.
void FailAllocationsOn(const char* threadName, int skip, Duration duration);
void StopFailingAllocations();
// Since FailAllocations.
bool AnAllocationFailed();

}  // namespace fv::test
