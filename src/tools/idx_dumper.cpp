#include "framevault/idx_dumper.h"

#include <memory>
#include <optional>
#include <string>

#include "format/file_info.h"
#include "format/file_name.h"
#include "format/idx_header.h"
#include "format/idx_item.h"
#include "format/idx_quarter_array.h"
#include "format/record_bytes.h"
#include "foundation/buffered_file.h"
#include "foundation/path.h"
#include "foundation/text_file.h"
#include "platform/pages.h"

namespace fv {
namespace {

constexpr size_t kRuleLength = 122;

const char* YesOrNo(bool holds) { return holds ? "YES" : "NO"; }

// The report on the image of one idx file, of which no byte is trusted.
class IdxReport {
 public:
  IdxReport(const ZaFileInfo& idx, ByteView image, TextWriter& out)
      : m_idx(idx),
        m_version(FormOf(idx)),
        m_image(image),
        m_header(LoadRecord<IdxFileHeader>(image, 0, IdxHeaderSize(m_version))),
        m_quarters(LoadRecord<IdxQuarterArray>(image, IdxHeaderSize(m_version))),
        m_itemCount(static_cast<int32_t>(m_quarters.TotalItems())),
        m_out(out) {}

  void Write() {
    WriteHeader();
    WriteSlots();
    WriteForwardTable();
    WriteBackwardTable();
  }

 private:
  void WriteHeader() {
    m_out.Print("Dirty            = %d\n", static_cast<int32_t>(m_header.dirty));
    m_out.Print("Space Pos        = %08xh\n", m_header.spacePos);
    m_out.Print("Latest Item Size = %u\n", m_header.latestItemSize);
    m_out.Print("Version          = %u\n", static_cast<uint32_t>(m_header.version));
    m_out.Print("Idx Seq          = %" PRIu64 "\n", m_header.idxSeq);
    m_out.Print("Date             = %s\n", ToString(m_header.date).c_str());
    m_out.Print("Device ID        = %d\n", m_header.deviceId);
    m_out.Print("Stream ID        = %d\n", m_header.streamId);
    m_out.Print("Min Dat Seq      = %" PRIu64 "\n", m_header.minDatSeq);
    m_out.Print("Max Dat Seq      = %" PRIu64 "\n", m_header.maxDatSeq);
    m_out.Print("Host Server ID   = %" PRIu64 "\n", m_header.hostServerId);
    m_out.Print("Target Server ID = %" PRIu64 "\n", m_header.targetServerId);
    m_out.Print("Valid            = %s\n\n",
                YesOrNo(ValidateIdxHeader(m_header, m_idx, 0, m_header.hostServerId)));
  }

  void WriteSlots() {
    for (int i = 0; i < kQuarterSlotCount; ++i) {
      const IdxQuarterSlot& slot = m_quarters.slots[i];
      const auto timeText = [&](uint32_t offsetMs) {
        return TimeOfDayToString(slot.count > 0 ? TimeInSlot(i, offsetMs) : _ZATIME());
      };
      m_out.Print("%02d [%s]: %3d %08xh [%s-%s] %" PRIu64 "-%" PRIu64 "%s\n", i,
                  TimeOfDayToString(TimeInSlot(i, 0)).c_str(), slot.count, slot.position,
                  timeText(slot.firstOffsetMs).c_str(), timeText(slot.lastOffsetMs).c_str(),
                  slot.minDatSeq, slot.maxDatSeq, slot.IsValid(m_version) ? "" : "(X)");
    }
    m_out.Print("Valid = %s\n\n",
                YesOrNo(m_quarters.Verify(m_version, m_header.minDatSeq, m_header.maxDatSeq)));
  }

  void WriteForwardTable() {
    uint32_t position = m_quarters.FirstItemPos(m_version);
    uint32_t latestSize = 0;
    WriteTableHead(position);
    for (int32_t i = 0; i < m_itemCount; ++i) {
      const std::optional<IdxItemHead> head = WriteItem(
          i, position, [&](const IdxItemHead& item) { return i == 0 || item.psize == latestSize; });
      if (!head) return;
      latestSize = head->csize;
      position += latestSize;
    }
    WriteRule();
    m_out.Print("Space Pos: %s\n", YesOrNo(position == m_header.spacePos));
    m_out.Print("Latest Item Size: %s\n\n", YesOrNo(latestSize == m_header.latestItemSize));
  }

  void WriteBackwardTable() {
    uint32_t position = m_header.spacePos - m_header.latestItemSize;
    std::optional<uint32_t> expectedSize;
    WriteTableHead(position);
    for (int32_t left = m_itemCount; left > 0; --left) {
      const std::optional<IdxItemHead> head = WriteItem(
          left - 1, position,
          [&](const IdxItemHead& item) { return item.csize == expectedSize.value_or(item.csize); });
      if (!head) return;
      expectedSize = head->psize;
      if (left > 1) position -= head->psize;
    }
    WriteRule();
    m_out.Print("Start Pos: %s\n", YesOrNo(position == m_quarters.FirstItemPos(m_version)));
  }

  void WriteTableHead(uint32_t startPos) {
    m_out.Print("Total Section Count = %d\nStart Pos = %08xh\n", m_itemCount, startPos);
    m_out.Write(
        "                  psize   csize     dat_clock                             dat_seq  "
        "start_clock             icnt dura  fcnt\n");
    WriteRule();
  }

  void WriteRule() { m_out.Write(std::string(kRuleLength, '-') + "\n"); }

  // Empty when the record ends its table.
  template <class IsLinked>
  std::optional<IdxItemHead> WriteItem(int32_t number, uint32_t position, IsLinked isLinked) {
    m_out.Print("%4d %08xh: ", number, position);
    const std::optional<IdxItemHead> head = ReadRecord<IdxItemHead>(m_image, position);
    if (!head || position % kDatAlignment != 0) {
      m_out.Write("Error: pos\n");
      return std::nullopt;
    }
    const FILE_TAIL_ITEM& section = head->section;
    const bool isGood = IsSound(*head, position) && isLinked(*head) && FitsSlot(section, number);
    m_out.Print("%7u %7u %2d [%s] %20" PRIu64 " [%s] %3d %5u %4d%s\n", head->psize, head->csize,
                head->sectionIndex, ToString(head->dat_clock).c_str(), section.dat_seq,
                ToString(section.start_clock).c_str(), section.iblock_count, section.duration,
                section.frame_count, isGood ? "" : "(X)\n");
    return isGood ? head : std::nullopt;
  }

  bool IsSound(const IdxItemHead& head, uint32_t position) const {
    const FILE_TAIL_ITEM& section = head.section;
    return head.CheckWithSection(m_version, m_idx.chdef) &&
           RangeFits(position, head.csize, m_image.size()) &&
           (head.sectionIndex == 0 ? head.dat_clock == section.start_clock
                                   : head.dat_clock <= section.start_clock);
  }

  // Whether the slot that counts the item among its own covers the item's dat and time.
  bool FitsSlot(const FILE_TAIL_ITEM& section, int32_t number) const {
    int64_t counted = 0;
    for (int i = 0; i < kQuarterSlotCount; ++i) {
      const IdxQuarterSlot& slot = m_quarters.slots[i];
      counted += slot.count;
      if (counted <= number) continue;
      return section.dat_seq >= slot.minDatSeq && section.dat_seq <= slot.maxDatSeq &&
             section.start_clock >= TimeInSlot(i, slot.firstOffsetMs) &&
             section.start_clock <= TimeInSlot(i, slot.lastOffsetMs);
    }
    return false;
  }

  _ZATIME TimeInSlot(int slot, uint32_t offsetMs) const {
    return ZaTimeAddSpan64(m_header.date, uint64_t{kQuarterSlotMs} * slot + offsetMs);
  }

  const ZaFileInfo& m_idx;
  const Form m_version;
  const ByteView m_image;
  const IdxFileHeader m_header;
  const IdxQuarterArray m_quarters;
  const int32_t m_itemCount;
  TextWriter& m_out;
};

bool DumpIdxFile(const std::string& path) {
  const std::optional<ZaFileInfo> idx = ParseIdxPath(path);
  if (!idx) return false;
  const Result<ZaFilePtr> file = ZaFileOpenDat(path, FileMode::kReadOnly, {});
  const std::string reportPath = path + ".txt";
  if (!file || !FitsMaxPath(reportPath)) return false;
  Result<TextWriter> out = TextWriter::Open(reportPath);
  if (!out) return false;

  const platform::Pages pages = platform::AllocatePages(kStorageFileSize);
  if (!pages) return false;
  const MutableByteView image(pages.get(), kStorageFileSize);
  if (!ZaFileRead(**file, 0, image)) return false;
  IdxReport(*idx, image, *out).Write();
  return static_cast<bool>(out->Close());
}

class CZaIdxDumper final : public IIdxDumper {
 public:
  int Dump(const ZaChar* path) override {
    return Guarded([&] {
      const std::optional<std::string> idxPath = PathFromHost(path);
      return idxPath && DumpIdxFile(*idxPath);
    });
  }
};

}  // namespace
}  // namespace fv

IIdxDumper* CreateIdxDumper() {
  return fv::Guarded([] { return std::make_unique<fv::CZaIdxDumper>().release(); });
}

int DestroyIdxDumper(IIdxDumper* dumper) {
  delete dumper;
  return 1;
}
