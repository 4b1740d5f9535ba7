/*
 * Renames, deletes, copies and measures files by path. Rename and RenameReplacing share
 * RenameWith, which asks Permit, claims the source, runs the given move and then syncs the folders
 * concerned. The claim is an entry in OpenFiles with Sharing::kNobody, the same table that
 * File::Open uses, which is how open files and name changes exclude each other. Copy works through
 * two File objects instead and deletes its target if it fails.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <array>
#include <climits>
#include <cstdio>

#include "platform/descriptor.h"
#include "platform/open_files.h"
#include "platform/seam.h"

namespace fv::platform {
namespace {

constexpr size_t kCopyPieceBytes = 1 << 20;

// Keeps the rest of the process from opening a file while its name changes, and fails when the
// file is open already. The table's lock is not held meanwhile, so one stuck disk stops no other.
class NameClaim {
 public:
  // O_PATH needs no read or write permission on the file itself, and together with O_NOFOLLOW it
  // claims a symbolic link rather than what the link leads to.
  explicit NameClaim(const std::string& path)
      : m_descriptor(open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) {
    struct stat facts {};
    if (!m_descriptor || fstat(m_descriptor.Get(), &facts) != 0) {
      m_status = PathError(path);
      return;
    }
    m_id = IdOf(facts);
    m_status =
        OpenFiles::Instance().Add(m_id, m_descriptor.Get(), {.sharing = Sharing::kNobody}, path);
  }
  ~NameClaim() {
    // A failed claim has no entry to remove. This runs before m_descriptor is destroyed, so the
    // number still belongs to the claim.
    if (m_status) OpenFiles::Instance().Remove(m_id, m_descriptor.Get());
  }

  Status Outcome() const { return m_status; }

 private:
  Descriptor m_descriptor;  // pins the inode, so that no new file inherits the claim
  FileId m_id;
  Status m_status;
};

// The outcome is not the rename's: the name has changed, and the caller must go on from there.
void SyncFolder(const std::string& folder) {
  const Descriptor descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (descriptor) Uninterrupted([&] { return fsync(descriptor.Get()); });
}

Status MoveName(const std::string& from, const std::string& to) {
  // The source is claimed by now, so the error is worked out for the target, where a missing
  // folder is the likely cause.
  return rename(from.c_str(), to.c_str()) == 0 ? Status() : PathError(to);
}

Status MoveToFreeName(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return PathError(to);
  // The volume cannot refuse by itself, so look first.
  struct stat facts {};
  // lstat also finds a link that leads nowhere, so such a name counts as taken. ENOENT is the
  // outcome wanted here, since it means that the name is free.
  if (lstat(to.c_str(), &facts) == 0) return SystemError::kAlreadyExists;
  return errno == ENOENT ? MoveName(from, to) : FromErrno(errno);
}

Status MoveOverName(const std::string& from, const std::string& to) {
  // The file about to be replaced must not be open either. A missing target is no obstacle, as
  // there is then nothing to claim, but a missing target folder is returned as an error.
  const NameClaim target(to);
  const Status claimed = target.Outcome();
  if (!claimed && claimed.Error() != SystemError::kFileNotFound) return claimed;
  return MoveName(from, to);
}

template <class Move>
Status RenameWith(Move move, const std::string& from, const std::string& to) {
  if (const Status permit = Permit(FileCall::kRename, from); !permit) return permit;
  const std::string fromFolder = ParentOf(from);
  const std::string toFolder = ParentOf(to);
  {
    // The claim ends with this block, so a slow folder sync does not keep the file from being
    // opened under its new name.
    const NameClaim source(from);
    if (!source.Outcome()) return source.Outcome();
    if (const Status moved = move(from, to); !moved) return moved;
  }
  SyncFolder(toFolder);
  if (fromFolder != toFolder) SyncFolder(fromFolder);
  return {};
}

Status CopyBytes(const File& source, File& target) {
  std::vector<uint8_t> piece(kCopyPieceBytes);
  // The buffer shrinks to what was read, which makes its size the right step. A file of 1572864
  // bytes is read as 1048576, then 524288, then 0 bytes at offset 1572864, which leads to the
  // sync. An empty file goes straight to the sync.
  for (uint64_t offset = 0;; offset += piece.size()) {
    const Result<size_t> count = source.ReadSomeAt(offset, piece);
    if (!count) return count.Error();
    if (*count == 0) return target.Sync();
    piece.resize(*count);
    if (const Status written = target.WriteAt(offset, piece); !written) return written;
  }
}

}  // namespace

Status Rename(const std::string& from, const std::string& to) {
  return RenameWith(MoveToFreeName, from, to);
}

Status RenameReplacing(const std::string& from, const std::string& to) {
  return RenameWith(MoveOverName, from, to);
}

Status Delete(const std::string& path) {
  if (const Status permit = Permit(FileCall::kDelete, path); !permit) return permit;
  // Held until after the unlink, so nobody in the process can open the file in between.
  const NameClaim claim(path);
  if (!claim.Outcome()) return claim.Outcome();
  return StatusOf(unlink(path.c_str()));
}

Status Copy(const std::string& from, const std::string& to) {
  if (const Status permit = Permit(FileCall::kCopy, from); !permit) return permit;
  const Result<File> source = File::Open(from);
  if (!source) return source.Error();
  // Sharing with nobody also refuses the source itself, under whatever name.
  Result<File> target = File::Open(to, {Access::kWrite, Sharing::kNobody, Creation::kAlways});
  if (!target) return target.Error();

  const Status copied = CopyBytes(*source, *target);
  // Close before any Delete: while the target is open with Sharing::kNobody, the claim that Delete
  // needs would be refused.
  const Status closed = target->Close();
  // An error of the copy takes precedence over one of the close. A file that stood at `to` was
  // emptied when the target was opened, so a failure does not bring it back.
  if (!copied || !closed) {
    static_cast<void>(Delete(to));
    return copied ? closed : copied;
  }
  SyncFolder(ParentOf(to));
  return {};
}

Result<uint64_t> FileSize(const std::string& path, Links links) {
  if (const Status permit = Permit(FileCall::kStat, path); !permit) return permit.Error();
  struct stat facts {};
  const int looked =
      links == Links::kRefuse ? lstat(path.c_str(), &facts) : stat(path.c_str(), &facts);
  if (looked != 0) return PathError(path);
  // With Links::kRefuse a symbolic link ends here too, since lstat describes the link itself.
  if (!S_ISREG(facts.st_mode)) return SystemError::kAccessDenied;
  return static_cast<uint64_t>(facts.st_size);
}

Result<DiskSpace> GetDiskSpace(const std::string& path) {
  if (const Status permit = Permit(FileCall::kDiskSpace, path); !permit) return permit.Error();
  struct statvfs volume {};
  if (Uninterrupted([&] { return statvfs(path.c_str(), &volume); }) != 0) return PathError(path);
  // Both block counts are in units of f_frsize: 1000 blocks of 4096 bytes make 4096000 bytes.
  // f_bavail leaves out the blocks reserved for privileged users.
  const uint64_t unit = volume.f_frsize;
  const DiskSpace space{volume.f_bavail * unit, volume.f_blocks * unit};
  const auto seam = InstalledSeam();
  return seam ? seam->AdjustDiskSpace(path, space) : space;
}

Result<std::string> ExecutablePath() {
  std::array<char, PATH_MAX> path{};
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length < 0) return FromErrno(errno);
  // readlink cuts a long path without an error and adds no terminating zero, so a completely
  // filled buffer may hold only part of the path.
  if (length == std::ssize(path)) return SystemError::kPathTooLong;
  return std::string(path.data(), length);
}

}  // namespace fv::platform
