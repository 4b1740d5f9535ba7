/*
 * Keeps bytes in one block of storage, described by the index of the oldest byte and the number
 * held. The write position is derived from both, so a full ring and an empty one stay distinct.
 * CopyIn adds at that position, Write feeds it a chunked buffer piece by piece, and View and
 * Discard work from the oldest byte.
 */
#include "foundation/cyclic_buffer.h"

#include <algorithm>

#include "foundation/chunked_buffer.h"

namespace fv {

void CZaCyclicBuffer::Attach(IoBuffer storage) {
  Clear();
  m_storage = std::move(storage);
}

void CZaCyclicBuffer::Clear() {
  const auto entry = m_guard.Enter();
  m_readIndex = 0;
  m_used = 0;
}

std::optional<size_t> CZaCyclicBuffer::CopyIn(ByteView bytes) {
  const auto entry = m_guard.Enter();
  // A ring without storage has no free bytes, so this also keeps the modulo below from dividing by
  // zero.
  if (bytes.empty() || bytes.size() > FreeBytes()) return std::nullopt;
  const size_t writeIndex = (m_readIndex + m_used) % Capacity();
  const size_t beforeWrap = std::min(bytes.size(), Capacity() - writeIndex);
  std::ranges::copy(bytes.first(beforeWrap), &m_storage.memory[writeIndex]);
  std::ranges::copy(bytes.subspan(beforeWrap), m_storage.memory.get());
  m_used += bytes.size();
  return writeIndex;
}

std::optional<size_t> CZaCyclicBuffer::Write(const CZaBuf& source) {
  // Checking the total first keeps a long source from being stored in part.
  if (source.Size() > FreeBytes()) return std::nullopt;
  if (source.Size() == 0) return kNothingWritten;
  std::optional<size_t> first;
  source.ForEachPiece([&](ByteView piece) {
    const std::optional<size_t> offset = CopyIn(piece);
    if (!first) first = offset;
    return true;
  });
  return first;
}

bool CZaCyclicBuffer::Discard(size_t length) {
  const auto entry = m_guard.Enter();
  if (length == 0 || length > m_used) return false;
  m_readIndex = (m_readIndex + length) % Capacity();
  m_used -= length;
  return true;
}

std::optional<std::array<ByteView, 2>> CZaCyclicBuffer::View(size_t offset, size_t length) const {
  if (length == 0 || offset >= Capacity()) return std::nullopt;
  // Capacity 10, read index 8 and offset 1 give (1 + 10 - 8) % 10 = 3 older bytes.
  const size_t olderBytes = (offset + Capacity() - m_readIndex) % Capacity();
  if (!RangeFits(olderBytes, length, m_used)) return std::nullopt;
  const ByteView storage = m_storage.Bytes();
  const size_t beforeWrap = std::min(length, Capacity() - offset);
  return std::array{storage.subspan(offset, beforeWrap), storage.first(length - beforeWrap)};
}

}  // namespace fv
