#pragma once

#include <cstdint>
#include <memory>

#include "foundation/cyclic_buffer.h"
#include "foundation/io_counter.h"
#include "foundation/report_site.h"
#include "recording/recording_services.h"
#include "recording/section_creation_info_array.h"

namespace fv {

// Pre-recorded I-blocks. The ring holds exactly the bytes of the unspilled records, in order.
// Dropping it gives the ring and the store files back.
struct PreRecord {
  PreRecord(const RecordingServices& services, const ChannelKey& channel)
      : records(services, channel) {}

  CSectionCreationInfoArray records;
  PoolPtr<CZaCyclicBuffer> ring;
};

// Keeps the last "DefaultPreRecord" seconds of a channel that is not being recorded: the newest
// I-blocks in a ring, and those that the ring has no room for in store files. Failures are reported
// and leave what is buffered as it was. One user at a time.
class CZaChannelBuffer {
 public:
  CZaChannelBuffer(const RecordingServices& services, const ChannelKey& channel,
                   const SectionLabel& label);

  // Gets a ring. False when memory is short.
  [[nodiscard]] bool Open();

  // Copies the I-block, and drops the oldest when the others still cover the span. The buffer must
  // be open.
  [[nodiscard]] bool AddIBlock(const ZaIBlock& iblock);

  // Whether an I-block starting at `start` would come before a buffered one, and be refused.
  bool HoldsLaterThan(const _ZATIME& start) const;

  // Drops what is buffered.
  void Clear();
  // The same, and gives the ring back.
  void Close();
  // Hands over what is buffered, ready to be recorded, and is closed afterwards. Null when empty.
  [[nodiscard]] std::unique_ptr<PreRecord> TakeForRecording();

  // Its read count is the bytes written to store files. Thread-safe.
  CZaIoCounter& SpillCounter() { return m_spillCounter; }

 private:
  bool Append(const ZaIBlock& iblock);
  bool StoreInRing(const SectionCreationInfo& record, const ZaIBlock& iblock);
  bool SpillOldest();
  bool StoreDirect(SectionCreationInfo& record, const ZaIBlock& iblock);
  bool FailStoreWrite(const ReportSite& site, const StorePlace& place);
  void Trim();
  bool Fail(const ReportSite& site) const;

  const RecordingServices m_services;
  const ChannelKey m_channel;
  const SectionLabel m_label;
  const uint64_t m_spanMs;
  CZaIoCounter m_spillCounter;
  std::unique_ptr<PreRecord> m_held;  // null unless open
};

}  // namespace fv
