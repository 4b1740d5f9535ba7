#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "format/idx_item.h"
#include "foundation/chunked_buffer.h"
#include "index/query/idx_item_array.h"
#include "index/query/idx_query_msg.h"
#include "index/query/query_cursor.h"
#include "index/query/query_environment.h"
#include "index/query/query_request.h"
#include "index/query/read_file_cache.h"

namespace fv {

// The controller's end of an open query: executes its requests, and keeps between them what makes
// stepping cheap: the position, a window of items, one section's tables and one open dat.
//
// Every operation first clears its outputs. Finding nothing, a dat that has been recycled included,
// is a success with cleared outputs; failure means refused arguments or damaged data.
class CZaQueryExec {
 public:
  CZaQueryExec(const QueryEnvironment& environment, const ChannelKey& channel, IndexSource source);

  // Under the controller's lock. `index` is null for a channel that the controller does not know.
  // With `controller` given, an I-block's bytes are read after its lock has been let go: the dat
  // stays held by the open read, so nothing that the index does meanwhile changes them.
  [[nodiscard]] bool Execute(const QueryRequest& request, IQueryIndex* index,
                             CZaReadFileCache& readCache, ControllerLock* controller = nullptr);

 private:
  // What the controller lends for one request. Neither the index nor the cache may be used once
  // the lock has been let go.
  struct Loan {
    IQueryIndex& index;
    CZaReadFileCache& readCache;
    ControllerLock* controller;

    void LetGo() const {
      if (controller != nullptr && controller->lock.owns_lock()) controller->lock.unlock();
    }
    // To the index now, or through the controller once it holds its lock again.
    void ReportContradiction(const IdxItem& item) const;
  };
  struct IBlockPosition {
    SectionKey section;
    int32_t iblockIndex = 0;
    int32_t iblockCount = 0;
  };
  struct IBlockPlace {
    int64_t fileOffset = 0;  // of its header
    int64_t recordSize = 0;  // header and padded payload
    uint32_t tag = 0;
  };
  struct PayloadRead {
    uint32_t size = 0;
    bool complete = false;
  };
  enum class Delivery { kFailed, kDatUnavailable, kDescribed, kRead };

  // Listing sections: query_exec_sections.cpp.
  bool Run(const BrowseItemsRequest& request, Loan loan);
  bool Run(const ListItemsRequest& request, Loan loan);
  bool Run(const ReadItemTablesRequest& request, Loan loan);
  bool Run(const SeekNewestRequest& request, Loan loan);
  _ZATIME EffectiveBegin(const _ZATIME& begin) const;
  std::optional<DatIdRange> WithoutOpenDat(DatIdRange dats) const;
  bool CopySections(const ReadItemTablesRequest& request, Loan loan, CZaQueryCursor& cursor);

  // Reading I-blocks: query_exec_iblocks.cpp.
  bool Run(const ReadFrameAtRequest& request, Loan loan);
  bool Run(const StepFrameRequest& request, Loan loan);
  Delivery DeliverIBlock(const IdxItem& item, int32_t iblockIndex, const IBlockOutput& output,
                         Loan loan);
  bool LoadSectionInfo(const IdxItem& item, IQueryIndex& index);
  IBlockPlace LocateIBlock(const IdxItem& item, int32_t iblockIndex) const;
  std::optional<PayloadRead> ReadIBlock(const IdxItem& item, const IBlockPlace& place,
                                        const IBlockOutput& output) const;

  // Whole dats: query_exec_dats.cpp.
  bool Run(const ReadDataRequest& request, Loan loan);
  bool Run(const GetDatFilePathRequest& request, Loan loan);
  bool Run(const ReadDatTailRequest& request, Loan loan);
  bool IsFinished(const DatAddress& dat) const;
  template <class Use>
  bool WithDat(const DatAddress& dat, DatIdRange recorded, IQueryIndex& index, Use use);

  std::optional<uint64_t> OpenDatSeq() const;
  bool TakeTable(PoolPtr<CZa4DwordArray>& table, CZa4DwordArrayPool& pool) const;
  ZaFileInfo DatOf(const IdxItem& item, const _ZATIME& datClock) const;
  bool OpenDat(const ZaFileInfo& dat, CZaReadFileCache& readCache);
  // "ch(1 2 3)"
  const char* ChannelText() const { return m_channelText.c_str(); }

  const QueryEnvironment& m_environment;
  CZaNotify& m_hub;
  const ChannelKey m_channel;
  const std::string m_channelText;
  const IndexSource m_source;

  // A copy that the index does not keep up to date: dats in its midst can be recycled, or come back
  // from repair. So it is dropped before a browse and when one of its sections cannot be read.
  CIdxItemArray m_middle;
  std::optional<IBlockPosition> m_position;

  IdxItemHead m_head;
  PoolPtr<CZa4DwordArray> m_iblockTable;
  PoolPtr<CZa4DwordArray> m_frameTable;
  std::optional<IdxItem> m_loadedItem;  // set while the head and the I-block table are both its

  ZaFileInfo m_openDat;
  DatReader m_reader;
};

}  // namespace fv
