#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "format/dat_records.h"
#include "recording/write_msg.h"

namespace fv {

struct SectionCreationInfo;

// A dat takes sections that start less than this long after its first.
inline constexpr int64_t kMaxDatSpanMs = 4 * 60 * 60 * 1000;

// The bookkeeping of a dat that is taking sections: where the next one goes, and the tail items of
// the finished ones.
//
// It needs no lock. One section at a time is pending in it, and only that section's thread may use
// it then; at all other times it belongs to whoever holds the file control's lock.
class CZaSecFile {
 public:
  CZaSecFile(std::shared_ptr<OpenDat> dat, const CameraName& cameraName, bool cameraNameChanged);

  // These three never change.
  const std::shared_ptr<OpenDat>& Dat() const { return m_dat; }
  const ZaFileInfo& Info() const { return m_dat->info; }
  const CameraName& GetCameraName() const { return m_cameraName; }

  bool IsPending() const { return m_pending; }
  void AddPending();
  void EndPending();

  // It takes no more sections. Thread-safe.
  void MarkClosing() { m_closing = true; }
  bool IsClosing() const { return m_closing; }

  // Whether a section beginning with this I-block may come next.
  bool Takes(const SectionCreationInfo& first, size_t maxSections) const;

  uint32_t NextPosition() const { return m_nextPosition; }
  uint32_t SectionCount() const { return static_cast<uint32_t>(m_items.size()); }
  // For the next section. Negative when not even its tail item would fit.
  int64_t Room() const { return SectionRoom(m_form, SectionCount(), m_nextPosition); }
  // Whether the next section is the first under a new camera name.
  bool AnnouncesCameraName() const { return m_cameraNameChanged && m_items.empty(); }

  // Makes sure that the next AddSection has its memory.
  [[nodiscard]] bool ReserveItem();
  void AddSection(const FILE_TAIL_ITEM& item);

  // There must be a section.
  DatEnding BuildEnding(const FileIdentity& identity) const;

 private:
  const std::shared_ptr<OpenDat> m_dat;
  const Form m_form;
  const CameraName m_cameraName;
  const bool m_cameraNameChanged;
  std::atomic<bool> m_pending = false;
  std::atomic<bool> m_closing = false;
  std::vector<FILE_TAIL_ITEM> m_items;
  uint32_t m_nextPosition = kFirstSectionPos;
};

}  // namespace fv
