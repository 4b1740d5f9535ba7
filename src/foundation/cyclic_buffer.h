#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "foundation/bytes.h"
#include "foundation/io_buffer_pool.h"
#include "foundation/object_pool.h"
#include "foundation/try_lock.h"

namespace fv {

class CZaBuf;

// Where an empty source is written: at no offset of any ring.
inline constexpr size_t kNothingWritten = SIZE_MAX;

// A ring of bytes that drops its oldest on request. Bytes are addressed by their offset in the
// storage, which does not change while they are held. One user at a time may change it.
class CZaCyclicBuffer {
 public:
  // Empties the ring and gives it its storage; without one its capacity is 0.
  void Attach(IoBuffer storage);
  void Free() { Attach({}); }
  // Empties the ring and keeps the storage.
  void Clear();

  size_t Capacity() const { return m_storage.Bytes().size(); }
  size_t Used() const { return m_used; }
  size_t FreeBytes() const { return Capacity() - m_used; }

  // The offset of the first byte stored. Empty, with nothing changed, when there are no bytes or
  // they do not fit.
  [[nodiscard]] std::optional<size_t> CopyIn(ByteView bytes);
  // As CopyIn, except that an empty source is stored at once, at kNothingWritten.
  [[nodiscard]] std::optional<size_t> Write(const CZaBuf& source);

  // Drops the oldest bytes. False, with nothing changed, for none or more than are held.
  [[nodiscard]] bool Discard(size_t length);

  // A range of held bytes, whose second piece is empty unless it wraps. Empty for any other range.
  std::optional<std::array<ByteView, 2>> View(size_t offset, size_t length) const;

 private:
  CWxTryLock m_guard;
  IoBuffer m_storage;
  size_t m_readIndex = 0;
  size_t m_used = 0;
};

// Hands out rings without storage, and takes their storage away when they come back.
class CZaCyclicBufferPool final : public CZaObjPool<CZaCyclicBuffer> {
  std::unique_ptr<CZaCyclicBuffer> OnCreate() override {
    return std::make_unique<CZaCyclicBuffer>();
  }
  void OnRelease(CZaCyclicBuffer& ring) override { ring.Free(); }
};

}  // namespace fv
