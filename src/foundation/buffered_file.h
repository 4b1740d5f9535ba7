// The 48 MiB files that hold everything the library stores.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/io_buffer_pool.h"
#include "foundation/pool_ptr.h"
#include "platform/file.h"

namespace fv {

class CZaFilePool;
struct ReportSite;

// The size of every dat, idx and spare file.
inline constexpr uint32_t kStorageFileSize = 0x3000000;

enum class FileMode : uint32_t { kWriteOnly = 0, kReadWrite = 1, kReadOnly = 2 };

// An open storage file. Writes gather in a buffer that mirrors one 64 KiB-aligned piece of the
// file, so the disk sees aligned writes; reads bypass it. One user at a time.
struct _ZaFile {
  platform::File m_hFile;
  FileMode m_mode = FileMode::kWriteOnly;
  uint64_t m_llFilePos = 0;  // counts the buffered bytes too

  // Why the last operation failed: the number of the failed check, or 0.
  uint32_t m_error_code = 0;
  SystemError m_os_error_code = SystemError::kNone;

  uint8_t* m_pBuffer = nullptr;  // into one of the two below; null for a read-only file
  IoBuffer m_pooledBuffer;
  platform::Pages m_privateBuffer;
  uint32_t m_dwBufferUsed = 0;  // the bytes just before m_llFilePos that are not written yet

  // Set while the file shares its bytes with another name: the first write gives this name a
  // copy of its own.
  bool m_sharesBytes = false;

  // Dropped when the file is closed: whoever handed the file out can watch it from any thread.
  std::shared_ptr<const void> m_openToken;
};

// Dropping the handle closes the file and discards what is buffered; ZaFileClose flushes first.
using ZaFilePtr = PoolPtr<_ZaFile>;

// Where a file's object and write buffer come from. Null means the heap.
struct FilePools {
  CZaFilePool* files = nullptr;
  CZaIoBufferPool* buffers = nullptr;
};

// The openers fail with kOutOfResources when there is no object or buffer, and with kNone when
// the file is not 48 MiB long. Nothing is ever written through a file that another name shares,
// such as a backup made with hard links; the other name keeps the old file, and this one gets a
// file of its own, which takes room for one more file:
// - where the old bytes are to go (a reuse, an erase), one of zeros, made before the opener
// returns;
// - where they are kept (ZaFileOpenDat), a copy, made at the first write. Until then the file is
//   read as it is, so that reading a shared file costs no room. Where the copy finds no room, that
//   write fails with kDiskFull and the file stays as it was, shared, for a later write to try
//   again.

// The own file is made beside the shared one under its name with this appended, then renamed over
// it. A crash in between leaves it there; the shared file still has its name and all its bytes, so
// what is left under this name is a duplicate of them or zeros.
inline constexpr std::string_view kOwnFileSuffix = ".own";

// Creates or replaces the file with all its blocks allocated, write-only. Others may read it.
// A failure leaves no partial file.
Result<ZaFilePtr> ZaFileCreateDat(const std::string& path, FilePools pools);

enum class OldBytes { kKeep, kErase };

// Renames a file and opens it for writing. Others may read it. Erasing comes before the rename,
// so that no crash can leave an old recording under the new name.
Result<ZaFilePtr> ZaFileReuseDat(const std::string& oldPath, const std::string& newPath,
                                 FileMode mode, OldBytes oldBytes, FilePools pools);

// Leaves the 48 MiB file all zeros, keeping its blocks. Fails, and changes nothing, while the
// file is open, and with kNone when it is not 48 MiB long.
[[nodiscard]] Status ZaFileErase(const std::string& path);

// Opens a file read-only or read-write. Others may read and write it.
Result<ZaFilePtr> ZaFileOpenDat(const std::string& path, FileMode mode, FilePools pools);

enum class SeekOrigin { kBegin, kCurrent };

// These leave the reason for a failure in the file's two error codes.

// The new position must lie inside the file. Flushes when the position moves.
[[nodiscard]] bool ZaFileSeek(_ZaFile& file, SeekOrigin origin, int64_t offset);
// At least one byte, at the position; the write may end exactly at the end of the file.
[[nodiscard]] bool ZaFileWrite(_ZaFile& file, ByteView bytes);
// Like writing the pieces one by one, but what reaches the disk now is not copied first.
inline constexpr size_t kMaxWritePieces = platform::File::kMaxPieces - 1;
[[nodiscard]] bool ZaFileWritePieces(_ZaFile& file, std::span<const ByteView> pieces);
// Fills `out` (at least one byte). Flushes first, and leaves the position behind what it read.
[[nodiscard]] bool ZaFileRead(_ZaFile& file, uint64_t offset, MutableByteView out);
// Hands the buffered bytes to the system. This is a write, not a sync.
[[nodiscard]] bool ZaFileFlush(_ZaFile& file);

// A file's two error codes, for use after it is gone. True when there was no failure.
struct FileOutcome {
  uint32_t errorCode = 0;
  SystemError osError = SystemError::kNone;

  explicit operator bool() const { return errorCode == 0; }
};

// A read of a read-only file that changes nothing in it, so that threads may read one file at
// once. Any other mode fails as a write-only file does, since the file may buffer bytes.
[[nodiscard]] FileOutcome ZaFileReadShared(const _ZaFile& file, uint64_t offset,
                                           MutableByteView out);

// Flushes and closes. The file is closed and released even when that fails; null fails.
FileOutcome ZaFileClose(ZaFilePtr file);

// How to report a file's error code: a failed system call is an error of the file's location, and
// any other failure leaves the site as it is.
ReportSite BlameFile(const ReportSite& site, uint32_t errorCode, int32_t location);

}  // namespace fv
