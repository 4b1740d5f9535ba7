#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "tools/repair/idx_draft.h"
#include "tools/repair/idx_repair_request.h"
#include "tools/repair/repair_tools.h"

namespace fv {

// Repairs a day's idx files in place, which spares reading all but two of its dats. It follows each
// file's chain of items, also beyond the header, which lags; drops the items of dats that are gone;
// and writes those of the two newest dats anew. It gives up at the first doubt, and the day must
// then be rebuilt: one is an item of a dat that is not among the request's dats, which was deleted
// or renamed since it was indexed.
class CZaIdxRepairer {
 public:
  // The request must have usable dats, and all the day's dats. All three arguments must outlive the
  // repairer.
  CZaIdxRepairer(const RepairTools& tools, const FileIdentity& identity,
                 const IdxRepairRequest& request)
      : m_tools(tools), m_identity(identity), m_request(request) {}

  // Takes only files that were clean until they got their mark. They are clean again on success.
  [[nodiscard]] bool Repair(const std::set<uint64_t>& markedIdxSeqs);

 private:
  struct Item {
    uint32_t position = 0;
    IdxItemHead head;
  };

  bool RepairIdxFile(const ZaFileInfo& idx);
  ZaFilePtr OpenIdxFile(const ZaFileInfo& idx);
  bool CheckIdxHeader(const ZaFileInfo& idx, const IdxFileHeader& header,
                      const IdxQuarterArray& quarters) const;
  std::optional<Item> FindStartItem(_ZaFile& file, uint32_t position, bool isFirstFile) const;
  bool RepairItems(IdxDraft& draft, const Item& start, uint32_t flushedEnd, bool isLastFile);
  bool RewriteDatItems(IdxDraft& draft, const ZaFileInfo& dat);
  bool IsDayDat(uint64_t datSeq) const;

  // Both are empty where the chain ends; a read that failed leaves its error code in the file.
  std::optional<Item> ReadItem(_ZaFile& file, uint32_t position) const;
  std::optional<Item> ReadNextItem(_ZaFile& file, const Item& item) const;
  bool CheckItemHead(const Item& item) const;

  bool FailIo(const char* action, const _ZaFile& file) const;
  bool FailWriting(const IdxFailure& failure, const _ZaFile& file) const;
  void ReportResult(bool repaired) const;

  const RepairTools& m_tools;
  const FileIdentity& m_identity;
  const IdxRepairRequest& m_request;
  uint64_t m_firstDatSeq = 0;  // the next file's items are kept from this dat on
};

}  // namespace fv
