// The operations that read one I-block.

#include "format/dat_checks.h"
#include "foundation/resource_pools.h"
#include "index/query/query_exec.h"
#include "index/query/query_index.h"
#include "index/query/reports.h"
#include "index/query/section_tables.h"

namespace fv {
namespace {

int32_t IBlockCountOf(const IdxItem& item) { return static_cast<int32_t>(item.iblockCount); }

bool HasIBlock(const IdxItem& item, int64_t iblockIndex) {
  return iblockIndex >= 0 && iblockIndex < IBlockCountOf(item);
}

}  // namespace

// Sets the position that a StepFrameRequest moves from. A section or block that is not there is a
// success, and the outputs and the old position stay as they were.
bool CZaQueryExec::Run(const ReadFrameAtRequest& request, Loan loan) {
  const auto recorded = loan.index.GetOldestNewestDatId();
  if (!recorded) return true;
  const auto item = CZaQueryCursor(loan.index, *recorded, m_middle, request.section).Next();
  if (!item || !HasIBlock(*item, request.iblockIndex)) return true;

  // Set before the delivery, so the position moves here even when the block cannot be read or does
  // not fit the buffer.
  m_position = {request.section, request.iblockIndex, IBlockCountOf(*item)};
  return DeliverIBlock(*item, request.iblockIndex, request.output, loan) != Delivery::kFailed;
}

// Moves one I-block from `m_position`, into the neighbouring section at either end. It fails until
// a ReadFrameAtRequest or SeekNewestRequest has set a position.
bool CZaQueryExec::Run(const StepFrameRequest& request, Loan loan) {
  const auto recorded = loan.index.GetOldestNewestDatId();
  if (!recorded) return true;
  if (!m_position) return false;

  const bool forward = request.direction == Direction::kForward;
  CZaQueryCursor cursor(loan.index, *recorded, m_middle, m_position->section);
  int64_t wanted = m_position->iblockIndex + (forward ? 1 : -1);
  std::optional<IdxItem> item;
  // Forward from index 4 in a section of 5 blocks gives 5, which lies outside it. The first Step
  // then returns the section of the position itself, and the second its neighbour.
  if (wanted >= 0 && wanted < m_position->iblockCount) {
    item = cursor.Reload(request.direction);
  } else if (cursor.Step(request.direction)) {
    item = cursor.Step(request.direction);
    // Backward into a section of 30 blocks gives 29. A section without blocks gives -1, or 0 going
    // forward; HasIBlock refuses both, and the position stays.
    wanted = forward || !item ? 0 : int64_t{item->iblockCount} - 1;
  }
  if (!item || !HasIBlock(*item, wanted)) return true;

  const auto iblockIndex = static_cast<int32_t>(wanted);
  const Delivery delivery = DeliverIBlock(*item, iblockIndex, request.output, loan);
  if (delivery == Delivery::kFailed) return false;
  if (delivery == Delivery::kDatUnavailable) return true;
  SetIfGiven(request.datId, item->datId);
  SetIfGiven(request.sectionIndex, item->sectionIdx);
  SetIfGiven(request.iblockIndex, iblockIndex);
  // Staying lets the caller repeat the step with a larger buffer.
  if (delivery == Delivery::kRead) m_position = {item->Key(), iblockIndex, IBlockCountOf(*item)};
  return true;
}

// kDescribed means that the outputs are set but no payload was delivered. kDatUnavailable leaves
// the outputs untouched, and both callers count it as a success.
CZaQueryExec::Delivery CZaQueryExec::DeliverIBlock(const IdxItem& item, int32_t iblockIndex,
                                                   const IBlockOutput& output, Loan loan) {
  const auto fail = [this](const ReportSite& site) {
    m_hub.Notify(site, "%s", ChannelText());
    return Delivery::kFailed;
  };
  if (!LoadSectionInfo(item, loan.index)) {
    m_middle.Reset();
    return fail(Here(kQueryIBlocksFileId));
  }
  if (!item.HasKnownForm()) {
    m_hub.Notify(Here(kQueryIBlocksFileId), "%s %u %d %" PRIu64 " %d", ChannelText(),
                 item.entryMode, item.locationIdx, item.datId, item.sectionIdx);
    return Delivery::kFailed;
  }
  if (!loan.index.GetLocationPath(item.locationIdx)) return fail(Here(kQueryIBlocksFileId));

  // With neither a buffer nor `exactSize`, the table alone gives the size: the padded size is at
  // least 1, so ReadIBlock returns before it uses `m_reader`.
  const bool needsDat = !output.buffer.empty() || output.exactSize;
  if (needsDat && !OpenDat(DatOf(item, m_head.dat_clock), loan.readCache)) {
    m_middle.Reset();
    return Delivery::kDatUnavailable;
  }
  const IBlockPlace place = LocateIBlock(item, iblockIndex);
  // The place is worked out first, because the index and the read cache are not used from here on.
  loan.LetGo();
  const auto payload = ReadIBlock(item, place, output);
  if (!payload) {
    // Forgotten so that the next call reads the table again instead of reusing one that failed
    // against the dat.
    m_loadedItem.reset();
    m_middle.Reset();
    loan.ReportContradiction(item);
    return fail(Here(kQueryIBlocksFileId));
  }

  SetIfGiven(output.time, item.Start());
  SetIfGiven(output.tag, place.tag);
  SetIfGiven(output.codec, m_head.section.codec);
  SetIfGiven(output.payloadSize, payload->size);
  SetIfGiven(output.bytesRead, payload->complete ? payload->size : 0);
  return payload->complete ? Delivery::kRead : Delivery::kDescribed;
}

bool CZaQueryExec::LoadSectionInfo(const IdxItem& item, IQueryIndex& index) {
  // `m_head` and `m_iblockTable` belong to `m_loadedItem`. It is cleared before they are
  // overwritten and set again only after the checks, so a failed load is not taken for a finished
  // one.
  if (m_loadedItem == item) return true;
  m_loadedItem.reset();
  if (!TakeTable(m_iblockTable, *m_environment.pools.smallArrayPool)) return false;
  m_iblockTable->Clear();
  if (!index.ReadSectionInfo(item, m_head, m_iblockTable.get(), nullptr, nullptr) ||
      !IsKnownCodec(m_head.section.codec)) {
    m_hub.Notify(Here(kQueryIBlocksFileId), "%s %d", ChannelText(), item.locationIdx);
    return false;
  }
  // Checking the table costs no read, and saves reading at the places that a broken one gives.
  if (!TablesKeepRules(item, m_iblockTable.get(), nullptr)) {
    index.ReportContradiction(item);
    m_hub.Notify(Here(kQueryIBlocksFileId), "%s %" PRIu64 " %d", ChannelText(), item.datSeq,
                 item.sectionIdx);
    return false;
  }
  m_loadedItem = item;
  return true;
}

// The table has a closing row after the last block, so `row + 1` exists for that block too.
// Offsets 4096 and 10240 give a record of 6144 bytes. The subtraction is done in 64 bits, so
// falling offsets give a negative size, which ReadIBlock refuses.
CZaQueryExec::IBlockPlace CZaQueryExec::LocateIBlock(const IdxItem& item,
                                                     int32_t iblockIndex) const {
  const auto row = static_cast<size_t>(iblockIndex);
  const auto entry = m_iblockTable->EntryAt<IBlockEntry>(row);
  const auto next = m_iblockTable->EntryAt<IBlockEntry>(row + 1);
  return {.fileOffset = int64_t{item.iblockPos} + entry.dataOffset,
          .recordSize = int64_t{next.dataOffset} - entry.dataOffset,
          .tag = entry.offsetMs};
}

// Empty when the table or the header is damaged. A read that fails only leaves it incomplete.
std::optional<CZaQueryExec::PayloadRead> CZaQueryExec::ReadIBlock(
    const IdxItem& item, const IBlockPlace& place, const IBlockOutput& output) const {
  const Form form = item.DatForm();
  const uint32_t headerSize = IBlockHeaderSize(form);
  if (place.recordSize <= headerSize || place.fileOffset + place.recordSize > kStorageFileSize) {
    m_hub.Notify(Here(kQueryIBlocksFileId), "%s %" PRIu64 " %" PRId64 " %u", ChannelText(),
                 item.datSeq, place.recordSize, headerSize);
    return std::nullopt;
  }
  const auto paddedSize = static_cast<uint32_t>(place.recordSize - headerSize);
  PayloadRead payload{.size = paddedSize};
  if (!output.exactSize && paddedSize > output.buffer.size()) return payload;

  IBlockHeader header;
  if (!m_reader.Read(place.fileOffset, AsMutableBytes(header).first(headerSize))) return payload;
  if (!IBlockHeaderMatches(header, form, place.tag, paddedSize, header.headerWord, item.datSeq)) {
    m_hub.Notify(Here(kQueryIBlocksFileId), "%s %" PRIu64, ChannelText(), item.datSeq);
    return std::nullopt;
  }
  if (output.exactSize && form == Form::kLong) payload.size = header.headerWord;
  // An exact size can fit where the padded one does not: 5990 bytes, padded to 6112, go into a
  // buffer of 6000. The size tests must come before the read, as `first` may not reach past the
  // buffer.
  payload.complete =
      payload.size > 0 && payload.size <= output.buffer.size() &&
      m_reader.Read(place.fileOffset + headerSize, output.buffer.first(payload.size));
  return payload;
}

}  // namespace fv
