/*
 * Builds dat files byte by byte for the tests. Adding a section appends its record, iblocks, index
 * and trailer to m_body and keeps a description with their positions in m_items. Header and Tail
 * are derived from m_items, so they are made when the file is written, after the last section. The
 * two Resign functions compute the digests and work on any image, so a changed one can be signed
 * anew.
 */
#include "support/dat_builder.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "format/file_name.h"
#include "support/temp_folder.h"

namespace fv::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Overwrites bytes in place and does not grow the buffer, so offset plus the size of the value
// must lie within it.
template <class T>
void Put(MutableByteView bytes, size_t offset, const T& value) {
  std::ranges::copy(AsBytes(value), bytes.subspan(offset).begin());
}

void Append(Bytes& bytes, ByteView more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

void AppendWords(Bytes& bytes, std::initializer_list<uint32_t> words) {
  for (const uint32_t word : words) Append(bytes, AsBytes(word));
}

void AppendLeader(Bytes& bytes) { bytes.insert(bytes.end(), 16, 0xFF); }
void AppendCloser(Bytes& bytes) { bytes.insert(bytes.end(), 16, 0xEE); }

uint32_t SizeOf(const Bytes& bytes) { return static_cast<uint32_t>(bytes.size()); }

// The 60 bytes with which a record, a trailer and a tail item all describe their section.
void PutDescription(MutableByteView bytes, size_t at, const FILE_TAIL_ITEM& item) {
  // The gaps between the fields are left alone; callers pass zeroed bytes there. Positions and
  // counts are not part of this, as they are not yet known when the record is written.
  Put(bytes, at, item.extended);
  Put(bytes, at + 4, item.codec);
  Put(bytes, at + 16, item.dat_seq);
  Put(bytes, at + 32, item.start_clock);
  Put(bytes, at + 48, item.deviceId);
  Put(bytes, at + 52, item.streamId);
  Put(bytes, at + 56, item.channelWord);
}

// Stores the digest of `pieces`, taken with the digest's own field zero.
void Sign(MutableByteView bytes, size_t digestAt, ChecksumMethod method,
          std::initializer_list<ByteView> pieces) {
  // The pieces may view the same memory as the digest field, so it has to be zero before the first
  // of them is read.
  Put(bytes, digestAt, Digest{});
  ZaChecksum checksum(method);
  for (const ByteView piece : pieces) checksum.Update(piece);
  Put(bytes, digestAt, checksum.Final());
}

ServerBlocks SampleBlocks(std::string_view info, uint8_t identityByte) {
  ServerBlocks blocks;
  std::ranges::copy(info, blocks.info.begin());
  blocks.identity.fill(identityByte);
  return blocks;
}

}  // namespace

FileIdentity SampleIdentity() {
  return {5, 7, SampleBlocks("host server", 0x55), SampleBlocks("target server", 0x77)};
}

ZaFileInfo SampleDat(Form form, uint64_t seq) {
  // A short dat has server id 0 in its channel; a long one has 7, the target server of
  // SampleIdentity.
  const bool isLong = form == Form::kLong;
  return {.category = isLong ? ZaFileCategory::kDatLong : ZaFileCategory::kDatShort,
          .seq = seq,
          .clock = _ZATIME(2017, 2, 17, 10, 20, 30, 456),
          .chdef = {isLong ? 7u : 0u, 3, 1}};
}

DatBuilder::DatBuilder(const ZaFileInfo& dat, const FileIdentity& identity, std::string cameraName)
    : m_dat(dat), m_identity(identity), m_cameraName(std::move(cameraName)), m_body(512) {}

DatBuilder& DatBuilder::AddSection(const SectionSpec& recipe) {
  // The recipe needs at least one frame, because the duration below runs from the first frame to
  // the last: 10 frames of 40 ms last 9 * 40 = 360 ms.
  const int frames = recipe.iblocks * recipe.framesPerIBlock;
  FILE_TAIL_ITEM item{.extended = IsLong() ? Form::kLong : Form::kShort,
                      .codec = recipe.codec,
                      .dat_seq = m_dat.seq,
                      .start_clock = m_dat.clock + recipe.startOffsetMs,
                      .deviceId = m_dat.chdef.deviceId,
                      .streamId = m_dat.chdef.streamId,
                      .channelWord = recipe.channelWord,
                      .cameraNameChanged = m_items.empty(),
                      .iblock_count = recipe.iblocks,
                      .duration = (frames - 1) * recipe.stepMs,
                      .frame_count = frames,
                      .record_pos = SizeOf(m_body)};
  // From here on the order is that of the file. The steps fill in the positions in item as the
  // body grows, and the trailer reads them, so item is stored last.
  Append(m_body, SectionEnd(item, 320));
  AddIBlocksAndIndex(recipe, item);
  AddTrailer(recipe, item);
  m_items.push_back(item);
  return *this;
}

DatBuilder& DatBuilder::AddSections(int count, SectionSpec recipe) {
  for (int i = 0; i < count; ++i) {
    if (!m_items.empty()) {
      const FILE_TAIL_ITEM& last = m_items.back();
      // Begins one step after the last frame of the section before. If that one starts at 0 and
      // has 10 frames of 40 ms, the next starts at 360 + 40 = 400. The first section of an empty
      // file keeps the offset of the recipe.
      recipe.startOffsetMs =
          ZaTimeDiff64(m_dat.clock, last.start_clock) + last.duration + recipe.stepMs;
    }
    AddSection(recipe);
  }
  return *this;
}

Bytes DatBuilder::Packet(const SectionSpec& recipe, const _ZATIME& time, bool isKey, bool isAudio) {
  // Counts through the whole file, so that packets with otherwise equal contents differ.
  const uint64_t number = m_nextPacket++;
  if (IsTestCodec(recipe.codec)) {
    // For a test codec packetSize includes the head. The number ends at byte 40, so a packet must
    // be at least that long.
    Bytes packet(recipe.packetSize, '_');
    Put(packet, 0, 0xBEBEBEBEu);
    Put(packet, 4, recipe.packetSize);
    Put(packet, 8, isAudio ? FourCc("AAAA") : isKey ? FourCc("IIII") : FourCc("PPPP"));
    Put(packet, 12, time);
    Put(packet, 28, recipe.stepMs);
    Put(packet, 32, number);
    return packet;
  }
  // For other codecs packetSize is the payload alone, which follows a head of 32 bytes and is
  // filled with the low byte of the number.
  Bytes packet(32);
  packet[2] = isKey;
  packet[3] = isAudio;
  Put(packet, 4, recipe.packetSize);
  Put(packet, 12, ZaTimeToUNIXEpoch(time));
  packet.resize(packet.size() + recipe.packetSize, static_cast<uint8_t>(number));
  return packet;
}

// What a record and a trailer have in common.
Bytes DatBuilder::SectionEnd(const FILE_TAIL_ITEM& item, size_t size) const {
  Bytes bytes;
  AppendLeader(bytes);
  // Leaves 16 bytes for the closer, so the result has exactly the given size. What the description
  // and the name do not cover stays zero.
  bytes.resize(size - 16);
  AppendCloser(bytes);
  PutDescription(bytes, 16, item);
  Put(bytes, 80, std::string_view(m_cameraName));
  return bytes;
}

void DatBuilder::AddIBlocksAndIndex(const SectionSpec& recipe, FILE_TAIL_ITEM& item) {
  // The block positions in the table are relative to this point.
  item.iblock_pos = SizeOf(m_body);
  Bytes iblockTable;
  Bytes frameTable;
  for (int i = 0; i < recipe.iblocks; ++i) {
    const uint32_t offsetMs = i * recipe.framesPerIBlock * recipe.stepMs;
    Bytes data;
    // With audio the loop runs once more, and that extra packet comes last in the block. It gets
    // the time of the last video frame: with 5 frames, index 5 is set back to 4 steps. It has no
    // row in the frame table.
    for (int frame = 0; frame < recipe.framesPerIBlock + recipe.withAudio; ++frame) {
      const bool isAudio = frame == recipe.framesPerIBlock;
      const _ZATIME time = item.start_clock + offsetMs + (frame - isAudio) * recipe.stepMs;
      Append(data, Packet(recipe, time, frame == 0, isAudio));
      // Packets start at multiples of 16 within the data, so the padding counts towards the
      // block's size.
      data.resize(RoundUp(data.size(), 16));
      if (!isAudio) AppendWords(frameTable, {frame == 0, recipe.stepMs, 0, 0});
    }
    // Taken before the block is appended, so the position is that of its start.
    AppendWords(iblockTable, {offsetMs, SizeOf(m_body) - item.iblock_pos, 0, 0});
    AppendWords(m_body, {0xFEFEFEFE, static_cast<uint32_t>(recipe.framesPerIBlock), offsetMs,
                         SizeOf(data)});
    // The long form has a second head of 16 bytes, with the low 32 bits of the dat number.
    if (IsLong()) AppendWords(m_body, {1, SizeOf(data), static_cast<uint32_t>(m_dat.seq), 0});
    Append(m_body, data);
  }
  // An empty block ends the row, and the table has an entry for it as well, so 3 iblocks give 4
  // entries.
  AppendWords(iblockTable, {0, SizeOf(m_body) - item.iblock_pos, 0, 0});
  AppendWords(m_body, {0xFEFEFEFE, 0, 0, 0});
  if (IsLong()) AppendWords(m_body, {0, 0, 0, 0});

  item.iblock_info_pos = SizeOf(m_body);
  for (const Bytes& table : {iblockTable, frameTable}) {
    AppendLeader(m_body);
    Append(m_body, table);
    AppendCloser(m_body);
  }
  item.trailer_pos = SizeOf(m_body);
}

void DatBuilder::AddTrailer(const SectionSpec& recipe, const FILE_TAIL_ITEM& item) {
  Bytes trailer = SectionEnd(item, 352);
  Put(trailer, 224, item.iblock_count);
  Put(trailer, 228, item.duration);
  Put(trailer, 232, item.frame_count);
  Put(trailer, 312, item.extended);
  // Must be in place before the signing, which reads the method back from the trailer.
  Put(trailer, 316, recipe.method);
  Append(m_body, trailer);
  ResignSection(m_body, item.extended, item);
}

Bytes DatBuilder::Header() const {
  const auto count = static_cast<uint32_t>(m_items.size());
  // The header has room for 15 entries: 32 bytes of head and 15 * 32 make 512. The first word
  // still gives the full count.
  const uint32_t entries = std::min(count, 15u);
  Bytes header;
  AppendWords(header, {count, entries, 0, IsLong(), 0, 0, 0, 0});
  for (const FILE_TAIL_ITEM& item : std::span(m_items).first(entries)) {
    AppendWords(
        header,
        {static_cast<uint32_t>(ZaTimeDiff64(m_items[0].start_clock, item.start_clock)),
         item.channelWord, static_cast<uint32_t>(item.iblock_count), item.duration,
         static_cast<uint32_t>(item.frame_count), item.iblock_pos, item.iblock_info_pos, 0});
  }
  header.resize(512);
  return header;
}

Bytes DatBuilder::Tail() const {
  Bytes tail;
  AppendLeader(tail);
  for (const FILE_TAIL_ITEM& item : m_items) {
    Bytes row(112);
    PutDescription(row, 0, item);
    Put(row, 60, item.cameraNameChanged);
    Put(row, 64,
        std::array<uint32_t, 3>{static_cast<uint32_t>(item.iblock_count), item.duration,
                                static_cast<uint32_t>(item.frame_count)});
    Put(row, 96,
        std::array{item.record_pos, item.iblock_pos, item.iblock_info_pos, item.trailer_pos});
    Append(tail, row);
  }
  // The long form puts 304 bytes between the rows and the core; with the 384 of the core these are
  // the 688 that ResignTail reckons with.
  if (IsLong()) {
    Bytes extension(304);
    Put(extension, 0, 1u);
    Put(extension, 64, std::string_view("Framevault.tail1"));
    Put(extension, 80, m_identity.hostServerId);
    Put(extension, 88, m_dat.chdef.serverId);
    Put(extension, 96, m_identity.host.info);
    Put(extension, 240, m_identity.host.identity);
    Append(tail, extension);
  }
  Bytes core(384);
  Put(core, 0, std::string_view(m_cameraName));
  Put(core, 144, m_identity.target.info);
  Put(core, 288, m_identity.target.identity);
  // With the closer behind it, this count lies 32 bytes before the end, where ResignTail looks for
  // it. It must be written before the signing.
  Put(core, 368, static_cast<uint32_t>(m_items.size()));
  Put(core, 372, 1u);
  Append(tail, core);
  AppendCloser(tail);
  ResignTail(tail, IsLong() ? Form::kLong : Form::kShort);
  return tail;
}

std::string DatBuilder::Write(const std::string& folder) const {
  std::string path = WriteUnclosed(folder);
  const Bytes tail = Tail();
  // The tail ends with the file, wherever the body ends, so the two must fit into kStorageFileSize
  // together. The header goes over the 512 zero bytes that m_body begins with.
  PatchFile(path, kStorageFileSize - tail.size(), tail);
  PatchFile(path, 0, Header());
  return path;
}

std::string DatBuilder::WriteUnclosed(const std::string& folder, size_t cutAt) const {
  std::string path = ZaBuildFilePath(folder, m_dat).value();
  MakeSparseFile(path, kStorageFileSize);
  // cutAt counts from the start of the file, including the 512 bytes kept for the header. What
  // lies behind the cut stays empty, and a cut beyond the body writes all of it.
  PatchFile(path, 0, ByteView(m_body).first(std::min(cutAt, m_body.size())));
  return path;
}

void ResignSection(MutableByteView image, Form form, const FILE_TAIL_ITEM& item) {
  // Positions that do not fit the image leave it unchanged. The sum is made in 64 bits so that a
  // large record_pos cannot wrap, and the check also keeps the spans below within bounds.
  if (item.record_pos + uint64_t{320} > item.trailer_pos ||
      !RangeFits(item.trailer_pos, 352, image.size())) {
    return;
  }
  const MutableByteView section =
      image.subspan(item.record_pos, item.trailer_pos - item.record_pos);
  const MutableByteView trailer = image.subspan(item.trailer_pos, 352);
  const auto method = ReadRecord<ChecksumMethod>(trailer, 316).value();
  if (form == Form::kLong) {
    // The order matters: the first digest covers what follows the record, and the second covers
    // the record and the trailer, in which the first one lies.
    Sign(trailer, 320, method, {section.subspan(320)});
    Sign(trailer, 288, ChecksumMethod::kMd5, {section.first(320), trailer});
  } else {
    // The short form has one digest over the section and the trailer together.
    Sign(trailer, 320, method, {section, trailer});
  }
}

void ResignTail(MutableByteView image, Form form) {
  const uint64_t count = ReadRecord<uint32_t>(image.last(32)).value();
  // Measured from the end, so the image can be a bare tail or a whole file. Two sections in the
  // long form give 2 * 112 + 688 = 912 bytes; the leader and the 16 bytes of the closer are left
  // out.
  const uint64_t covered = count * 112 + (form == Form::kLong ? 688 : 384);
  // A count too large for the image leaves it unsigned.
  if (covered + 16 > image.size()) return;
  Sign(image, image.size() - 48, ChecksumMethod::kMd5, {image.last(covered + 16).first(covered)});
}

}  // namespace fv::test
