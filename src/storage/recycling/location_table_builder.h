#pragma once

#include <optional>
#include <vector>

#include "storage/listing/idx_seq_pool.h"
#include "storage/recycling/location_table.h"
#include "storage/recycling/recycle_config.h"

namespace fv {

class CZaFileHolderSet;

// The configuration without its slave channels.
struct FilteredChannelConfig {
  std::vector<channel_info> channels;
  std::vector<time_span_limit> limits;
};

// Fills a new LocationTable from the set-up's listing. On the way it checks each channel's
// outermost dats, rebuilds the alias map and posts the repairs that the files call for. Every
// failure is reported, and leaves a table that is good for nothing.
class LocationTableBuilder {
 public:
  // Without `holders` the locations count as empty. Idx files that are renumbered take their
  // numbers from `nextIdxSeq` on.
  LocationTableBuilder(CZaNotify& hub, ServerIdMap& aliases, CZaFileHolderSet* holders,
                       LocationTable& table, uint64_t& nextIdxSeq)
      : m_hub(hub),
        m_aliases(aliases),
        m_holders(holders),
        m_table(table),
        m_nextIdxSeq(nextIdxSeq) {}

  [[nodiscard]] std::optional<FilteredChannelConfig> Build(const RecycleConfig& config);

 private:
  bool MatchesHolders() const;
  bool ListFiles();
  bool LoadDatsAndSpares(LocationSlot& slot);
  void BuildIdMappings();
  bool LoadIdxFiles();
  bool AddIdxFiles(LocationSlot& slot, IdxSeqPool& idxSeqs);
  bool CheckConsistency() const;
  std::optional<FilteredChannelConfig> ApplyChannelConfig(const RecycleConfig& config);
  template <class Row>
  std::vector<Row> WithoutSlaves(std::span<const Row> rows) const;

  bool Fail(uint32_t line = __builtin_LINE()) const;
  bool FailOn(const LocationSlot& slot, uint32_t line = __builtin_LINE()) const;
  bool FailOn(const ZaFileInfo& file, uint32_t line = __builtin_LINE()) const;

  CZaNotify& m_hub;
  ServerIdMap& m_aliases;
  CZaFileHolderSet* const m_holders;
  LocationTable& m_table;
  uint64_t& m_nextIdxSeq;
};

}  // namespace fv
