/*
 * Lists, creates and removes folders through the POSIX directory calls. Listing and recursive
 * removal share one loop, which stats each entry and hands it to a callback. Before a folder is
 * listed, created or removed, Permit is asked, so an installed seam can make the step fail without
 * reaching the system.
 */
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/file_system.h"
#include "platform/seam.h"

namespace fv::platform {
namespace {

constexpr mode_t kNewFolderPermissions = 0777;  // less the host's umask

// The system reports ENOENT for folders too, which FromErrno would turn into kFileNotFound. It
// must run straight after the failed call, before anything else changes errno.
SystemError FolderError() {
  return errno == ENOENT ? SystemError::kFolderNotFound : FromErrno(errno);
}

// Calls visit(name, facts) for each entry until it returns false. An entry that vanishes
// meanwhile, or a link that leads nowhere, is passed over.
template <class Visit>
Status ForEachEntry(const std::string& folder, int statFlags, Visit visit) {
  if (const Status permit = Permit(FileCall::kList, folder); !permit) return permit;
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(opendir(folder.c_str()), closedir);
  if (!stream) return FolderError();
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it first tells the two apart.
    errno = 0;
    const dirent* entry = readdir(stream.get());
    if (entry == nullptr) return errno == 0 ? Status() : FromErrno(errno);
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat facts {};
    if (fstatat(dirfd(stream.get()), entry->d_name, &facts, statFlags) == 0) {
      if (!visit(name, facts)) return {};
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
      return FromErrno(errno);
    }
  }
}

// Collects the children first, so that no folder changes while it is being read and no stream
// stays open during the recursion. The first error is kept while the work goes on: if the second
// of three children fails, the third is still removed, the folder stays, and the second's error is
// returned.
Status RemoveRealFolder(const std::string& path) {
  std::vector<std::pair<std::string, bool>> children;
  Status outcome = ForEachEntry(path, AT_SYMLINK_NOFOLLOW, [&](auto name, const auto& facts) {
    children.emplace_back(path + "/" + std::string(name), S_ISDIR(facts.st_mode));
    return true;
  });
  for (const auto& [child, isFolder] : children) {
    const Status removed = isFolder ? RemoveRealFolder(child) : Delete(child);
    if (outcome) outcome = removed;
  }
  return outcome ? RemoveEmptyFolder(path) : outcome;
}

}  // namespace

bool IsFolder(const std::string& path) {
  struct stat facts {};
  return stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

Status CreateFolder(const std::string& path) {
  if (const Status permit = Permit(FileCall::kCreateFolder, path); !permit) return permit;
  return mkdir(path.c_str(), kNewFolderPermissions) == 0 ? Status() : FolderError();
}

Status CreateFolders(const std::string& path) {
  if (IsFolder(path)) return {};
  // A path that is its own parent ends the recursion.
  if (const std::string parent = ParentOf(path); parent != path) {
    if (const Status made = CreateFolders(parent); !made) return made;
  }
  const Status made = CreateFolder(path);
  return made || IsFolder(path) ? Status() : made;  // another thread may have come first
}

Status RemoveEmptyFolder(const std::string& path) {
  if (const Status permit = Permit(FileCall::kRemoveFolder, path); !permit) return permit;
  return rmdir(path.c_str()) == 0 ? Status() : FolderError();
}

Status RemoveTree(const std::string& path) {
  // A trailing separator would make lstat follow a link.
  const std::string top = path.substr(0, path.find_last_not_of('/') + 1);
  struct stat facts {};
  // A path of slashes alone is empty by now, so lstat fails and nothing is removed.
  if (lstat(top.c_str(), &facts) != 0) return FolderError();
  return S_ISDIR(facts.st_mode) ? RemoveRealFolder(top) : Delete(top);
}

Status ForEachFile(const std::string& folder, const ListedFileVisit& visit,
                   const ListedFileVisit& visitLink) {
  // A link is no file of the folder, whatever it leads to.
  return ForEachEntry(folder, AT_SYMLINK_NOFOLLOW, [&](auto name, const auto& facts) {
    const ListedFile entry{std::string(name), static_cast<uint64_t>(facts.st_size)};
    if (S_ISREG(facts.st_mode)) return visit(entry);
    // Folders and devices are passed over with true, because false would end the listing.
    return !S_ISLNK(facts.st_mode) || !visitLink || visitLink(entry);
  });
}

Result<std::vector<ListedFile>> ListFiles(const std::string& folder) {
  std::vector<ListedFile> files;
  const Status listed = ForEachFile(folder, [&](const ListedFile& file) {
    files.push_back(file);
    return true;
  });
  if (!listed) return listed.Error();
  std::ranges::sort(files, {}, &ListedFile::name);
  return files;
}

}  // namespace fv::platform
