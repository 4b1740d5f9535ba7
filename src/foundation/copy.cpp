/*
 * Copies byte ranges between storage files, chunked buffers and the ring. Copies that read from a
 * file run through Pump, which moves one scratch-sized piece at a time; the others pass views of
 * the source's memory straight on. A failed copy into a CZaBuf cuts it back to its old size,
 * whereas a file keeps whatever was written before the failure.
 */
#include "foundation/copy.h"

#include <algorithm>
#include <array>
#include <utility>

#include "foundation/buffered_file.h"
#include "foundation/chunked_buffer.h"
#include "foundation/cyclic_buffer.h"

namespace fv {
namespace {

constexpr size_t kFileToFilePieceBytes = 32 * kKiB;

// Refuses an empty range as well, because ZaFileRead and ZaFileWrite need at least one byte.
bool IsStorageRange(uint64_t offset, uint64_t length) {
  return length > 0 && RangeFits(offset, length, kStorageFileSize);
}

// Moves `length` bytes through `scratch`, with read(bytes done, piece) and write(piece).
template <class Read, class Write>
bool Pump(uint64_t length, MutableByteView scratch, Read read, Write write) {
  // An empty scratch would give empty pieces, and the loop would never advance.
  if (scratch.empty()) return false;
  for (uint64_t done = 0; done < length;) {
    // The last piece may be shorter: 80 KiB through a 32 KiB scratch moves as 32, 32 and 16.
    const MutableByteView piece = scratch.first(std::min<uint64_t>(scratch.size(), length - done));
    if (!read(done, piece) || !write(piece)) return false;
    done += piece.size();
  }
  return true;
}

// The size is noted before the first piece, so that a failure at a later one can undo them all.
template <class Read>
bool AppendAllOrNothing(CZaBuf& target, uint64_t length, MutableByteView scratch, Read read) {
  const size_t sizeBefore = target.Size();
  if (Pump(length, scratch, read, [&](ByteView piece) { return target.Append(piece); })) {
    return true;
  }
  target.Truncate(sizeBefore);
  return false;
}

}  // namespace

bool ZaBufWriteAll(_ZaFile& target, const CZaBuf& source) {
  // Holds views into the source's blocks, not copies, so the source must stay unchanged until the
  // batch is written.
  std::array<ByteView, kMaxWritePieces> batch;
  size_t count = 0;
  const auto writeBatch = [&] {
    // The exchange passes on the old count and empties the batch in one step, ready for the next
    // piece.
    return ZaFileWritePieces(target, std::span(batch).first(std::exchange(count, 0)));
  };
  const auto add = [&](ByteView piece) {
    batch[count++] = piece;
    return count < batch.size() || writeBatch();
  };
  // The last call writes what add left over, fewer pieces than a full batch.
  return source.ForEachPiece(add) && writeBatch();
}

bool ZaRingWriteRange(_ZaFile& target, const CZaCyclicBuffer& ring, size_t offset, size_t length) {
  const auto pieces = ring.View(offset, length);
  return pieces && std::ranges::all_of(*pieces, [&](ByteView piece) {
           // An empty piece is skipped, since ZaFileWrite takes at least one byte.
           return piece.empty() || ZaFileWrite(target, piece);
         });
}

bool ZaCopyRingRange(CZaBuf& target, const CZaCyclicBuffer& ring, size_t offset, size_t length) {
  const size_t sizeBefore = target.Size();
  const auto pieces = ring.View(offset, length);
  // Empty pieces need no test here, because appending nothing succeeds. If the second append
  // fails, the truncation below removes the first.
  if (pieces && target.Append(pieces->front()) && target.Append(pieces->back())) return true;
  target.Truncate(sizeBefore);
  return false;
}

bool ZaCopyFileRange(CZaBuf& target, _ZaFile& source, uint64_t offset, uint64_t length,
                     MutableByteView scratch) {
  return IsStorageRange(offset, length) &&
         AppendAllOrNothing(target, length, scratch, [&](uint64_t done, MutableByteView piece) {
           return ZaFileRead(source, offset + done, piece);
         });
}

bool ZaCopyFromStdioFile(CZaBuf& target, const std::string& path, uint64_t length,
                         MutableByteView scratch) {
  // The file is read from its start and closes on return. Its length is not held to the storage
  // file size; the target's capacity is the bound.
  const Result<platform::File> source = platform::File::Open(path);
  return source &&
         AppendAllOrNothing(target, length, scratch, [&](uint64_t done, MutableByteView piece) {
           return static_cast<bool>(source->ReadAt(done, piece));
         });
}

bool ZaCopyWithinFiles(_ZaFile& source, uint64_t sourceOffset, uint64_t length, _ZaFile& target,
                       uint64_t targetOffset) {
  // Both ranges are checked before anything moves, so a bad one leaves the target untouched. This
  // also keeps the offset small enough for the signed position below.
  if (!IsStorageRange(sourceOffset, length) || !IsStorageRange(targetOffset, length)) return false;
  std::array<uint8_t, kFileToFilePieceBytes> scratch;
  auto position = static_cast<int64_t>(targetOffset);
  const auto read = [&](uint64_t done, MutableByteView piece) {
    return ZaFileRead(source, sourceOffset + done, piece);
  };
  // Seeks for each piece, because reading moves the position when the two files are one.
  const auto write = [&](ByteView piece) {
    // Seeks to the old position while moving the variable on to the next piece. Between two
    // different files the position is already there after the first piece, so the seek forces no
    // flush.
    return ZaFileSeek(target, SeekOrigin::kBegin,
                      std::exchange(position, position + std::ssize(piece))) &&
           ZaFileWrite(target, piece);
  };
  return Pump(length, scratch, read, write);
}

}  // namespace fv
