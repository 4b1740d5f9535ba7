#include "recording/section_chain.h"

#include "recording/reports.h"

namespace fv {

SectionChain::SectionChain(CZaNotify& hub, CZaSectionCtrl& control, const ChannelKey& channel)
    : m_hub(hub), m_control(control), m_channel(channel) {}

bool SectionChain::Add(IBlockPtr iblock, const SectionLabel& label, const Sites& sites) {
  const bool wasOpen = m_section != nullptr;
  const bool joins = wasOpen && MayContinueAt(iblock->start) && m_section->HasRoomFor(*iblock);
  if (!joins) {
    if (!EndBefore(iblock->start)) return Lose(sites.end);
    m_section = m_control.BeginSection(SectionCreationInfo(*iblock, label), m_ledger);
    if (!m_section) return Lose(wasOpen ? sites.beginNext : sites.begin);
  }

  m_last = *iblock;
  if (m_section->AddIBlock(std::move(iblock))) return true;
  const ReportSite& addToNew = wasOpen ? sites.addToNext : sites.addFirst;
  // A section that memory was refused to keeps its I-blocks and its dat; the next one follows it
  // there.
  if (m_section->IsWhole()) {
    static_cast<void>(m_control.EndSection(std::move(m_section), DatAfterSection::kKeepOpen));
  } else {
    m_control.AbandonSection(std::move(m_section));
  }
  return Lose(joins ? sites.add : addToNew);
}

bool SectionChain::EndIfDue(const _ZATIME& next, uint64_t minDurationMs) {
  const bool goesOn =
      m_section && MayContinueAt(next) && ZaTimeDiff64(m_section->Start(), next) < minDurationMs;
  return goesOn || EndBefore(next);
}

bool SectionChain::End(DatAfterSection dat) {
  if (dat == DatAfterSection::kClose) m_last = {};
  if (m_section) {
    if (m_control.EndSection(std::move(m_section), dat)) return true;
    m_ledger->NoteLoss();
    return false;
  }
  if (dat == DatAfterSection::kClose) m_control.CloseDat(m_channel);
  return true;
}

bool SectionChain::Lose(const ReportSite& site) {
  m_ledger->NoteLoss();
  return ReportChannel(m_hub, site, m_channel);
}

bool SectionChain::MayContinueAt(const _ZATIME& next) const {
  // Within a test section no key frame may be earlier than the packet before it.
  const bool overlaps = IsTestCodec(m_last.codec) && next < m_last.lastPacket;
  return !ClockWentBack(next) && !overlaps && !ZaTimeIsDateChanged(m_section->Start(), next);
}

// Times never go back within a dat.
bool SectionChain::EndBefore(const _ZATIME& next) {
  return End(ClockWentBack(next) ? DatAfterSection::kClose : DatAfterSection::kKeepOpen);
}

}  // namespace fv
