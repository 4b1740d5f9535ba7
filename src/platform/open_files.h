#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/file.h"

namespace fv::platform {

// Who in this process holds which file, and on what terms. The system itself would let a file be
// renamed, deleted or overwritten under its reader; this table is what forbids it.
class OpenFiles {
 public:
  static OpenFiles& Instance();

  // Fails with kSharingViolation when the newcomer and a holder exclude each other, or when it
  // writes and another process holds the file's lock. `path` is the name it was opened by.
  Status Add(FileId file, int descriptor, OpenMode mode, const std::string& path);
  // Before the descriptor is closed: afterwards a new file may get the same inode.
  void Remove(FileId file, int descriptor);

 private:
  struct Holder {
    int descriptor;
    OpenMode mode;
    bool holdsLock;  // one of a file's writers holds the flock for all of them
  };

  std::mutex m_mutex;
  std::multimap<FileId, Holder> m_holders;
};

}  // namespace fv::platform
