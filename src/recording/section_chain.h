#pragma once

#include <cstdint>
#include <memory>

#include "foundation/report_site.h"
#include "recording/iblock_pool.h"
#include "recording/section.h"
#include "recording/section_ctrl.h"
#include "recording/write_ledger.h"

namespace fv {

// Cuts one channel's I-blocks into sections that every reader accepts, one section at a time.
// One user at a time: the channel, or the reminder worker while the channel waits for it.
class SectionChain {
 public:
  // Under which site its user reports each step of Add.
  struct Sites {
    ReportSite begin;      // no section was open
    ReportSite addFirst;   // to that section
    ReportSite add;        // to the open section
    ReportSite end;        // of the section that could not take the I-block
    ReportSite beginNext;  // the section after that
    ReportSite addToNext;
  };

  SectionChain(CZaNotify& hub, CZaSectionCtrl& control, const ChannelKey& channel);

  // Records the I-block in the open section if it can go there, else in a new one. On failure,
  // which is reported and entered in the ledger, the I-block is lost, and so is a section that was
  // left half written.
  [[nodiscard]] bool Add(IBlockPtr iblock, const SectionLabel& label, const Sites& sites);

  // Ends the open section when an I-block that starts at `next` could not join it, or would start
  // `minDurationMs` or more after it.
  [[nodiscard]] bool EndIfDue(const _ZATIME& next, uint64_t minDurationMs);

  // Ends the open section, if there is one.
  [[nodiscard]] bool End(DatAfterSection dat);

  // Whether the sections reached the disk.
  WriteLedger& Ledger() { return *m_ledger; }

 private:
  bool ClockWentBack(const _ZATIME& next) const { return next < m_last.start; }
  bool MayContinueAt(const _ZATIME& next) const;
  bool EndBefore(const _ZATIME& next);
  bool Lose(const ReportSite& site);

  CZaNotify& m_hub;
  CZaSectionCtrl& m_control;
  const ChannelKey m_channel;
  const std::shared_ptr<WriteLedger> m_ledger = std::make_shared<WriteLedger>();
  std::unique_ptr<CZaSection> m_section;
  IBlockDescription m_last;  // the I-block added last to a dat that may still be open
};

}  // namespace fv
