// Where a test steps between the library and the system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framevault/time.h"
#include "platform/file_system.h"
#include "platform/system_error.h"

namespace fv::platform {

// Each kind names one system call, so that a test can fail each of them in turn.
enum class FileCall {
  kOpen,
  kRead,
  kWrite,
  kWritePieces,  // a gathered write
  kAllocate,
  kErase,
  kSync,
  kStat,
  kRename,
  kDelete,
  kCopy,
  kCreateFolder,
  kRemoveFolder,
  kList,
  kDiskSpace,
  kLock,   // a writer's flock; a refusal as kSharingViolation means another process holds it
  kClose,  // the descriptor is closed all the same
};

// Called from any thread.
class Seam {
 public:
  virtual ~Seam() = default;

  // An error makes the call fail without reaching the system. May block, as a stuck disk would.
  virtual SystemError BeforeFileCall(FileCall call, const std::string& path) = 0;
  // False refuses pages, or a piece of those that a pool holds, as a used-up budget would.
  virtual bool BeforeTakingMemory() = 0;

  // These receive the system's answer and return the one that the library is to see.
  virtual DiskSpace AdjustDiskSpace(const std::string& path, DiskSpace real) = 0;
  virtual uint32_t AdjustTick(uint32_t real) = 0;
  virtual _ZATIME AdjustLocalTime(const _ZATIME& real) = 0;
};

// Process-wide; null removes it.
void InstallSeam(std::shared_ptr<Seam> seam);
// Null outside tests, at the price of one atomic load.
std::shared_ptr<Seam> InstalledSeam();

// Whether the call may go ahead.
Status Permit(FileCall call, const std::string& path);
bool PermitMemory();

}  // namespace fv::platform
