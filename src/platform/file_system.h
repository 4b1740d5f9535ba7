// Files and folders by name. Paths are UTF-8 and separated by '/'.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/system_error.h"

namespace fv::platform {

// Renaming, replacing or deleting a file that this process holds open fails with
// kSharingViolation. A rename stays within its volume and has reached the disk when it returns.

// Fails with kAlreadyExists when `to` exists.
Status Rename(const std::string& from, const std::string& to);
// Puts `from` in the place of `to` in one step, whether or not `to` exists.
Status RenameReplacing(const std::string& from, const std::string& to);
Status Delete(const std::string& path);
// Replaces `to` with a synced copy. A copy that fails half-way is removed.
Status Copy(const std::string& from, const std::string& to);

// Fails for anything but a regular file, and so for a link unless `links` says to follow it.
Result<uint64_t> FileSize(const std::string& path, Links links = Links::kRefuse);
bool IsFolder(const std::string& path);

// Fails with kAlreadyExists when the name is taken.
Status CreateFolder(const std::string& path);
// Creates what is missing along the path. Succeeds when the path is a folder afterwards.
Status CreateFolders(const std::string& path);
Status RemoveEmptyFolder(const std::string& path);
// Removes all that it can, following no symbolic link. Fails when anything remains.
Status RemoveTree(const std::string& path);

struct ListedFile {
  std::string name;
  uint64_t size = 0;
};

using ListedFileVisit = std::function<bool(const ListedFile&)>;
// Calls `visit` for each regular file of the folder and `visitLink`, when given, for each symbolic
// link with the link's own size, in no particular order, until either returns false. A link is
// never followed. A failure may come after some files were visited: the listing is then
// incomplete.
Status ForEachFile(const std::string& folder, const ListedFileVisit& visit,
                   const ListedFileVisit& visitLink = {});
// The same as one list, sorted by name.
Result<std::vector<ListedFile>> ListFiles(const std::string& folder);

struct DiskSpace {
  uint64_t freeBytes = 0;  // what an unprivileged user may take
  uint64_t totalBytes = 0;
};
Result<DiskSpace> GetDiskSpace(const std::string& path);

Result<std::string> ExecutablePath();

}  // namespace fv::platform
