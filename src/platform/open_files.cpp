#include "platform/open_files.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/seam.h"

namespace fv::platform {
namespace {

bool Allows(Sharing sharing, Access access) {
  return sharing == Sharing::kReadersAndWriters ||
         (sharing == Sharing::kReaders && access == Access::kRead);
}

bool NeedsLock(Access access) { return access == Access::kWrite || access == Access::kReadWrite; }

// A volume that has no locks is no reason not to record on it. `permit` is the seam's answer.
bool IsLockedElsewhere(int descriptor, Status permit) {
  if (!permit) return permit.Error() == SystemError::kSharingViolation;
  return flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace

OpenFiles& OpenFiles::Instance() {
  // Never destroyed: threads may still close files while the process exits.
  static OpenFiles* const instance = std::make_unique<OpenFiles>().release();
  return *instance;
}

Status OpenFiles::Add(FileId file, int descriptor, OpenMode mode, const std::string& path) {
  // Asked before the table is locked: a test's seam may block, as a stuck disk would.
  const Status lockPermit = NeedsLock(mode.access) ? Permit(FileCall::kLock, path) : Status();
  std::lock_guard lock(m_mutex);
  bool takesLock = NeedsLock(mode.access);
  for (auto [it, end] = m_holders.equal_range(file); it != end; ++it) {
    const Holder& holder = it->second;
    if (!Allows(holder.mode.sharing, mode.access) || !Allows(mode.sharing, holder.mode.access)) {
      return SystemError::kSharingViolation;
    }
    takesLock = takesLock && !holder.holdsLock;
  }
  if (takesLock && IsLockedElsewhere(descriptor, lockPermit)) {
    return SystemError::kSharingViolation;
  }
  m_holders.emplace(file, Holder{descriptor, mode, takesLock});
  return {};
}

void OpenFiles::Remove(FileId file, int descriptor) {
  std::lock_guard lock(m_mutex);
  const auto [begin, end] = m_holders.equal_range(file);
  const auto leaving =
      std::find_if(begin, end, [&](auto& row) { return row.second.descriptor == descriptor; });
  if (leaving->second.holdsLock) {
    // Closing alone would not unlock while a forked child shares the descriptor.
    flock(descriptor, LOCK_UN);
    const auto heir = std::find_if(begin, end, [&](auto& row) {
      return row.second.descriptor != descriptor && NeedsLock(row.second.mode.access);
    });
    if (heir != end) heir->second.holdsLock = !IsLockedElsewhere(heir->second.descriptor, {});
  }
  m_holders.erase(leaving);
}

}  // namespace fv::platform
