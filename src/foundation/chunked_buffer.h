#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/block_allocator.h"
#include "foundation/bytes.h"
#include "foundation/object_pool.h"
#include "foundation/try_lock.h"

namespace fv {

// Bytes of bounded number, held in blocks that are taken as they are first written: megabytes of
// frame data need no contiguous allocation. One user at a time may change it.
class CZaBuf {
 public:
  // The capacity is rounded up to whole blocks.
  CZaBuf(CZaBlockAllocator& allocator, size_t capacityBytes);

  size_t Size() const { return m_size; }
  size_t Capacity() const { return m_capacity; }

  // False, with the contents unchanged, when the capacity or the allocator's memory runs out.
  [[nodiscard]] bool Append(ByteView bytes);
  [[nodiscard]] bool Append(const CZaBuf& source);
  // Takes and zeroes the memory for `length` more bytes, so that appending them cannot fail.
  [[nodiscard]] bool ReserveZeroed(size_t length);
  // Replaces the contents; on failure the buffer is empty.
  [[nodiscard]] bool CopyFrom(const CZaBuf& source);

  // These two keep the blocks.
  void Truncate(size_t size);
  void Clear() { Truncate(0); }
  void ReleaseUnusedChunks();

  // False when the range passes Size().
  [[nodiscard]] bool Read(size_t offset, MutableByteView out) const;

  // Shows `visit` the contents piece by piece, in order. False as soon as it returns false.
  template <class Visit>
  bool ForEachPiece(Visit visit) const {
    return ForEachPiece(0, m_size, visit);
  }

 private:
  template <class Visit>
  bool ForEachPiece(size_t offset, size_t length, Visit visit) const {
    for (const size_t end = offset + length; offset < end;) {
      const size_t within = offset % m_chunkSize;
      const size_t count = std::min(m_chunkSize - within, end - offset);
      if (!visit(MutableByteView(m_chunks[offset / m_chunkSize].get() + within, count))) {
        return false;
      }
      offset += count;
    }
    return true;
  }

  bool MakeRoomFor(size_t length);

  CZaBlockAllocator& m_allocator;
  const size_t m_chunkSize;
  const size_t m_capacity;
  CWxTryLock m_guard;
  std::vector<Block> m_chunks;
  size_t m_size = 0;
};

// A CZaBuf of 16-byte index entries, each four 32-bit words.
class CZa4DwordArray : public CZaBuf {
 public:
  static constexpr size_t kEntryBytes = 16;

  using CZaBuf::CZaBuf;

  size_t EntryCount() const { return Size() / kEntryBytes; }
  size_t GetDwordCount() const { return Size() / sizeof(uint32_t); }

  // False when the range passes GetDwordCount().
  [[nodiscard]] bool CopyOut(size_t firstDword, std::span<uint32_t> out) const {
    return Read(firstDword * sizeof(uint32_t), AsMutableBytes(out));
  }

  template <Record Entry>
  Entry EntryAt(size_t index) const {
    static_assert(sizeof(Entry) == kEntryBytes);
    Entry entry;
    FV_CHECK(Read(index * kEntryBytes, AsMutableBytes(entry)));
    return entry;
  }
};

// Hands out buffers that are empty and hold no blocks.
template <class Buffer>
class ChunkedBufferPool final : public CZaObjPool<Buffer> {
 public:
  ChunkedBufferPool(CZaBlockAllocator& allocator, size_t capacityBytes)
      : m_allocator(allocator), m_capacityBytes(capacityBytes) {}

 private:
  std::unique_ptr<Buffer> OnCreate() override {
    if (m_capacityBytes == 0 || m_allocator.PayloadSize() == 0) return nullptr;
    return std::make_unique<Buffer>(m_allocator, m_capacityBytes);
  }
  void OnRelease(Buffer& buffer) override {
    buffer.Clear();
    buffer.ReleaseUnusedChunks();
  }

  CZaBlockAllocator& m_allocator;
  const size_t m_capacityBytes;
};

using CZaBufPool = ChunkedBufferPool<CZaBuf>;
using CZa4DwordArrayPool = ChunkedBufferPool<CZa4DwordArray>;

}  // namespace fv
