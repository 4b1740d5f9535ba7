/*
 * Derives a path's parent folder from its text alone, and uses it to refine a not-found error.
 */
#include "platform/descriptor.h"

#include "platform/file_system.h"

namespace fv::platform {

std::string ParentOf(const std::string& path) {
  // Trailing slashes are skipped: "/a/b/" gives "/a", "/a" gives "/", and "a" gives ".".
  const size_t separator = path.find_last_of('/', path.find_last_not_of('/'));
  if (separator == std::string::npos) return ".";
  return separator == 0 ? "/" : path.substr(0, separator);
}

SystemError PathError(const std::string& path) {
  // Read errno first, since IsFolder may overwrite it.
  const SystemError error = FromErrno(errno);
  if (error == SystemError::kFileNotFound && !IsFolder(ParentOf(path))) {
    return SystemError::kFolderNotFound;
  }
  return error;
}

}  // namespace fv::platform
