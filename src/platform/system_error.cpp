/*
 * Translates errno values into the library's own error numbers, folding related causes into one.
 */
#include "platform/system_error.h"

#include <cerrno>

namespace fv {

// No case gives kNone, so the result is a failure even for 0, which comes out as kOther.
SystemError FromErrno(int number) {
  switch (number) {
    // Names a file even when a folder is missing. FolderError tests for ENOENT itself for that
    // reason.
    case ENOENT:
      return SystemError::kFileNotFound;
    case ENOTDIR:
      return SystemError::kFolderNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return SystemError::kAccessDenied;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case ENOLCK:
      return SystemError::kOutOfResources;
    case EXDEV:
      return SystemError::kOtherVolume;
    case EROFS:
      return SystemError::kReadOnlyVolume;
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
      return SystemError::kSharingViolation;
    case EINVAL:
    case EBADF:
      return SystemError::kInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return SystemError::kDiskFull;
    case ENOTEMPTY:
      return SystemError::kFolderNotEmpty;
    case EEXIST:
      return SystemError::kAlreadyExists;
    case ENAMETOOLONG:
      return SystemError::kPathTooLong;
    case EIO:
      return SystemError::kDeviceFailure;
    default:
      return SystemError::kOther;
  }
}

}  // namespace fv
