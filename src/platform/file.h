#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/system_error.h"

namespace fv::platform {

enum class Access {
  kRead,
  kWrite,
  kReadWrite,
  kAppend,  // every write lands at the end, so writers need not lock each other out
};

// Who else in this process may open the file meanwhile. Nobody may rename or delete it.
enum class Sharing { kNobody, kReaders, kReadersAndWriters };

enum class Creation {
  kNever,      // the file must exist
  kIfMissing,  // an existing file keeps its bytes
  kAlways,     // an existing file is emptied
};

// Whether a symbolic link at the path is opened as what it leads to. Storage files are never
// reached through one; a path that the host names for its own files may be.
enum class Links { kRefuse, kFollow };

struct OpenMode {
  Access access = Access::kRead;
  Sharing sharing = Sharing::kReadersAndWriters;
  Creation creation = Creation::kNever;
  Links links = Links::kRefuse;
};

// Which file a descriptor refers to, whatever its name is now.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;

  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// An open regular file. It has no position: every transfer names its offset, so threads may
// read through one File at once. A writer also locks the file against other processes' writers.
class File {
 public:
  // Fails with kSharingViolation when `mode` and a present holder's mode exclude each other, and
  // with kAccessDenied for what is no regular file, a symbolic link included.
  static Result<File> Open(const std::string& path, OpenMode mode = {});

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  bool IsOpen() const { return m_descriptor >= 0; }
  const std::string& Path() const { return m_path; }
  // As it was opened, so that the path can be opened again alike.
  OpenMode Mode() const { return m_mode; }

  Result<uint64_t> Size() const;
  // The names that the file had when it was opened: more than one for a file with hard links.
  uint64_t LinkCount() const { return m_linkCount; }
  // The names that it has now.
  Result<uint64_t> CurrentLinkCount() const;

  // The number of bytes read, which is less than asked only at the end of the file.
  Result<size_t> ReadSomeAt(uint64_t offset, std::span<uint8_t> out) const;
  // Fills `out`, or fails; with kEndOfFile when the file is too short.
  Status ReadAt(uint64_t offset, std::span<uint8_t> out) const;
  Status WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
  // Writes the pieces back to back, as a rule in one system call.
  static constexpr size_t kMaxPieces = 64;
  Status WritePiecesAt(uint64_t offset, std::span<const std::span<const uint8_t>> pieces);

  // Gives the file `size` bytes of real blocks, so that no later write finds the disk full.
  Status Allocate(uint64_t size);
  // Makes the first `size` bytes read as zeros and keeps their blocks. On a volume that cannot
  // do so without writing them all, it leaves the bytes and succeeds.
  Status Erase(uint64_t size);
  // Returns once the file's bytes would survive a power cut.
  Status Sync();

  // The file is closed afterwards whatever the result. Closing a closed File succeeds.
  Status Close();

 private:
  int m_descriptor = -1;
  FileId m_id;
  OpenMode m_mode;
  uint64_t m_linkCount = 0;
  std::string m_path;
};

}  // namespace fv::platform
