#include "foundation/buffered_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/check.h"
#include "foundation/file_pool.h"
#include "foundation/report_site.h"
#include "platform/file_system.h"

namespace fv {
namespace {

using platform::Access;
using platform::Creation;
using platform::File;
using platform::Sharing;

constexpr size_t kBufferBytes = platform::kAllocationGranularity;
static_assert(kStorageFileSize % kBufferBytes == 0);

constexpr uint32_t kSystemCallFailed = 0x20000;  // added to the number of the check

// The values of m_error_code. They appear in the logs.
enum ErrorCode : uint32_t {
  kSeekNotOpen = 387,
  kSeekNegative = 397,
  kSeekPastEnd = 403,
  kRelativeSeekNegative = 451,
  kRelativeSeekPastEnd = 457,
  kWriteNothing = 577,
  kWriteNotOpen = 584,
  kWriteReadOnly = 591,
  kWritePastEnd = 598,
  kWriteFailed = kSystemCallFailed + 657,
  kReadNothing = 711,
  kReadNotOpen = 718,
  kReadWriteOnly = 725,
  kReadPastEnd = 735,
  kReadFailed = kSystemCallFailed + 772,
  kReadShort = 784,
  kFlushNotOpen = 818,
  kFlushFailed = kSystemCallFailed + 853,

  // Added to the code of a flush that failed within another operation.
  kWithinRead = 10000,
  kWithinSeek = 20000,
  kWithinRelativeSeek = 30000,
};

struct SeekCodes {
  uint32_t negative;
  uint32_t pastEnd;
  uint32_t flush;
};
constexpr SeekCodes kAbsoluteSeek{kSeekNegative, kSeekPastEnd, kWithinSeek};
constexpr SeekCodes kRelativeSeek{kRelativeSeekNegative, kRelativeSeekPastEnd, kWithinRelativeSeek};

// Stands in for the pool of a file that has none.
class HeapFiles final : public Lender {
 public:
  ZaFilePtr Get() { return ZaFilePtr(std::make_unique<_ZaFile>().release(), {this, 0}); }
  void Release(uint32_t /*slot*/, const void* lent) noexcept override {
    std::default_delete<const _ZaFile>()(static_cast<const _ZaFile*>(lent));
  }
};
constinit HeapFiles heapFiles;

bool Fail(_ZaFile& file, uint32_t code, SystemError osError = SystemError::kNone) {
  file.m_error_code = code;
  file.m_os_error_code = osError;
  return false;
}

void ClearErrors(_ZaFile& file) { Fail(file, 0); }

bool ZaFileAttachBuffer(_ZaFile& file, CZaIoBufferPool* pool) {
  if (pool != nullptr) {
    FV_CHECK(pool->BufferSize() == kBufferBytes);
    file.m_pooledBuffer = pool->Get();
    file.m_pBuffer = file.m_pooledBuffer.memory.get();
  } else {
    file.m_privateBuffer = platform::AllocatePages(kBufferBytes);
    file.m_pBuffer = file.m_privateBuffer.get();
  }
  return file.m_pBuffer != nullptr;
}

// Comes before any step on disk, so that a shortage of memory changes no file.
ZaFilePtr TakeObject(FileMode mode, FilePools pools) {
  ZaFilePtr file =
      pools.files != nullptr ? pools.files->Get() : Guarded([] { return heapFiles.Get(); });
  if (!file) return nullptr;
  file->m_mode = mode;
  if (mode != FileMode::kReadOnly && !ZaFileAttachBuffer(*file, pools.buffers)) return nullptr;
  return file;
}

Access AccessFor(FileMode mode) {
  if (mode == FileMode::kReadOnly) return Access::kRead;
  return mode == FileMode::kWriteOnly ? Access::kWrite : Access::kReadWrite;
}

// A failure leaves no partial file.
Result<File> CreateWhole(const std::string& path, Sharing sharing) {
  Result<File> handle = File::Open(path, {Access::kWrite, sharing, Creation::kAlways});
  if (!handle) return handle;
  if (const Status allocated = handle->Allocate(kStorageFileSize); !allocated) {
    static_cast<void>(handle->Close());
    static_cast<void>(platform::Delete(path));
    return allocated.Error();
  }
  return handle;
}

// What a storage file that another name shares keeps of its bytes when it gets a file of its own:
// a copy, made at the first write, or nothing, at once.
enum class SharedBytes { kCopy, kNone };

// Puts a file of its own in the place of one that another name shares: a copy, or a file of zeros
// when the bytes are to go. The other name keeps the old file with its bytes.
Status GiveOwnFile(const std::string& path, SharedBytes bytes) {
  const std::string own = path + std::string(kOwnFileSuffix);
  Status made;
  if (bytes == SharedBytes::kCopy) {
    made = platform::Copy(path, own);
  } else if (Result<File> fresh = CreateWhole(own, Sharing::kNobody); fresh) {
    made = fresh->Sync();
    if (const Status closed = fresh->Close(); made) made = closed;
  } else {
    made = fresh.Error();
  }
  if (made) made = platform::RenameReplacing(own, path);
  if (!made) static_cast<void>(platform::Delete(own));
  return made;
}

Result<File> OpenWholeAsItIs(const std::string& path, Access access, Sharing sharing) {
  Result<File> handle = File::Open(path, {access, sharing});
  if (!handle) return handle;
  const Result<uint64_t> size = handle->Size();
  if (!size || *size != kStorageFileSize) return size.Error();
  return handle;
}

bool IsShared(const File& handle, Access access) {
  return access != Access::kRead && handle.LinkCount() > 1;
}

// Nothing is written through a file that another name shares, such as a backup made with hard
// links. One whose bytes are to go gets a file of its own here; one whose bytes are kept, at its
// first write (OwnBeforeWriting).
Result<File> OpenWhole(const std::string& path, Access access, Sharing sharing,
                       SharedBytes shared) {
  Result<File> handle = OpenWholeAsItIs(path, access, sharing);
  if (!handle || shared == SharedBytes::kCopy || !IsShared(*handle, access)) return handle;
  static_cast<void>(handle->Close());
  if (const Status own = GiveOwnFile(path, shared); !own) return own.Error();
  return OpenWholeAsItIs(path, access, sharing);
}

Result<ZaFilePtr> OpenInto(ZaFilePtr file, const std::string& path, Sharing sharing,
                           SharedBytes shared) {
  const Access access = AccessFor(file->m_mode);
  Result<File> handle = OpenWhole(path, access, sharing, shared);
  if (!handle) return handle.Error();
  file->m_sharesBytes = IsShared(*handle, access);
  file->m_hFile = std::move(*handle);
  return file;
}

// Gives the name of a file that shares its bytes a copy of its own before anything is written.
// Where that fails, the file is open as before, still shared and unchanged.
bool OwnBeforeWriting(_ZaFile& file, uint32_t failureCode) {
  if (!file.m_sharesBytes) return true;
  const Result<uint64_t> links = file.m_hFile.CurrentLinkCount();
  if (!links) return Fail(file, failureCode, links.Error());
  if (*links > 1) {
    const std::string path = file.m_hFile.Path();
    const platform::OpenMode mode = file.m_hFile.Mode();
    // The file may not be replaced while it is open, by this object either.
    static_cast<void>(file.m_hFile.Close());
    const Status own = GiveOwnFile(path, SharedBytes::kCopy);
    Result<File> reopened = OpenWholeAsItIs(path, mode.access, mode.sharing);
    if (!reopened) return Fail(file, failureCode, reopened.Error());
    file.m_hFile = std::move(*reopened);
    if (!own) return Fail(file, failureCode, own.Error());
  }
  file.m_sharesBytes = false;
  return true;
}

bool WriteBuffered(_ZaFile& file, uint32_t failureCode) {
  if (file.m_dwBufferUsed == 0) return true;
  if (!OwnBeforeWriting(file, failureCode)) return false;
  const uint64_t start = file.m_llFilePos - file.m_dwBufferUsed;
  const Status written =
      file.m_hFile.WriteAt(start, {file.m_pBuffer + start % kBufferBytes, file.m_dwBufferUsed});
  if (!written) return Fail(file, failureCode, written.Error());
  file.m_dwBufferUsed = 0;
  return true;
}

// Whole aligned pieces gain nothing from a copy. Both functions drop from `bytes` what they took.
bool WriteDirectly(_ZaFile& file, ByteView& bytes) {
  if (!OwnBeforeWriting(file, kWriteFailed)) return false;
  const ByteView pieces = bytes.first(RoundDown(bytes.size(), kBufferBytes));
  const Status written = file.m_hFile.WriteAt(file.m_llFilePos, pieces);
  if (!written) return Fail(file, kWriteFailed, written.Error());
  file.m_llFilePos += pieces.size();
  bytes = bytes.subspan(pieces.size());
  return true;
}

bool WriteThroughBuffer(_ZaFile& file, ByteView& bytes) {
  const size_t within = file.m_llFilePos % kBufferBytes;
  const size_t count = std::min(bytes.size(), kBufferBytes - within);
  std::memcpy(file.m_pBuffer + within, bytes.data(), count);
  file.m_dwBufferUsed += count;
  file.m_llFilePos += count;
  bytes = bytes.subspan(count);
  return within + count < kBufferBytes || WriteBuffered(file, kWriteFailed);
}

// The buffered bytes and the first `length` bytes of the pieces, in one write.
bool WriteGathered(_ZaFile& file, std::span<const ByteView> pieces, uint64_t length) {
  ClearErrors(file);
  if (!OwnBeforeWriting(file, kWriteFailed)) return false;
  const uint64_t start = file.m_llFilePos - file.m_dwBufferUsed;
  std::array<ByteView, kMaxWritePieces + 1> parts = {
      ByteView(file.m_pBuffer + start % kBufferBytes, file.m_dwBufferUsed)};
  size_t count = 1;
  for (uint64_t left = length; left > 0; left -= parts[count++].size()) {
    const ByteView piece = pieces[count - 1];
    parts[count] = piece.first(std::min<uint64_t>(left, piece.size()));
  }
  const Status written = file.m_hFile.WritePiecesAt(start, std::span(parts).first(count));
  if (!written) return Fail(file, kWriteFailed, written.Error());
  file.m_dwBufferUsed = 0;
  file.m_llFilePos += length;
  return true;
}

}  // namespace

Result<ZaFilePtr> ZaFileCreateDat(const std::string& path, FilePools pools) {
  ZaFilePtr file = TakeObject(FileMode::kWriteOnly, pools);
  if (!file) return SystemError::kOutOfResources;
  Result<File> handle = CreateWhole(path, Sharing::kReaders);
  if (!handle) return handle.Error();
  file->m_hFile = std::move(*handle);
  return file;
}

Result<ZaFilePtr> ZaFileReuseDat(const std::string& oldPath, const std::string& newPath,
                                 FileMode mode, OldBytes oldBytes, FilePools pools) {
  if (newPath.empty()) return SystemError::kInvalidParameter;
  ZaFilePtr file = TakeObject(mode, pools);
  if (!file) return SystemError::kOutOfResources;
  if (oldBytes == OldBytes::kErase) {
    if (const Status erased = ZaFileErase(oldPath); !erased) return erased.Error();
  }
  if (const Status renamed = platform::Rename(oldPath, newPath); !renamed) return renamed.Error();
  return OpenInto(std::move(file), newPath, Sharing::kReaders, SharedBytes::kNone);
}

// Shares with nobody: a file that is being read keeps its bytes, as it would keep its name.
Status ZaFileErase(const std::string& path) {
  Result<File> handle = OpenWhole(path, Access::kWrite, Sharing::kNobody, SharedBytes::kNone);
  return handle ? handle->Erase(kStorageFileSize) : handle.Error();
}

Result<ZaFilePtr> ZaFileOpenDat(const std::string& path, FileMode mode, FilePools pools) {
  ZaFilePtr file = TakeObject(mode, pools);
  if (!file) return SystemError::kOutOfResources;
  return OpenInto(std::move(file), path, Sharing::kReadersAndWriters, SharedBytes::kCopy);
}

bool ZaFileSeek(_ZaFile& file, SeekOrigin origin, int64_t offset) {
  ClearErrors(file);
  if (!file.m_hFile.IsOpen()) return Fail(file, kSeekNotOpen);
  const bool relative = origin == SeekOrigin::kCurrent;
  const SeekCodes& codes = relative ? kRelativeSeek : kAbsoluteSeek;
  const int64_t base = relative ? static_cast<int64_t>(file.m_llFilePos) : 0;
  if (offset < -base) return Fail(file, codes.negative);
  if (offset >= kStorageFileSize - base) return Fail(file, codes.pastEnd);

  const uint64_t position = base + offset;
  if (position != file.m_llFilePos && !WriteBuffered(file, kFlushFailed + codes.flush)) {
    return false;
  }
  file.m_llFilePos = position;
  return true;
}

bool ZaFileWrite(_ZaFile& file, ByteView bytes) {
  ClearErrors(file);
  if (bytes.empty()) return Fail(file, kWriteNothing);
  if (!file.m_hFile.IsOpen()) return Fail(file, kWriteNotOpen);
  if (file.m_mode == FileMode::kReadOnly) return Fail(file, kWriteReadOnly);
  if (!RangeFits(file.m_llFilePos, bytes.size(), kStorageFileSize)) {
    return Fail(file, kWritePastEnd);
  }
  while (!bytes.empty()) {
    const bool onBoundary = file.m_llFilePos % kBufferBytes == 0;
    // Bytes still buffered on a boundary are a piece whose write failed; they must go first.
    if (onBoundary && !WriteBuffered(file, kWriteFailed)) return false;
    const bool direct = onBoundary && bytes.size() >= kBufferBytes;
    if (!(direct ? WriteDirectly(file, bytes) : WriteThroughBuffer(file, bytes))) return false;
  }
  return true;
}

bool ZaFileWritePieces(_ZaFile& file, std::span<const ByteView> pieces) {
  FV_CHECK(pieces.size() <= kMaxWritePieces);
  uint64_t end = file.m_llFilePos;
  for (const ByteView piece : pieces) end += piece.size();

  // Refusals are left to ZaFileWrite, as is all that lies behind the last boundary.
  const uint64_t boundary = RoundDown(end, kBufferBytes);
  const bool gathers = file.m_pBuffer != nullptr && file.m_hFile.IsOpen() &&
                       end <= kStorageFileSize && boundary > file.m_llFilePos;
  uint64_t taken = gathers ? boundary - file.m_llFilePos : 0;
  if (gathers && !WriteGathered(file, pieces, taken)) return false;
  for (const ByteView piece : pieces) {
    const size_t skipped = std::min<uint64_t>(taken, piece.size());
    taken -= skipped;
    if (skipped < piece.size() && !ZaFileWrite(file, piece.subspan(skipped))) return false;
  }
  return true;
}

bool ZaFileRead(_ZaFile& file, uint64_t offset, MutableByteView out) {
  ClearErrors(file);
  if (out.empty()) return Fail(file, kReadNothing);
  if (!file.m_hFile.IsOpen()) return Fail(file, kReadNotOpen);
  if (file.m_mode == FileMode::kWriteOnly) return Fail(file, kReadWriteOnly);
  if (!RangeFits(offset, out.size(), kStorageFileSize)) return Fail(file, kReadPastEnd);
  if (!WriteBuffered(file, kFlushFailed + kWithinRead)) return false;

  file.m_llFilePos = offset;
  const Result<size_t> count = file.m_hFile.ReadSomeAt(offset, out);
  if (!count) return Fail(file, kReadFailed, count.Error());
  file.m_llFilePos += *count;
  return *count == out.size() || Fail(file, kReadShort, SystemError::kEndOfFile);
}

FileOutcome ZaFileReadShared(const _ZaFile& file, uint64_t offset, MutableByteView out) {
  if (out.empty()) return {kReadNothing};
  if (!file.m_hFile.IsOpen()) return {kReadNotOpen};
  if (file.m_mode != FileMode::kReadOnly) return {kReadWriteOnly};
  if (!RangeFits(offset, out.size(), kStorageFileSize)) return {kReadPastEnd};
  const Result<size_t> count = file.m_hFile.ReadSomeAt(offset, out);
  if (!count) return {kReadFailed, count.Error()};
  if (*count != out.size()) return {kReadShort, SystemError::kEndOfFile};
  return {};
}

bool ZaFileFlush(_ZaFile& file) {
  ClearErrors(file);
  if (!file.m_hFile.IsOpen()) return Fail(file, kFlushNotOpen);
  return WriteBuffered(file, kFlushFailed);
}

FileOutcome ZaFileClose(ZaFilePtr file) {
  if (!file) return {kFlushNotOpen};
  if (!ZaFileFlush(*file)) return {file->m_error_code, file->m_os_error_code};
  // Some volumes report a failed write only now.
  const Status closed = file->m_hFile.Close();
  return closed ? FileOutcome{} : FileOutcome{kFlushFailed, closed.Error()};
}

ReportSite BlameFile(const ReportSite& site, uint32_t errorCode, int32_t location) {
  return errorCode > kSystemCallFailed ? site.As(NotifyKind::kError).At(location) : site;
}

}  // namespace fv
