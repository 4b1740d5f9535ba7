#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "format/dat_records.h"
#include "recording/iblock_pool.h"
#include "recording/recording_services.h"
#include "recording/sec_file_pool.h"
#include "recording/section_creation_info.h"
#include "recording/write_msg.h"

namespace fv {

class CFileWriter;

// All that a section needs of the pools to take its first I-block, and to close: the end marker
// and the index block, whose room grows with each I-block that the section takes.
struct SectionMemory {
  // Empty when memory is short.
  static std::optional<SectionMemory> Reserve(ResourcePools& pools,
                                              const SectionCreationInfo& first);

  PoolPtr<CZa4DwordArray> iblockTable;
  PoolPtr<CZa4DwordArray> frameTable;
  PoolPtr<CZaBuf> record;
  PoolPtr<CZaBuf> firstHeader;
  PoolPtr<CZaBuf> endMarker;
  PoolPtr<CZaBuf> indexBlock;
  size_t indexBlockRoom = 0;  // bytes of it that are reserved
};

// Turns I-blocks into one section of a dat. It never touches the disk: it builds and hashes each
// piece and posts it to the file writer, and the I-blocks' data is hashed where it lies.
//
// It is pending in its dat for as long as it lives. A section that is dropped without having
// entered the tail leaves no trace in the index, and whatever comes next is written over it.
// One user at a time.
class CZaSection {
 public:
  static constexpr uint32_t kMaxIBlocks = 256;

  // Takes over the pending mark of `file`. The index block carries a ticket of `ledger`, if given.
  CZaSection(const RecordingServices& services, CFileWriter& writer, SecFilePtr file,
             const SectionCreationInfo& first, SectionMemory memory,
             std::shared_ptr<WriteLedger> ledger);
  CZaSection(const CZaSection&) = delete;
  CZaSection& operator=(const CZaSection&) = delete;
  ~CZaSection();

  // Whether the I-block fits the dat's room and the section's two tables.
  bool HasRoomFor(const ZaIBlock& iblock) const;

  // The I-block must fit; the first must start with the section, and no other before it. After a
  // failure, which is reported, the section can only be dropped, unless it is IsWhole.
  [[nodiscard]] bool AddIBlock(IBlockPtr iblock);
  // Whether the last AddIBlock failed for want of memory before it changed anything: the section
  // can then still be closed with the I-blocks that it holds.
  bool IsWhole() const { return m_whole; }

  // Posts the end marker and the index block. A sound section then enters the dat's tail and, as
  // `sectionNumber`, the index. An empty one writes nothing.
  [[nodiscard]] bool Close(uint32_t sectionNumber);

  // Whether Close has entered it.
  bool IsListed() const { return m_listed; }
  // Whether its dat has a section listed; only such a dat can take a later one.
  bool DatHasSections() const;
  const _ZATIME& Start() const { return m_item.start_clock; }
  const ChannelKey& Channel() const { return m_channel; }

 private:
  void NoteForeignIBlock(const ZaIBlock& iblock) const;
  bool WriteSectionRecord();
  PoolPtr<CZaBuf> HeaderBytes(const IBlockHeader& header, PoolPtr<CZaBuf> reserved = nullptr) const;
  bool AppendEntries(const IBlockEntry& entry, const ZaIBlock& iblock);
  bool ReserveIndexBlock(size_t frameIndexBytes);
  bool WriteIBlock(const IBlockHeader& header, IBlockPtr iblock, PoolPtr<CZaBuf> headerBytes);
  bool WriteIndexBlock(uint32_t sectionNumber);
  bool BuildIndexBlock(CZaBuf& block);
  SectionInfo MakeSectionInfo(uint32_t sectionNumber) const;
  WriteMsg NextMsg(WriteMsg::Type type, PoolPtr<CZaBuf> reserved = nullptr) const;
  void Hash(const CZaBuf& bytes);
  // From the first I-block header to the next one.
  uint32_t DataOffset() const;
  bool Fail(uint32_t line = __builtin_LINE()) const;

  const RecordingServices& m_services;
  CFileWriter& m_writer;
  const SecFilePtr m_file;
  const ChannelKey m_channel;
  const uint64_t m_streamWord;
  const SectionLabel m_label;

  FILE_TAIL_ITEM m_item;  // its counts run along; its later positions are set by Close
  ZaChecksum m_stream;
  SectionMemory m_memory;
  const std::shared_ptr<WriteLedger> m_ledger;
  int64_t m_room;  // left for I-blocks
  uint32_t m_dataBytes = 0;
  uint32_t m_nextOffset;  // in the file
  bool m_listed = false;
  bool m_whole = false;
};

// The most frames that a section's frame table holds.
size_t MaxFramesPerSection(const Parameters& parameters);

}  // namespace fv
