#include "storage/recycling/location_table_builder.h"

#include "format/file_info.h"
#include "foundation/notify.h"
#include "host/server_alias_file.h"
#include "storage/listing/file_holder_set.h"

namespace fv {
namespace {

constexpr uint32_t kSourceFile = 58;

}  // namespace

std::optional<FilteredChannelConfig> LocationTableBuilder::Build(const RecycleConfig& config) {
  if (!MatchesHolders()) return std::nullopt;
  if (!ListFiles()) {
    m_hub.Notify(Here(kSourceFile));
    return std::nullopt;
  }
  m_table.RefreshAndLogSpace();
  std::optional<FilteredChannelConfig> kept = ApplyChannelConfig(config);
  if (!kept) m_hub.Notify(Here(kSourceFile));
  return kept;
}

bool LocationTableBuilder::MatchesHolders() const {
  if (m_holders == nullptr) return true;
  if (m_holders->Count() != m_table.Count()) {
    m_hub.Notify(Here(kSourceFile), "%d/%d", m_holders->Count(), m_table.Count());
    m_hub.Error(Here(kSourceFile), errors::kInvalidParameter, "numLocation");
    return false;
  }
  for (const LocationSlot& slot : m_table.Slots()) {
    const auto worker = m_holders->Worker(slot.index);
    if (worker->Root() != slot.root) {
      m_hub.Notify(Here(kSourceFile), "%d<%s> <%s>", slot.index, slot.root.c_str(),
                   worker->Root().c_str());
      m_hub.Error(Here(kSourceFile), errors::kInvalidParameter, "location_path");
      return false;
    }
  }
  return true;
}

bool LocationTableBuilder::ListFiles() {
  for (LocationSlot& slot : m_table.Slots()) {
    if (m_holders != nullptr && !LoadDatsAndSpares(slot)) return false;
  }
  for (LocationSlot& slot : m_table.Slots()) {
    if (!slot.channels.CheckDatsAndAliases()) return Fail();
  }
  BuildIdMappings();
  return (m_holders == nullptr || LoadIdxFiles()) && CheckConsistency();
}

bool LocationTableBuilder::LoadDatsAndSpares(LocationSlot& slot) {
  const auto worker = m_holders->Worker(slot.index);
  worker->BeginFetch({.dat = true, .spare = true});
  while (const std::optional<ZaFileInfo> file = worker->FetchNext()) {
    if (IsTmpFile(*file)) {
      slot.spares.push_back(file->seq);
    } else if (!slot.channels.AddDat(*file)) {
      return FailOn(*file);
    }
  }
  for (const ZaFileInfo& dat : worker->Files().DeletedDats()) slot.channels.AddDeletedDat(dat);
  return true;
}

void LocationTableBuilder::BuildIdMappings() {
  std::vector<const ServerAliasFile*> files;
  for (LocationSlot& slot : m_table.Slots()) files.push_back(&slot.channels.AliasFile());

  const std::optional<std::vector<ServerIdPair>> pairs = MergeAliasFiles(m_hub, files);
  if (!pairs) {
    m_hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly), "conflicts among local id mappings");
    m_aliases.Build({});
    return;
  }
  // A file that cannot be saved has said so, and is no reason to refuse recording.
  for (LocationSlot& slot : m_table.Slots()) static_cast<void>(slot.channels.AliasFile().Save());
  m_aliases.Build(*pairs);
  int number = 0;
  for (const ServerIdPair& pair : *pairs) {
    m_hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly),
                 "(%d) global id mapping: %" PRIu64 " <- %" PRIu64, number++, pair.newId,
                 pair.oldId);
  }
}

// Each pass finishes every location, which fixes the order in which repairs are posted.
bool LocationTableBuilder::LoadIdxFiles() {
  IdxSeqPool idxSeqs(m_nextIdxSeq);
  for (LocationSlot& slot : m_table.Slots()) {
    if (!AddIdxFiles(slot, idxSeqs)) return false;
  }
  for (LocationSlot& slot : m_table.Slots()) {
    if (!slot.channels.MatchIdx()) return FailOn(slot);
  }
  for (LocationSlot& slot : m_table.Slots()) {
    if (!slot.channels.RepairDays(idxSeqs, *m_holders->Worker(slot.index))) {
      return FailOn(slot);
    }
  }
  for (LocationSlot& slot : m_table.Slots()) {
    slot.channels.DropRepairedIdx(*m_holders->Worker(slot.index));
  }
  return true;
}

bool LocationTableBuilder::AddIdxFiles(LocationSlot& slot, IdxSeqPool& idxSeqs) {
  slot.channels.ResetRepairList();
  const auto worker = m_holders->Worker(slot.index);
  worker->BeginFetch(kIdxFiles);
  while (const std::optional<ZaFileInfo> idx = worker->FetchNext()) {
    idxSeqs.Hold(idx->seq);
    if (!slot.channels.AddIdx(*idx)) return FailOn(*idx);
  }
  return true;
}

bool LocationTableBuilder::CheckConsistency() const {
  bool consistent = true;
  for (const LocationSlot& slot : m_table.Slots()) {
    if (!slot.channels.Check(/*verbose=*/false)) {
      consistent = slot.channels.Check(/*verbose=*/true);  // fails again, with a dump
      m_hub.Notify(Here(kSourceFile), "%d", slot.index);
    }
    m_hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly), "%d<%s>: tmp count = %zu", slot.index,
                 slot.root.c_str(), slot.spares.size());
  }
  return consistent || Fail();
}

template <class Row>
std::vector<Row> LocationTableBuilder::WithoutSlaves(std::span<const Row> rows) const {
  std::vector<Row> kept;
  for (const Row& row : rows) {
    if (m_aliases.IsOldId(row.channel.serverId)) {
      m_hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly), "ignore slave channel: %s",
                   ToString(row.channel).c_str());
    } else {
      kept.push_back(row);
    }
  }
  return kept;
}

std::optional<FilteredChannelConfig> LocationTableBuilder::ApplyChannelConfig(
    const RecycleConfig& config) {
  FilteredChannelConfig kept{WithoutSlaves(config.channels), WithoutSlaves(config.limits)};
  for (LocationSlot& slot : m_table.Slots()) {
    if (!slot.channels.ApplyConfig(kept.channels, kept.limits)) {
      m_hub.Notify(Here(kSourceFile), "%d", slot.index);
      return std::nullopt;
    }
  }
  return kept;
}

bool LocationTableBuilder::Fail(uint32_t line) const {
  m_hub.Error({kSourceFile, line}, errors::kUnspecified);
  return false;
}

bool LocationTableBuilder::FailOn(const LocationSlot& slot, uint32_t line) const {
  m_hub.Notify({kSourceFile, line}, "%d", slot.index);
  return Fail(line);
}

bool LocationTableBuilder::FailOn(const ZaFileInfo& file, uint32_t line) const {
  m_hub.Notify({kSourceFile, line}, "%s %d %" PRIu64, ToString(file.chdef).c_str(), file.locationID,
               file.seq);
  return Fail(line);
}

}  // namespace fv
