/*
 * Walks the test packets inside the I-blocks and compares what they say of themselves with the
 * headers, tables and items. WalkPackets does the stepping for all the checks, which differ in the
 * callback they give it; a callback that returns false ends the walk. State that must outlast one
 * I-block, such as the next frame row, the last sequence number or the last time, is kept by the
 * caller outside the walk.
 */
#include "verify/test_data_checks.h"

#include <algorithm>

#include "format/record_bytes.h"
#include "framevault/test_packets.h"
#include "verify/section_view.h"

namespace fv {
namespace {

using Packet = ZaTestPacketHdr;

// Calls `accept` for each packet of an I-block, and gives the number of bytes left over behind the
// last one. Empty when a packet is malformed or is not accepted.
template <class Accept>
std::optional<size_t> WalkPackets(ByteView data, Accept&& accept) {
  while (data.size() > sizeof(Packet)) {
    const auto packet = LoadRecord<Packet>(data, 0);
    // Packets take up whole multiples of 16 bytes, so one of size 33 moves the walk on by 48. The
    // rounded size must still fit in the data, and a size below one is refused.
    if (packet.magic != Packet::kMagic || packet.size < 1 || Align16(packet.size) > data.size() ||
        !accept(packet)) {
      return std::nullopt;
    }
    data = data.subspan(Align16(packet.size));
  }
  return data.size();
}

template <class Accept>
bool AllPackets(const SectionView& section, Accept&& accept) {
  for (int32_t i = 0; i < section.Item().iblock_count; ++i) {
    // This tests for an empty result, not for zero: any number of bytes left over passes here.
    if (!WalkPackets(section.Data(i), accept)) return false;
  }
  return true;
}

bool HasAlignedSizes(const IBlockHeader& header) {
  return header.dataSize % kDatAlignment == 0 && header.headerWord % kDatAlignment == 0;
}

bool PacketCountsMatch(const SectionView& section) {
  for (int32_t i = 0; i < section.Item().iblock_count; ++i) {
    int32_t frames = 0;
    const auto count = [&](const Packet& packet) {
      if (!packet.IsAudioFrame()) ++frames;
      return true;
    };
    const IBlockHeader header = section.Header(i);
    if (!HasAlignedSizes(header) || !WalkPackets(section.Data(i), count) ||
        frames != header.frameCount) {
      return false;
    }
  }
  return true;
}

// Each I-block begins with a key packet at the time that the tables give it.
bool IBlockStartsMatch(const SectionView& section) {
  const _ZATIME& start = section.Item().start_clock;
  for (int32_t i = 0; i < section.Item().iblock_count; ++i) {
    const auto data = section.Data(i);
    // The packet is loaded whole, so there must be room for it first.
    if (data.size() < sizeof(Packet)) return false;
    const auto packet = LoadRecord<Packet>(data, 0);
    if (!packet.IsKeyFrame() || packet.time != start + section.IBlock(i).offsetMs) return false;
  }
  return true;
}

// With one key packet per I-block, at its start, this also keeps the key times in order.
bool FrameTableMatches(const SectionView& section) {
  const FILE_TAIL_ITEM& item = section.Item();
  // Runs on through all I-blocks, because the frame table is one list for the section. Audio
  // packets have no row and do not move it.
  int32_t next = 0;
  return IsTestCodec(item.codec) && AllPackets(section, [&](const Packet& packet) {
           if (packet.IsAudioFrame()) return true;
           // Another video packet after the last row fails before a row beyond the table is read.
           if (next == item.frame_count) return false;
           const FrameEntry frame = section.Frame(next++);
           return (frame.isKey != 0) == (packet.IsKeyFrame() != 0) &&
                  (item.codec != kCodecTest || packet.extra == frame.stepMs);
         });
}

}  // namespace

bool CheckTestPacketCounts(ByteView image, std::span<const FILE_TAIL_ITEM> items) {
  return std::ranges::all_of(items, [&](const FILE_TAIL_ITEM& item) {
    return PacketCountsMatch({image, item});
  });
}

bool CheckTestSections(ByteView image, std::span<const FILE_TAIL_ITEM> items) {
  // Declared outside the loop over the items, so the numbers must go on rising from one section to
  // the next. Audio packets count too, and an equal number fails.
  std::optional<uint64_t> lastSequence;
  const auto sequenceRises = [&](const Packet& packet) {
    const bool rises = !lastSequence || packet.sequence > *lastSequence;
    lastSequence = packet.sequence;
    return rises;
  };
  return std::ranges::all_of(items, [&](const FILE_TAIL_ITEM& item) {
    const SectionView section(image, item);
    return IBlockStartsMatch(section) && FrameTableMatches(section) &&
           section.DurationMs() == item.duration && AllPackets(section, sequenceRises);
  });
}

bool CheckTestIBlock(ByteView data, int32_t expectedFrames, std::optional<_ZATIME>& lastTime) {
  int32_t frames = 0;
  const auto leftOver = WalkPackets(data, [&](const Packet& packet) {
    // Only a key frame is held against the time before it; other packets may carry an earlier one.
    // Each accepted packet, audio included, sets the time that the next key frame must reach.
    if (!packet.IsValid() || (lastTime && packet.IsKeyFrame() && packet.time < *lastTime)) {
      return false;
    }
    lastTime = packet.time;
    if (!packet.IsAudioFrame()) ++frames;
    return true;
  });
  // An empty result is not equal to zero, so a malformed packet fails here just as leftover bytes
  // do.
  return leftOver == 0u && frames == expectedFrames;
}

}  // namespace fv
