#include "recording/section.h"

#include <algorithm>

#include "foundation/resource_pools.h"
#include "host/parameters.h"
#include "recording/file_writer.h"
#include "recording/reports.h"
#include "recording/sec_file.h"

namespace fv {
namespace {

constexpr size_t kFramesPerIntervalSecond = 8192;

FILE_TAIL_ITEM NewTailItem(const CZaSecFile& file, const SectionCreationInfo& first) {
  return {.extended = first.extended,
          .codec = first.codec,
          .flags = first.flags,
          .status = first.status,
          .dat_seq = file.Info().seq,
          .start_clock = first.start,
          .deviceId = first.channel.deviceId,
          .streamId = first.channel.streamId,
          .channelWord = first.label.channelWord,
          .cameraNameChanged = file.AnnouncesCameraName(),
          .record_pos = file.NextPosition()};
}

bool HasReserved(CZaBuf* buffer, size_t bytes) {
  return buffer != nullptr && buffer->ReserveZeroed(bytes);
}

bool AppendTable(CZaBuf& block, const CZa4DwordArray& table) {
  return block.Append(AsBytes(kLeader)) && block.Append(table) && block.Append(AsBytes(kCloser));
}

}  // namespace

size_t MaxFramesPerSection(const Parameters& parameters) {
  return std::max(parameters.MaxIFrameInterval, 0) * kFramesPerIntervalSecond;
}

std::optional<SectionMemory> SectionMemory::Reserve(ResourcePools& pools,
                                                    const SectionCreationInfo& first) {
  SectionMemory memory{.iblockTable = pools.smallArrayPool->Get(),
                       .frameTable = pools.largeArrayPool->Get(),
                       .record = pools.bufPool->Get(),
                       .firstHeader = pools.bufPool->Get(),
                       .endMarker = pools.bufPool->Get(),
                       .indexBlock = pools.bufPool->Get()};
  const bool reserved =
      HasReserved(memory.iblockTable.get(), sizeof(IBlockEntry)) &&
      HasReserved(memory.frameTable.get(), first.IndexSize()) &&
      HasReserved(memory.record.get(), sizeof(DatHeader) + sizeof(SectionRecord)) &&
      HasReserved(memory.firstHeader.get(), sizeof(IBlockHeader)) &&
      HasReserved(memory.endMarker.get(), sizeof(IBlockHeader)) && memory.indexBlock;
  if (!reserved) return std::nullopt;
  return memory;
}

CZaSection::CZaSection(const RecordingServices& services, CFileWriter& writer, SecFilePtr file,
                       const SectionCreationInfo& first, SectionMemory memory,
                       std::shared_ptr<WriteLedger> ledger)
    : m_services(services),
      m_writer(writer),
      m_file(std::move(file)),
      m_channel(first.channel),
      m_streamWord(first.streamWord),
      m_label(first.label),
      m_item(NewTailItem(*m_file, first)),
      m_stream(first.label.checksumMethod),
      m_memory(std::move(memory)),
      m_ledger(std::move(ledger)),
      m_room(m_file->Room() - static_cast<int64_t>(SectionSize(first.extended, 0, 0, 0))),
      m_nextOffset(m_item.record_pos) {}

CZaSection::~CZaSection() { m_file->EndPending(); }

bool CZaSection::HasRoomFor(const ZaIBlock& iblock) const {
  return static_cast<int64_t>(iblock.GetWrittenSize()) <= m_room &&
         static_cast<uint32_t>(m_item.iblock_count) < kMaxIBlocks &&
         static_cast<size_t>(m_item.frame_count) + iblock.frameCount <=
             MaxFramesPerSection(m_services.parameters);
}

bool CZaSection::AddIBlock(IBlockPtr iblock) {
  const bool isFirst = m_item.iblock_count == 0;
  FV_CHECK(HasRoomFor(*iblock) && iblock->frameIndex.EntryCount() == iblock->frameCount);
  FV_CHECK(isFirst ? iblock->start == Start() : iblock->start >= Start());
  NoteForeignIBlock(*iblock);

  const auto offsetMs = static_cast<uint32_t>(ZaTimeDiff64(Start(), iblock->start));
  const IBlockEntry entry{offsetMs, DataOffset(), iblock->entryWord1, iblock->entryWord2};
  const auto frameCount = static_cast<int32_t>(iblock->frameCount);
  const auto dataSize = static_cast<uint32_t>(iblock->data.Size());
  const IBlockHeader header =
      MakeIBlockHeader(frameCount, offsetMs, dataSize, iblock->headerWord, m_item.dat_seq);
  // The memory comes before any change: a section that is refused it stays whole, and is closed in
  // its dat with what it holds. Dropped, it would take its dat with it, and the next I-block's new
  // dat would cost the oldest recording.
  PoolPtr<CZaBuf> headerBytes =
      HeaderBytes(header, isFirst ? std::move(m_memory.firstHeader) : nullptr);
  m_whole = !headerBytes || !ReserveIndexBlock(iblock->frameIndex.Size()) ||
            !AppendEntries(entry, *iblock);
  if (m_whole) return Fail();

  ++m_item.iblock_count;
  m_item.frame_count += frameCount;
  m_item.duration = offsetMs + iblock->durationMs;
  m_room -= static_cast<int64_t>(iblock->GetWrittenSize());
  m_dataBytes += dataSize;

  if (isFirst && !WriteSectionRecord()) return Fail();
  return WriteIBlock(header, std::move(iblock), std::move(headerBytes)) || Fail();
}

// Both or neither, and room for the closing entry.
bool CZaSection::AppendEntries(const IBlockEntry& entry, const ZaIBlock& iblock) {
  const size_t entries = m_memory.iblockTable->Size();
  const size_t frames = m_memory.frameTable->Size();
  if (m_memory.iblockTable->ReserveZeroed(2 * sizeof(IBlockEntry)) &&
      m_memory.iblockTable->Append(AsBytes(entry)) &&
      m_memory.frameTable->Append(iblock.frameIndex)) {
    return true;
  }
  m_memory.iblockTable->Truncate(entries);
  m_memory.frameTable->Truncate(frames);
  return false;
}

// For the index block as it will be with one more I-block. The room grows by halves, so that the
// blocks are zeroed a few times over, not once per I-block.
bool CZaSection::ReserveIndexBlock(size_t frameIndexBytes) {
  constexpr size_t kFrame = 2 * (sizeof(kLeader) + sizeof(kCloser)) + sizeof(SectionTrailer);
  const size_t needed = kFrame + m_memory.iblockTable->Size() + 2 * sizeof(IBlockEntry) +
                        m_memory.frameTable->Size() + frameIndexBytes;
  size_t& room = m_memory.indexBlockRoom;
  if (needed <= room) return true;
  const size_t wanted =
      std::min(std::max(needed, room + room / 2), m_memory.indexBlock->Capacity());
  if (wanted >= needed && m_memory.indexBlock->ReserveZeroed(wanted)) {
    room = wanted;
    return true;
  }
  if (!m_memory.indexBlock->ReserveZeroed(needed)) return false;
  room = needed;
  return true;
}

void CZaSection::NoteForeignIBlock(const ZaIBlock& iblock) const {
  if (iblock.codec == m_item.codec && iblock.flags == m_item.flags &&
      iblock.status == m_item.status && iblock.channel == m_channel) {
    return;
  }
  ReportChannel(m_services.hub, Here(kSectionSource, NotifyKind::kLogOnly), m_channel,
                "%u %u %u %" PRIu64 ", %s %u %u %u %" PRIu64, m_item.codec, m_item.flags,
                m_item.status, m_item.dat_seq, ToString(iblock.channel).c_str(), iblock.codec,
                iblock.flags, iblock.status, m_file->Info().seq);
}

bool CZaSection::Close(uint32_t sectionNumber) {
  if (m_item.iblock_count == 0) return true;
  // The tail item's memory comes first: once posted, the section must not miss the tail.
  if (!m_file->ReserveItem()) return Fail();
  if (!WriteIBlock(IBlockHeader(), nullptr,
                   HeaderBytes(IBlockHeader(), std::move(m_memory.endMarker)))) {
    return Fail();
  }
  PlaceSection(m_item, m_dataBytes);
  FV_CHECK(m_nextOffset == m_item.iblock_info_pos);
  if (!WriteIndexBlock(sectionNumber)) return Fail();
  m_listed = m_item.status == kStatusSound;
  if (m_listed) m_file->AddSection(m_item);
  return true;
}

bool CZaSection::DatHasSections() const { return m_file->SectionCount() > 0; }

bool CZaSection::WriteSectionRecord() {
  const SectionRecord record = SectionRecordInit(m_item, m_label.camera_name);
  if (m_item.extended == Form::kShort) m_stream.Update(AsBytes(record));

  WriteMsg msg = NextMsg(WriteMsg::Type::kSectionRecord, std::move(m_memory.record));
  if (m_item.record_pos == kFirstSectionPos) {
    // A recycled file must not keep the header of the recording it held before.
    if (!msg.payload->Append(AsBytes(DatHeader()))) return false;
    msg.offset = 0;
  }
  m_nextOffset += uint32_t{sizeof(record)};
  return msg.payload->Append(AsBytes(record)) && m_writer.Post(std::move(msg));
}

// Null when there is no memory for them.
PoolPtr<CZaBuf> CZaSection::HeaderBytes(const IBlockHeader& header,
                                        PoolPtr<CZaBuf> reserved) const {
  PoolPtr<CZaBuf> bytes = reserved ? std::move(reserved) : m_services.pools.bufPool->Get();
  if (!bytes || !bytes->Append(AsBytes(header).first(IBlockHeaderSize(m_item.extended)))) {
    return nullptr;
  }
  return bytes;
}

// Without an I-block this is the end marker.
bool CZaSection::WriteIBlock(const IBlockHeader& header, IBlockPtr iblock,
                             PoolPtr<CZaBuf> headerBytes) {
  if (!headerBytes) return false;
  const ByteView stored = AsBytes(header).first(IBlockHeaderSize(m_item.extended));
  WriteMsg msg = NextMsg(WriteMsg::Type::kIBlock, std::move(headerBytes));
  m_stream.Update(stored);
  if (iblock) Hash(iblock->data);
  msg.iblock = std::move(iblock);
  m_nextOffset += static_cast<uint32_t>(stored.size()) + header.dataSize;
  return m_writer.Post(std::move(msg));
}

bool CZaSection::WriteIndexBlock(uint32_t sectionNumber) {
  const IBlockEntry closingEntry{.dataOffset = DataOffset()};
  WriteMsg msg = NextMsg(WriteMsg::Type::kIndexBlock, std::move(m_memory.indexBlock));
  if (!msg.payload || !m_memory.iblockTable->Append(AsBytes(closingEntry)) ||
      !BuildIndexBlock(*msg.payload)) {
    return false;
  }
  if (m_item.status == kStatusSound) {
    msg.section = {MakeSectionInfo(sectionNumber), std::move(m_memory.iblockTable),
                   std::move(m_memory.frameTable)};
  }
  if (m_ledger) msg.ticket = m_ledger->Issue();
  return m_writer.Post(std::move(msg));
}

bool CZaSection::BuildIndexBlock(CZaBuf& block) {
  if (!AppendTable(block, *m_memory.iblockTable) || !AppendTable(block, *m_memory.frameTable))
    return false;
  Hash(block);

  SectionTrailer trailer = SectionTrailerInit(m_item, m_label.camera_name, m_label.checksumMethod);
  if (m_item.extended == Form::kShort) m_stream.Update(AsBytes(trailer));
  trailer.sectionDigest = m_stream.Final();
  if (m_item.extended == Form::kLong) {
    trailer.recordDigest = RecordDigest(SectionRecordInit(m_item, m_label.camera_name), trailer);
  }
  return block.Append(AsBytes(trailer));
}

SectionInfo CZaSection::MakeSectionInfo(uint32_t sectionNumber) const {
  return {.sectionNumber = sectionNumber,
          .indexInDat = m_file->SectionCount(),
          .locationIndex = m_file->Info().locationID,
          .datClock = m_file->Info().clock,
          .extended = static_cast<uint32_t>(m_item.extended),
          .codec = m_item.codec,
          .flags = m_item.flags,
          .status = m_item.status,
          .seq = m_item.dat_seq,
          .start_clock = m_item.start_clock,
          .channel = m_channel,
          .streamWord = m_streamWord,
          .channelWord = m_item.channelWord,
          .cameraNameChanged = m_item.cameraNameChanged,
          .iblock_count = static_cast<uint32_t>(m_item.iblock_count),
          .duration = m_item.duration,
          .frame_count = static_cast<uint32_t>(m_item.frame_count),
          .recordPos = m_item.record_pos,
          .iblockPos = m_item.iblock_pos,
          .indexPos = m_item.iblock_info_pos,
          .trailerPos = m_item.trailer_pos};
}

// Its payload is an empty buffer: the reserved one, else one from the pool, else null.
WriteMsg CZaSection::NextMsg(WriteMsg::Type type, PoolPtr<CZaBuf> reserved) const {
  WriteMsg msg;
  msg.type = type;
  msg.dat = m_file->Dat();
  msg.offset = m_nextOffset;
  msg.payload = reserved ? std::move(reserved) : m_services.pools.bufPool->Get();
  return msg;
}

void CZaSection::Hash(const CZaBuf& bytes) {
  bytes.ForEachPiece([this](ByteView piece) {
    m_stream.Update(piece);
    return true;
  });
}

uint32_t CZaSection::DataOffset() const {
  return m_dataBytes +
         static_cast<uint32_t>(m_item.iblock_count) * IBlockHeaderSize(m_item.extended);
}

bool CZaSection::Fail(uint32_t line) const {
  m_services.hub.Notify({kSectionSource, line, NotifyKind::kWarning});
  return false;
}

}  // namespace fv
