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

std::unique_ptr<CZaSection> CZaSectionCtrl::BeginSection(const SectionCreationInfo& first) {
  // A new dat may cost the oldest recording, and a failed writer would put nothing in its place.
  const SecFilePtr file = WriterHasFailed() ? nullptr : m_files.GetSecFileForSection(first);
  if (!file) {
    ReportChannel(m_services.hub, Here(kSectionCtrlSource), first.channel);
    return nullptr;
  }
  auto section = Guarded([&] {
    NextSectionNumber(first.channel);  // makes the channel's row while a failure costs little
    return std::make_unique<CZaSection>(m_services, m_writer, file, first);
  });
  if (!section) {
    file->EndPending();
    ReportChannel(m_services.hub, Here(kSectionCtrlSource, NotifyKind::kWarning), first.channel);
  }
  return section;
}

bool CZaSectionCtrl::EndSection(std::unique_ptr<CZaSection> section, DatAfterSection dat) {
  const ChannelKey channel = section->Channel();
  const bool closed = section->Close(NextSectionNumber(channel));
  // Only a listed section uses up its number: the index would wait for ever at a gap.
  if (section->IsListed()) {
    std::lock_guard lock(m_mutex);
    ++m_sectionsListed.FindOrInsert(channel);
  }
  section.reset();
  if (!closed || dat == DatAfterSection::kClose) CloseDat(channel);
  return closed;
}

void CZaSectionCtrl::AbandonSection(std::unique_ptr<CZaSection> section) {
  const ChannelKey channel = section->Channel();
  section.reset();
  CloseDat(channel);
}

void CZaSectionCtrl::CloseDat(const ChannelKey& channel) { m_files.RequestClose(channel); }

bool CZaSectionCtrl::WriterHasFailed() const { return m_writer.HasFailed(); }

uint32_t CZaSectionCtrl::NextSectionNumber(const ChannelKey& channel) {
  std::lock_guard lock(m_mutex);
  return m_sectionsListed.FindOrInsert(channel);
}

}  // namespace fv
