#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "foundation/buffered_file.h"
#include "foundation/locations.h"
#include "recording/recording_services.h"
#include "recording/section_creation_info.h"

namespace fv {

// A stretch of a store file, whose handle stands at its beginning.
struct StorePlace {
  ZaFileInfo store;
  uint32_t offset = 0;
  _ZaFile* file = nullptr;
};

// The records of a channel's pre-recorded I-blocks, oldest first, with the store files that the
// spilled ones lie in. Those come first; they fill one borrowed spare file after another, back to
// back, and none continues in the next. At most one store is open. One user at a time.
class CSectionCreationInfoArray {
 public:
  CSectionCreationInfoArray(const RecordingServices& services, const ChannelKey& channel);
  CSectionCreationInfoArray(const CSectionCreationInfoArray&) = delete;
  CSectionCreationInfoArray& operator=(const CSectionCreationInfoArray&) = delete;
  ~CSectionCreationInfoArray();

  size_t Count() const { return m_records.size(); }
  SectionCreationInfo& At(size_t index) { return m_records[index]; }
  const SectionCreationInfo& Newest() const { return m_records.back(); }
  // Count() when all are spilled.
  size_t FirstUnspilled() const;
  // From the record's start to the end of the newest.
  uint64_t SpanFrom(size_t index) const;

  [[nodiscard]] bool Append(const SectionCreationInfo& record);
  // Gives the record's store back when no other record lies in it. False when that fails; the
  // record is removed all the same.
  [[nodiscard]] bool RemoveFirst();

  // Room for `size` bytes behind the newest spilled record, or in a new store. Once they are
  // written and flushed, enter the place in a record; else pass it to AbandonPlace.
  [[nodiscard]] std::optional<StorePlace> AllocateStore(uint32_t size);
  void AbandonPlace(const StorePlace& place);

  // A store, open for reading until the next call. Null after a report.
  [[nodiscard]] _ZaFile* OpenStore(const ZaFileInfo& store, LocationView locations);
  void CloseStore();

  // Gives every store back and forgets all records. False when a store was not taken back.
  [[nodiscard]] bool FinishStores();

 private:
  bool IsOpen(const ZaFileInfo& store) const { return m_file && m_openStore == store; }
  bool GiveBack(const ZaFileInfo& store);

  const RecordingServices m_services;
  const ChannelKey m_channel;
  std::deque<SectionCreationInfo> m_records;
  ZaFileInfo m_openStore;
  ZaFilePtr m_file;
};

}  // namespace fv
