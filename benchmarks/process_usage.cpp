/*
 * Reads memory and descriptor counts from /proc/self and processor time from std::clock;
 * ResidentMiB keeps its highest reading, so that PeakResidentMiB is never below a sample already
 * taken.
 */
#include "process_usage.h"

#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "benchmark.h"

namespace fv::bench {
namespace {

// The kernel keeps its own mark from approximate counts, so that can lie below a reading.
double highestReadingMiB = 0;

// The label needs its colon, since words are split at white space: `VmRSS: 2048 kB` gives 2. An
// absent label leaves the stream failed, and Require ends the process.
double StatusMiB(const std::string& label) {
  constexpr double kKiBPerMiB = 1024;
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word && word != label) continue;
  double kibibytes = 0;
  Require(static_cast<bool>(status >> kibibytes), "read the process's status");
  return kibibytes / kKiBPerMiB;
}

}  // namespace

double ResidentMiB() {
  const double resident = StatusMiB("VmRSS:");
  highestReadingMiB = std::max(highestReadingMiB, resident);
  return resident;
}

double PeakResidentMiB() { return std::max(StatusMiB("VmHWM:"), highestReadingMiB); }

double OpenDescriptors() {
  const auto listed = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  return static_cast<double>(listed - 1);  // less the listing's own
}

double CoresUsed(const std::function<void()>& work) {
  const std::clock_t start = std::clock();
  const double seconds = Seconds(work);
  // Three processor seconds within two of wall-clock time give 1.5.
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / seconds;
}

// Sets the hard limit too, so an unprivileged process cannot raise it again.
void LimitDescriptors(unsigned count) {
  const rlimit limit{count, count};
  Require(setrlimit(RLIMIT_NOFILE, &limit) == 0, "limit the descriptors");
}

}  // namespace fv::bench
