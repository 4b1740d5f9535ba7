/*
 * Reads and sets the process's limit on open descriptors, translating between the system's mark
 * for no limit and kNoDescriptorLimit.
 */
#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>

namespace fv::platform {
namespace {

uint64_t FromSystem(rlim_t value) { return value == RLIM_INFINITY ? kNoDescriptorLimit : value; }
rlim_t ToSystem(uint64_t value) { return value == kNoDescriptorLimit ? RLIM_INFINITY : value; }

}  // namespace

std::optional<DescriptorLimit> GetDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  return DescriptorLimit{FromSystem(limit.rlim_cur), FromSystem(limit.rlim_max)};
}

Status SetDescriptorSoftLimit(uint64_t soft) {
  rlimit limit{};
  // setrlimit takes both limits at once, so the present pair is read first and the hard limit is
  // handed back unchanged.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return FromErrno(errno);
  limit.rlim_cur = ToSystem(soft);
  return setrlimit(RLIMIT_NOFILE, &limit) == 0 ? Status() : FromErrno(errno);
}

}  // namespace fv::platform
