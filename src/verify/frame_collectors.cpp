#include "verify/frame_collectors.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "format/dat_records.h"
#include "format/frame_header.h"
#include "foundation/check.h"
#include "foundation/text.h"

namespace fv {
namespace {

constexpr uint32_t kFirstCapacity = 4096;

// The host holds these arrays as plain pointers, so their growth is ours to manage.
template <class T>
void Append(T*& array, uint32_t& count, uint32_t& capacity, const T& entry) {
  if (count == capacity) {
    const uint32_t newCapacity = std::max(kFirstCapacity, 2 * capacity);
    auto grown = std::make_unique<T[]>(newCapacity);
    std::copy_n(array, count, grown.get());
    delete[] std::exchange(array, grown.release());
    capacity = newCapacity;
  }
  array[count++] = entry;
}

bool AppendFrameDetail(FV_FrameContent*& record, const _FV_FrameDetail& frame) {
  return Guarded([&] {
    if (!record) record = std::make_unique<FV_FrameContent>().release();
    Append(record->frames, record->frameCount, record->capacity, frame);
    if (frame.is_key_frame()) ++record->keyFrameCount;
    ++(frame.is_audio() ? record->audioFrameCount : record->videoFrameCount);
    return true;
  });
}

}  // namespace

bool AppendFrameTimestamp(FV_VideoFrameTimestamp*& record, std::u16string_view datPath,
                          const _ZATIME& time) {
  return Guarded([&] {
    if (!record) {
      record = std::make_unique<FV_VideoFrameTimestamp>().release();
      if (!CopyToHost(datPath, record->path, kZaMaxPath)) return false;
    }
    Append(record->times, record->count, record->capacity, time);
    return true;
  });
}

bool ParseIBlockContent(FV_FrameContent*& record, ByteView data) {
  while (data.size() >= sizeof(FrameHeader)) {
    _FV_FrameDetail frame{};
    std::ranges::copy(data.first(sizeof(FrameHeader)), frame.header);
    data = data.subspan(sizeof(FrameHeader));
    frame.payload = data.data();
    frame.payloadSize = frame.packet_size();
    const uint64_t paddedSize = Align16(frame.payloadSize);
    if (paddedSize > data.size() || !AppendFrameDetail(record, frame)) return false;
    data = data.subspan(paddedSize);
  }
  return data.empty();
}

}  // namespace fv

void FV_SafeReleaseFrameContent(FV_FrameContent** record) {
  if (!record || !*record) return;
  delete[](*record)->frames;
  delete std::exchange(*record, nullptr);
}

void FV_SafeReleaseVideoFrameTimestamp(FV_VideoFrameTimestamp** record) {
  if (!record || !*record) return;
  delete[](*record)->times;
  delete std::exchange(*record, nullptr);
}
