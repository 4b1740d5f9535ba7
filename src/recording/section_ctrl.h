#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/sorted_table.h"
#include "recording/recording_services.h"

namespace fv {

class CFileCtrl;
class CFileWriter;
class CZaSection;
class WriteLedger;
struct SectionCreationInfo;

enum class DatAfterSection { kKeepOpen, kClose };

// Begins and ends sections, and numbers each channel's for the index, which takes them strictly in
// that order. A channel has one section at a time. Thread-safe.
class CZaSectionCtrl {
 public:
  CZaSectionCtrl(const RecordingServices& services, CFileWriter& writer, CFileCtrl& files);

  // At each start of the service: every channel's next section is number 0.
  void Init();

  // A section for this first I-block, in the channel's open dat or a new one, which tells `ledger`
  // whether it reached the disk. Null after a report.
  [[nodiscard]] std::unique_ptr<CZaSection> BeginSection(
      const SectionCreationInfo& first, std::shared_ptr<WriteLedger> ledger = nullptr);

  // Closes the section. When that fails the section is lost; a dat that has listed sections stays
  // for the channel's next section while the writer is sound, and is closed otherwise.
  [[nodiscard]] bool EndSection(std::unique_ptr<CZaSection> section, DatAfterSection dat);

  // Gives up a section whose AddIBlock has failed; its dat stays as after a failed EndSection.
  void AbandonSection(std::unique_ptr<CZaSection> section);

  // For a channel that has no section.
  void CloseDat(const ChannelKey& channel);

  bool WriterHasFailed() const;
  // As CFileCtrl's.
  [[nodiscard]] bool HasDatFor(const SectionCreationInfo& first);

 private:
  bool KeepsDatAfterLoss(const CZaSection& section) const;
  uint32_t NextSectionNumber(const ChannelKey& channel);

  const RecordingServices m_services;
  CFileWriter& m_writer;
  CFileCtrl& m_files;

  std::mutex m_mutex;
  ChannelTable<uint32_t> m_sectionsListed;
};

}  // namespace fv
