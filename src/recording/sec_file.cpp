#include "recording/sec_file.h"

#include "format/dat_tail.h"
#include "recording/section_creation_info.h"

namespace fv {

CZaSecFile::CZaSecFile(std::shared_ptr<OpenDat> dat, const CameraName& cameraName,
                       bool cameraNameChanged)
    : m_dat(std::move(dat)),
      m_form(Info().category == ZaFileCategory::kDatLong ? Form::kLong : Form::kShort),
      m_cameraName(cameraName),
      m_cameraNameChanged(cameraNameChanged) {}

void CZaSecFile::AddPending() { FV_CHECK(!m_pending.exchange(true)); }

void CZaSecFile::EndPending() { FV_CHECK(m_pending.exchange(false)); }

bool CZaSecFile::Takes(const SectionCreationInfo& first, size_t maxSections) const {
  // Two unfinished sections would be given the same position.
  if (IsPending() || IsClosing()) return false;
  if (first.extended != m_form || m_items.size() >= maxSections) return false;

  // The dat is named after its first section, and its sections start in order on one day.
  const _ZATIME& clock = Info().clock;
  const bool inOrder =
      m_items.empty() ? first.start == clock : first.start >= m_items.back().start_clock;
  if (!inOrder || ZaTimeIsDateChanged(clock, first.start) ||
      ZaTimeDiff64(clock, first.start) >= uint64_t{kMaxDatSpanMs}) {
    return false;
  }
  return static_cast<int64_t>(SectionSize(m_form, first.dataSize, 1, first.frameCount)) <= Room();
}

bool CZaSecFile::ReserveItem() {
  return Guarded([this] {
    if (m_items.size() == m_items.capacity()) m_items.reserve(2 * m_items.size() + 1);
    return true;
  });
}

void CZaSecFile::AddSection(const FILE_TAIL_ITEM& item) {
  const uint32_t end = item.trailer_pos + uint32_t{sizeof(SectionTrailer)};
  FV_CHECK(item.record_pos == m_nextPosition && end - m_nextPosition <= Room());
  m_items.push_back(item);
  m_nextPosition = end;
}

DatEnding CZaSecFile::BuildEnding(const FileIdentity& identity) const {
  return {.tail = BuildTail(m_form, m_items, m_cameraName, identity, kStatusSound),
          .header = BuildDatHeader(m_form, m_items)};
}

}  // namespace fv
