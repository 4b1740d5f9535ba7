// What this process takes from the system, as the kernel counts it.
#pragma once

#include <functional>

namespace fv::bench {

double ResidentMiB();
double PeakResidentMiB();
double OpenDescriptors();

// The processor time of all threads while `work` runs, over its wall-clock time.
double CoresUsed(const std::function<void()>& work);

// From now on the process cannot have more descriptors open.
void LimitDescriptors(unsigned count);

}  // namespace fv::bench
