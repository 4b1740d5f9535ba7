/*
 * Opens regular files and transfers bytes at given offsets, while the table OpenFiles knows each
 * open File in the process. Open gets a descriptor, has the table admit it, checks that the path
 * still names the same file, and only then empties the file if asked to. Close takes the entry out
 * of the table before it gives up the descriptor. The public operations on an open file ask Permit
 * first, and a refusal stops all of them except Close.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>

#include "platform/descriptor.h"
#include "platform/open_files.h"
#include "platform/seam.h"

namespace fv::platform {
namespace {

constexpr mode_t kNewFilePermissions = 0666;  // less the host's umask

int AccessFlags(Access access) {
  switch (access) {
    case Access::kRead:
      return O_RDONLY;
    case Access::kWrite:
      return O_WRONLY;
    case Access::kAppend:
      return O_WRONLY | O_APPEND;
    case Access::kReadWrite:
      break;
  }
  return O_RDWR;
}

// No O_TRUNC: a file is emptied only once its holders have had their say. O_NONBLOCK keeps a pipe
// with a file's name from blocking the call, and means nothing to a regular file. O_NOFOLLOW keeps
// a link with a file's name from leading a read, a write or a new file anywhere else.
int OpenFlags(OpenMode mode) {
  return AccessFlags(mode.access) | (mode.creation == Creation::kNever ? 0 : O_CREAT) | O_CLOEXEC |
         O_NONBLOCK | O_NOCTTY | (mode.links == Links::kRefuse ? O_NOFOLLOW : 0);
}

// Covers the range from byte 0 to `size`. With `how` at 0 it allocates the blocks and lengthens a
// shorter file.
int Fallocate(int descriptor, int how, uint64_t size) {
  return Uninterrupted([&] { return fallocate(descriptor, how, 0, static_cast<off_t>(size)); });
}

int Truncate(int descriptor, uint64_t size) {
  return Uninterrupted([&] { return ftruncate(descriptor, static_cast<off_t>(size)); });
}

// Between the system's open and the table's admission the file is nobody's, and may be renamed or
// deleted. Whoever asked for the old name must not read or write what the file has become.
Status StillHasName(FileId file, const std::string& path, Links links) {
  // With Links::kRefuse, lstat looks at the entry itself, so a link that has taken over the path
  // counts as a different file even if it leads to the one that was opened.
  struct stat facts {};
  const int looked =
      links == Links::kRefuse ? lstat(path.c_str(), &facts) : stat(path.c_str(), &facts);
  if (looked != 0) return PathError(path);
  return IdOf(facts) == file ? Status() : SystemError::kSharingViolation;
}

Result<struct stat> FactsOf(int descriptor, const std::string& path) {
  if (const Status permit = Permit(FileCall::kStat, path); !permit) return permit.Error();
  struct stat facts {};
  if (fstat(descriptor, &facts) != 0) return FromErrno(errno);
  return facts;
}

// The result is tested first because errno keeps an old value after a call that succeeds.
bool WasUnsupported(int result) { return result != 0 && (errno == EOPNOTSUPP || errno == ENOSYS); }

}  // namespace

Result<File> File::Open(const std::string& path, OpenMode mode) {
  if (const Status permit = Permit(FileCall::kOpen, path); !permit) return permit.Error();
  Descriptor descriptor(
      Uninterrupted([&] { return open(path.c_str(), OpenFlags(mode), kNewFilePermissions); }));
  // A link is refused as any other entry that is no regular file.
  if (!descriptor) return errno == ELOOP ? SystemError::kAccessDenied : PathError(path);

  // The facts come from the descriptor, not the path, so they describe what was really opened. A
  // folder can be opened for reading, for example, and is turned away by the check for a regular
  // file.
  struct stat facts {};
  if (fstat(descriptor.Get(), &facts) != 0) return FromErrno(errno);
  if (!S_ISREG(facts.st_mode)) return SystemError::kAccessDenied;

  File file;
  file.m_path = path;
  file.m_id = IdOf(facts);
  file.m_mode = mode;
  file.m_linkCount = facts.st_nlink;
  const Status admitted = OpenFiles::Instance().Add(file.m_id, descriptor.Get(), mode, path);
  if (!admitted) return admitted.Error();
  // Up to here the local Descriptor closes the number on a failure, and there is no table entry to
  // undo. From here the File owns both, so its destructor removes the entry and closes the
  // descriptor on each later failure.
  file.m_descriptor = descriptor.Release();
  if (const Status named = StillHasName(file.m_id, path, mode.links); !named) return named.Error();

  const bool mustEmpty = mode.creation == Creation::kAlways && facts.st_size != 0;
  // ftruncate needs a descriptor open for writing, so Creation::kAlways with Access::kRead fails
  // here on a file that has bytes.
  if (mustEmpty && Truncate(file.m_descriptor, 0) != 0) return FromErrno(errno);
  return file;
}

// The member initialisers have already set m_descriptor to -1, so the Close inside the assignment
// finds nothing to do.
File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    static_cast<void>(Close());
    // Leaves `other` closed, so that its destructor neither closes the number nor removes the
    // table entry. The entry stays valid, as the file's id and descriptor number are unchanged.
    m_descriptor = std::exchange(other.m_descriptor, -1);
    m_id = other.m_id;
    m_mode = other.m_mode;
    m_linkCount = other.m_linkCount;
    m_path = std::move(other.m_path);
  }
  return *this;
}

// A failed close goes unnoticed here; call Close directly to learn its outcome.
File::~File() { static_cast<void>(Close()); }

Result<uint64_t> File::Size() const {
  const Result<struct stat> facts = FactsOf(m_descriptor, m_path);
  if (!facts) return facts.Error();
  return static_cast<uint64_t>(facts->st_size);
}

Result<uint64_t> File::CurrentLinkCount() const {
  const Result<struct stat> facts = FactsOf(m_descriptor, m_path);
  if (!facts) return facts.Error();
  return static_cast<uint64_t>(facts->st_nlink);
}

Result<size_t> File::ReadSomeAt(uint64_t offset, std::span<uint8_t> out) const {
  if (const Status permit = Permit(FileCall::kRead, m_path); !permit) return permit.Error();
  // One pread may return less than asked, so the loop goes on until `out` is full or a read gives
  // 0. Asking for 100 bytes at offset 50 of a 120-byte file gets 70, then 0, and returns 70. An
  // error part way discards the count.
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t count = Uninterrupted([&] {
      return pread(m_descriptor, &out[done], out.size() - done, static_cast<off_t>(offset + done));
    });
    if (count < 0) return FromErrno(errno);
    if (count == 0) break;
    done += count;
  }
  return done;
}

Status File::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  const Result<size_t> count = ReadSomeAt(offset, out);
  if (!count) return count.Error();
  return *count == out.size() ? Status() : SystemError::kEndOfFile;
}

// A failure part way leaves the bytes written so far in the file. On a file opened with
// Access::kAppend, Linux appends whatever the offset says.
Status File::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
  if (const Status permit = Permit(FileCall::kWrite, m_path); !permit) return permit;
  while (!bytes.empty()) {
    const ssize_t count = Uninterrupted([&] {
      return pwrite(m_descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    });
    if (count < 0) return FromErrno(errno);
    // Without this, a write that makes no progress would repeat for ever.
    if (count == 0) return SystemError::kDiskFull;
    bytes = bytes.subspan(count);
    offset += count;
  }
  return {};
}

Status File::WritePiecesAt(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) {
  // The array below has room for kMaxPieces entries, so a longer list is refused before anything
  // is written.
  if (pieces.size() > kMaxPieces) return SystemError::kInvalidParameter;
  if (const Status permit = Permit(FileCall::kWritePieces, m_path); !permit) return permit;
  std::array<iovec, kMaxPieces> vectors;
  std::ranges::transform(pieces, vectors.begin(), [](std::span<const uint8_t> piece) {
    // iovec has no const form; pwritev only reads from the pieces.
    return iovec{const_cast<uint8_t*>(piece.data()), piece.size()};
  });
  const ssize_t count = Uninterrupted([&] {
    return pwritev(m_descriptor, vectors.data(), static_cast<int>(pieces.size()),
                   static_cast<off_t>(offset));
  });
  if (count < 0) return FromErrno(errno);

  // What a short transfer has left goes piece by piece.
  const uint64_t reached = offset + count;
  // Pieces that end at or before `reached` are skipped. With pieces of 10 and 20 bytes at offset 0
  // and a count of 15, the first is done, and the second starts at 10, so its last 15 bytes are
  // written from offset 15.
  for (const std::span<const uint8_t> piece : pieces) {
    if (offset + piece.size() > reached) {
      const uint64_t from = std::max(offset, reached);
      if (const Status rest = WriteAt(from, piece.subspan(from - offset)); !rest) return rest;
    }
    offset += piece.size();
  }
  return {};
}

Status File::Allocate(uint64_t size) {
  if (const Status permit = Permit(FileCall::kAllocate, m_path); !permit) return permit;
  const int result = Fallocate(m_descriptor, 0, size);
  // On a volume without fallocate only the length is set. Other failures, such as a full disk, are
  // returned.
  return StatusOf(WasUnsupported(result) ? Truncate(m_descriptor, size) : result);
}

Status File::Erase(uint64_t size) {
  if (const Status permit = Permit(FileCall::kErase, m_path); !permit) return permit;
  int result = Fallocate(m_descriptor, FALLOC_FL_ZERO_RANGE, size);
  if (WasUnsupported(result)) {
    // A punched hole reads as zeros but gives up its blocks, so the next call allocates them
    // again. FALLOC_FL_PUNCH_HOLE is valid only together with FALLOC_FL_KEEP_SIZE.
    result = Fallocate(m_descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, size);
    if (result == 0) result = Fallocate(m_descriptor, 0, size);
  }
  return WasUnsupported(result) ? Status() : StatusOf(result);
}

Status File::Sync() {
  if (const Status permit = Permit(FileCall::kSync, m_path); !permit) return permit;
  return StatusOf(Uninterrupted([&] { return fsync(m_descriptor); }));
}

Status File::Close() {
  if (!IsOpen()) return {};
  // A refusal is kept and returned at the end, but the file is still closed.
  const Status permit = Permit(FileCall::kClose, m_path);
  // The entry must go first: once the number is closed, another thread's open may receive it while
  // the table still lists it here.
  OpenFiles::Instance().Remove(m_id, m_descriptor);
  // An interrupted close has closed the descriptor all the same, and must not be repeated.
  const int result = close(std::exchange(m_descriptor, -1));
  if (!permit) return permit;
  return result != 0 && errno == EINTR ? Status() : StatusOf(result);
}

}  // namespace fv::platform
