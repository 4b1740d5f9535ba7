#include "recording/iblock.h"

#include <array>
#include <limits>

#include "foundation/copy.h"
#include "foundation/cyclic_buffer.h"
#include "foundation/time.h"
#include "recording/input_frame.h"
#include "recording/reports.h"
#include "recording/section_creation_info.h"

namespace fv {
namespace {

constexpr ReportSite kTooLargeToLoad{kIBlockSource, 379, NotifyKind::kIBlockTooLarge};
constexpr ReportSite kNoMemoryToLoad{kIBlockSource, 409, NotifyKind::kWarning};
constexpr ReportSite kStoredDataUnread{kIBlockSource, 428};
constexpr ReportSite kStoredIndexUnread{kIBlockSource, 439};
constexpr ReportSite kRingDataUnread{kIBlockSource, 456, NotifyKind::kWarning};
constexpr ReportSite kRingIndexUnread{kIBlockSource, 465, NotifyKind::kWarning};

// Readers keep a section's duration in a signed 32-bit word, and its last I-block may start almost
// a day after it.
constexpr uint64_t kMaxDurationMs = std::numeric_limits<int32_t>::max() - kMsPerDay;

constexpr std::array<uint8_t, kDatAlignment> kPadding{};

bool FreshDatTakes(Form form, uint64_t dataBytes, uint64_t frameCount) {
  return static_cast<int64_t>(SectionSize(form, dataBytes, 1, frameCount)) <=
         SectionRoom(form, 0, kFirstSectionPos);
}

}  // namespace

ZaIBlock::ZaIBlock(CZaBlockAllocator& allocator, const IBlockCapacity& limits)
    : capacity(limits),
      frameIndex(allocator, limits.frames * sizeof(FrameEntry)),
      data(allocator, limits.dataBytes) {}

bool ZaIBlock::Append(const InputFrame& frame, uint32_t stepMs) {
  if (!HasRoomFor(frame, stepMs)) return false;

  const size_t sizeBefore = data.Size();
  const FrameEntry entry{.isKey = frame.isKey, .stepMs = stepMs};
  const size_t paddingSize = Align16(frame.payload.size()) - frame.payload.size();
  const bool whole = (!frame.header || data.Append(AsBytes(*frame.header))) &&
                     data.Append(frame.payload) &&
                     data.Append(ByteView(kPadding).first(paddingSize)) &&
                     (frame.isAudio || frameIndex.Append(AsBytes(entry)));
  if (!whole) {
    RollBack(sizeBefore);
    return false;
  }

  lastPacket = frame.time;
  headerWord = static_cast<uint32_t>(data.Size());
  if (!frame.isAudio) ++frameCount;
  if (!frame.isAudio && !frame.isKey) durationMs += stepMs;
  return true;
}

bool ZaIBlock::HasRoomFor(const InputFrame& frame, uint32_t stepMs) const {
  const uint64_t dataBytes = data.Size() + frame.StoredSize();
  const uint64_t frames = frameCount + (frame.isAudio ? 0 : 1);
  const bool extendsDuration = !frame.isAudio && !frame.isKey;
  return dataBytes <= capacity.dataBytes && frames <= capacity.frames &&
         FreshDatTakes(extended, dataBytes, frames) &&
         (!extendsDuration || uint64_t{durationMs} + stepMs <= kMaxDurationMs);
}

void ZaIBlock::RollBack(size_t dataSize) {
  data.Truncate(dataSize);
  // Memory is short, and recording the frames taken so far needs some.
  ReleaseUnusedChunks();
}

uint64_t ZaIBlock::GetWrittenSize() const {
  return IBlockHeaderSize(extended) + data.Size() + sizeof(IBlockEntry) +
         uint64_t{frameCount} * sizeof(FrameEntry);
}

bool ZaIBlock::FitsFreshDat() const { return FreshDatTakes(extended, data.Size(), frameCount); }

bool ZaIBlock::LoadFromPreRecord(CZaNotify& hub, const SectionCreationInfo& info,
                                 const PreRecordSource& source) {
  if (info.dataSize > capacity.dataBytes) {
    return ReportChannel(hub, kTooLargeToLoad, info.channel, "%u %zu", info.dataSize,
                         capacity.dataBytes);
  }
  Clear();
  static_cast<IBlockDescription&>(*this) = info;
  if (!frameIndex.ReserveZeroed(info.IndexSize()) || !data.ReserveZeroed(info.dataSize)) {
    return ReportChannel(hub, kNoMemoryToLoad, channel, "%u %u", info.IndexSize(), info.dataSize);
  }
  return info.store ? LoadFromStore(hub, info, source) : LoadFromRing(hub, info, source.ring);
}

bool ZaIBlock::LoadFromStore(CZaNotify& hub, const SectionCreationInfo& info,
                             const PreRecordSource& source) {
  FV_CHECK(source.store != nullptr);
  _ZaFile& store = *source.store;
  const int32_t location = info.store->locationID;
  const auto busy = hub.MarkBusy(BusySlot::kStoreFile, location);
  if (!ZaCopyFileRange(data, store, info.offset, info.dataSize, source.readBuffer)) {
    return ReportStoreFailure(hub, kStoredDataUnread, channel, location, store);
  }
  const uint64_t indexOffset = info.offset + info.dataSize;
  return ZaCopyFileRange(frameIndex, store, indexOffset, info.IndexSize(), source.readBuffer) ||
         ReportStoreFailure(hub, kStoredIndexUnread, channel, location, store);
}

bool ZaIBlock::LoadFromRing(CZaNotify& hub, const SectionCreationInfo& info,
                            const CZaCyclicBuffer& ring) {
  if (!ZaCopyRingRange(data, ring, info.offset, info.dataSize)) {
    return ReportChannel(hub, kRingDataUnread, channel);
  }
  const size_t indexOffset = (info.offset + info.dataSize) % ring.Capacity();
  return ZaCopyRingRange(frameIndex, ring, indexOffset, info.IndexSize()) ||
         ReportChannel(hub, kRingIndexUnread, channel);
}

void ZaIBlock::Clear() {
  static_cast<IBlockDescription&>(*this) = {};
  frameIndex.Clear();
  data.Clear();
}

void ZaIBlock::ReleaseUnusedChunks() {
  frameIndex.ReleaseUnusedChunks();
  data.ReleaseUnusedChunks();
}

}  // namespace fv
