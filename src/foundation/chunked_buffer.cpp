/*
 * Keeps a growing run of bytes in equal blocks. An append gets its blocks from MakeRoomFor, fills
 * them through ForEachPiece and raises m_size last, so a failure before that leaves the contents
 * as they were. Blocks may therefore reach beyond m_size, but never fall short of it.
 */
#include "foundation/chunked_buffer.h"

#include <cstring>

#include "foundation/reserve.h"

namespace fv {

// The allocator's payload size must not be zero, since RoundUp divides by it.
CZaBuf::CZaBuf(CZaBlockAllocator& allocator, size_t capacityBytes)
    : m_allocator(allocator),
      m_chunkSize(allocator.PayloadSize()),
      m_capacity(RoundUp(capacityBytes, m_chunkSize)) {}

bool CZaBuf::Append(ByteView bytes) {
  const auto entry = m_guard.Enter();
  const size_t length = bytes.size();
  if (!MakeRoomFor(length)) return false;
  ForEachPiece(m_size, length, [&](MutableByteView piece) {
    std::memcpy(piece.data(), bytes.data(), piece.size());
    bytes = bytes.subspan(piece.size());
    return true;
  });
  m_size += length;
  return true;
}

bool CZaBuf::Append(const CZaBuf& source) {
  // Appending the buffer to itself would add blocks to the very list being walked.
  if (&source == this) return false;
  const size_t sizeBefore = m_size;
  if (source.ForEachPiece([&](ByteView piece) { return Append(piece); })) return true;
  // Takes back the pieces that went in before the failure.
  Truncate(sizeBefore);
  return false;
}

bool CZaBuf::ReserveZeroed(size_t length) {
  const auto entry = m_guard.Enter();
  // Zeroes behind the contents and leaves m_size alone, so the next append overwrites these zeros.
  return MakeRoomFor(length) && ForEachPiece(m_size, length, [](MutableByteView piece) {
           std::memset(piece.data(), 0, piece.size());
           return true;
         });
}

bool CZaBuf::CopyFrom(const CZaBuf& source) {
  if (&source == this) return true;
  Clear();
  return Append(source);
}

void CZaBuf::Truncate(size_t size) {
  const auto entry = m_guard.Enter();
  m_size = std::min(m_size, size);
}

void CZaBuf::ReleaseUnusedChunks() {
  const auto entry = m_guard.Enter();
  // With 100-byte blocks and 250 bytes stored, 3 blocks stay; an empty buffer keeps none.
  m_chunks.resize(RoundUp(m_size, m_chunkSize) / m_chunkSize);
}

bool CZaBuf::Read(size_t offset, MutableByteView out) const {
  return RangeFits(offset, out.size(), m_size) &&
         ForEachPiece(offset, out.size(), [&](ByteView piece) {
           std::memcpy(out.data(), piece.data(), piece.size());
           out = out.subspan(piece.size());
           return true;
         });
}

bool CZaBuf::MakeRoomFor(size_t length) {
  if (!RangeFits(m_size, length, m_capacity)) return false;
  // Blocks gained before a failure stay in m_chunks, ready for a later append.
  while (m_chunks.size() * m_chunkSize < m_size + length) {
    Block chunk = m_allocator.Alloc();
    if (!chunk || !TryReserve(m_chunks, m_chunks.size() + 1)) return false;
    m_chunks.push_back(std::move(chunk));
  }
  return true;
}

}  // namespace fv
