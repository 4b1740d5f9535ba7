#include "recording/section_ctrl.h"

#include "recording/file_ctrl.h"
#include "recording/file_writer.h"
#include "recording/reports.h"
#include "recording/sec_file.h"
#include "recording/section.h"

namespace fv {

CZaSectionCtrl::CZaSectionCtrl(const RecordingServices& services, CFileWriter& writer,
                               CFileCtrl& files)
    : m_services(services), m_writer(writer), m_files(files) {}

void CZaSectionCtrl::Init() {
  std::lock_guard lock(m_mutex);
  m_sectionsListed.Clear();
}

std::unique_ptr<CZaSection> CZaSectionCtrl::BeginSection(const SectionCreationInfo& first,
                                                         std::shared_ptr<WriteLedger> ledger) {
  const auto fail = [&](const ReportSite& site) {
    ReportChannel(m_services.hub, site, first.channel);
    return nullptr;
  };
  // A new dat may cost the oldest recording. It is asked for last, and only when something can be
  // put in its place: else every key frame would empty another 48 MiB while the trouble lasts.
  std::optional<SectionMemory> memory = Guarded([&] {
    NextSectionNumber(first.channel);  // makes the channel's row
    return SectionMemory::Reserve(m_services.pools, first);
  });
  if (!memory) return fail(Here(kSectionCtrlSource, NotifyKind::kWarning));
  const SecFilePtr file = WriterHasFailed() ? nullptr : m_files.GetSecFileForSection(first);
  if (!file) return fail(Here(kSectionCtrlSource));

  auto section = Guarded([&] {
    return std::make_unique<CZaSection>(m_services, m_writer, file, first, std::move(*memory),
                                        std::move(ledger));
  });
  if (section) return section;
  file->EndPending();
  return fail(Here(kSectionCtrlSource, NotifyKind::kWarning));
}

bool CZaSectionCtrl::EndSection(std::unique_ptr<CZaSection> section, DatAfterSection dat) {
  const ChannelKey channel = section->Channel();
  const bool closed = section->Close(NextSectionNumber(channel));
  // Only a listed section uses up its number: the index would wait for ever at a gap.
  if (section->IsListed()) {
    std::lock_guard lock(m_mutex);
    ++m_sectionsListed.FindOrInsert(channel);
  }
  const bool closesDat =
      dat == DatAfterSection::kClose || (!closed && !KeepsDatAfterLoss(*section));
  section.reset();
  if (closesDat) CloseDat(channel);
  return closed;
}

void CZaSectionCtrl::AbandonSection(std::unique_ptr<CZaSection> section) {
  const ChannelKey channel = section->Channel();
  const bool keepsDat = KeepsDatAfterLoss(*section);
  section.reset();
  if (!keepsDat) CloseDat(channel);
}

// The lost section's bytes lie past the dat's last listed section, where the next one is written
// over them. A dat closed for it would be followed by a new dat, which costs the oldest recording
// for a shortage's sake. A dat without a listed section takes none later, since it is named after
// its first, and a writer that has failed takes nothing more.
bool CZaSectionCtrl::KeepsDatAfterLoss(const CZaSection& section) const {
  return section.DatHasSections() && !WriterHasFailed();
}

void CZaSectionCtrl::CloseDat(const ChannelKey& channel) { m_files.RequestClose(channel); }

bool CZaSectionCtrl::WriterHasFailed() const { return m_writer.HasFailed(); }

bool CZaSectionCtrl::HasDatFor(const SectionCreationInfo& first) {
  return m_files.HasDatFor(first);
}

uint32_t CZaSectionCtrl::NextSectionNumber(const ChannelKey& channel) {
  std::lock_guard lock(m_mutex);
  return m_sectionsListed.FindOrInsert(channel);
}

}  // namespace fv
