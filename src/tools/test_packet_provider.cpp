/*
 * Hands out test packets from two buffers of filler bytes, one for video and one for audio, by
 * writing a numbered header to the front of the buffer. Init has to succeed first; until then
 * requests yield null. Both kinds draw on one sequence, and a packet lasts only until the next one
 * of its kind or the next Init.
 */
#include <algorithm>
#include <memory>
#include <vector>

#include "format/record_bytes.h"
#include "foundation/check.h"
#include "foundation/try_lock.h"
#include "framevault/test_packets.h"

namespace fv {
namespace {

// Room for the header and at least one byte behind it.
constexpr int kMinBufferSize = sizeof(ZaTestPacketHdr) + 1;
constexpr int kMinAudioBufferSize = 1024;
constexpr int kValue64 = 64;
constexpr uint8_t kVideoFiller = '_';
constexpr uint8_t kAudioFiller = '=';

class CZaTestPacketProvider final : public ITestPacketProvider {
 public:
  int Init(int videoBufferSize, int audioBufferSize) override {
    // The old buffers go before the sizes are checked, so a refused Init leaves the provider empty
    // and ends the life of packets handed out earlier.
    m_buffers = {};
    m_nextSequence = 0;
    if (videoBufferSize < kMinBufferSize || audioBufferSize < kMinBufferSize) return 0;
    return Guarded([&] {
      // Audio is raised to its minimum: a request for 1000 bytes gets 1024, one for 4000 gets
      // 4000.
      m_buffers = {Buffer(videoBufferSize, kVideoFiller),
                   Buffer(std::max(audioBufferSize, GetMinAudioBufferSize()), kAudioFiller)};
      return 1;
    });
  }

  const uint8_t* GetVideoPacket(const ZaTestPacketHdr* header) override {
    if (!header || !(header->IsKeyFrame() || header->kind == ZaTestPacketHdr::kDeltaFrame)) {
      return nullptr;
    }
    return MakePacket(*header, m_buffers.video);
  }

  const uint8_t* GetAudioPacket(const ZaTestPacketHdr* header) override {
    if (!header || !header->IsAudioFrame()) return nullptr;
    return MakePacket(*header, m_buffers.audio);
  }

  int GetMinAudioBufferSize() override { return kMinAudioBufferSize; }

  int GetValue64() override { return kValue64; }

 private:
  using Buffer = std::vector<uint8_t>;

  // Both or neither.
  struct Buffers {
    Buffer video;
    Buffer audio;
  };

  const uint8_t* MakePacket(ZaTestPacketHdr header, Buffer& buffer) {
    // A size equal to the buffer's still passes. A refused packet uses up no sequence number.
    if (buffer.empty() || header.size > std::ssize(buffer)) return nullptr;
    const auto entry = m_guard.Enter();
    // The header is a copy, so the caller's own keeps its sequence.
    header.sequence = m_nextSequence++;
    StoreRecord(buffer, 0, header);
    return buffer.data();
  }

  Buffers m_buffers;
  CWxTryLock m_guard;
  uint64_t m_nextSequence = 0;
};

}  // namespace
}  // namespace fv

ITestPacketProvider* CreateTestPacketProvider() {
  // The caller owns the provider, and gives it back through DestroyTestPacketProvider.
  return fv::Guarded([] { return std::make_unique<fv::CZaTestPacketProvider>().release(); });
}

int DestroyTestPacketProvider(ITestPacketProvider* provider) {
  delete provider;
  return 1;
}
