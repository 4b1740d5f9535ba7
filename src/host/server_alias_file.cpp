#include "host/server_alias_file.h"

#include <algorithm>
#include <charconv>

#include "foundation/notify.h"
#include "foundation/path.h"
#include "foundation/text_file.h"
#include "platform/file_system.h"

namespace fv {
namespace {

constexpr std::string_view kFileName = "fv_config";
constexpr std::string_view kDraftSuffix = ".new";
constexpr std::string_view kBlanks = " \t";
constexpr size_t kMaxIdDigits = 20;

// Takes a number, and the blanks before it, from the front of `text`.
std::optional<uint64_t> TakeId(std::string_view& text) {
  text.remove_prefix(std::min(text.find_first_not_of(kBlanks), text.size()));
  const std::string_view digits = text.substr(0, kMaxIdDigits);
  uint64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc{}) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - digits.data()));
  return id;
}

std::optional<ServerIdPair> ParseLine(std::string_view line) {
  const auto newId = TakeId(line);
  if (!newId || !line.starts_with(',')) return std::nullopt;
  line.remove_prefix(1);
  const auto oldId = TakeId(line);
  if (!oldId) return std::nullopt;
  return ServerIdPair{*newId, *oldId};
}

Status WriteDurably(const std::string& path, std::span<const ServerIdPair> pairs) {
  auto writer = TextWriter::Open(path);
  if (!writer) return writer.Error();
  for (const ServerIdPair& pair : pairs) {
    writer->Print("%020" PRIu64 ",%020" PRIu64 "\n", pair.newId, pair.oldId);
  }
  if (const Status synced = writer->Sync(); !synced) return synced;
  return writer->Close();
}

}  // namespace

ServerAliasFile::ServerAliasFile(CZaNotify& hub, int locationIndex, std::string_view root)
    : m_hub(hub),
      m_locationIndex(locationIndex),
      m_path(JoinPath(root, kFileName).value_or("")),
      m_graph(hub) {}

void ServerAliasFile::Load(std::optional<ServerIdPair> change) {
  m_graph.Clear();
  m_pairs.clear();
  m_readStatus = ReadPairs();
  if (!m_readStatus) m_pairs.clear();

  m_dirty =
      change && change->newId != change->oldId && (m_pairs.empty() || m_pairs.back() != *change);
  if (m_dirty) m_pairs.push_back(*change);

  // Newest first, so that the last id of a chain of changes becomes the current one.
  for (auto pair = m_pairs.rbegin(); pair != m_pairs.rend(); ++pair) {
    if (m_graph.AddPair(pair->newId, pair->oldId)) continue;
    m_hub.Notify(Here(kServerAliasSourceFile), "%s", m_path.c_str());
    m_graph.Clear();
    m_pairs.clear();
    m_dirty = false;
    return;
  }
}

bool ServerAliasFile::Save() {
  if (!m_dirty) return true;
  const Status saved = m_readStatus ? WritePairs() : m_readStatus;
  if (!saved) {
    m_hub.Notify(Here(kServerAliasSourceFile), "failed to save id mappings: %d<%s> (%u)",
                 m_locationIndex, m_path.c_str(), Code(saved.Error()));
    return false;
  }
  m_dirty = false;
  return true;
}

Status ServerAliasFile::ReadPairs() {
  if (m_path.empty()) return SystemError::kPathTooLong;
  const auto busy = m_hub.MarkBusy(BusySlot::kAliasFile, m_locationIndex);
  const Status read = ForEachLine(m_path, [this](std::string_view line) {
    if (line.find_first_not_of(kBlanks) == std::string_view::npos) return true;
    const auto pair = ParseLine(line);
    if (pair) m_pairs.push_back(*pair);
    return pair.has_value();
  });
  return read.Error() == SystemError::kFileNotFound ? Status{} : read;
}

Status ServerAliasFile::WritePairs() const {
  const auto busy = m_hub.MarkBusy(BusySlot::kAliasFile, m_locationIndex);
  const std::string draft = m_path + std::string(kDraftSuffix);
  Status written = WriteDurably(draft, m_pairs);
  if (written) written = platform::RenameReplacing(draft, m_path);
  // A draft that stays behind does no harm: the next save starts it afresh.
  if (!written) static_cast<void>(platform::Delete(draft));
  return written;
}

std::optional<std::vector<ServerIdPair>> MergeAliasFiles(
    CZaNotify& hub, std::span<const ServerAliasFile* const> files) {
  std::vector<ServerIdPair> pairs;
  for (const ServerAliasFile* file : files) {
    std::ranges::copy(file->Graph().ExportPairs(), std::back_inserter(pairs));
  }
  // Within one file no id is both current and earlier, so such an id is a disagreement of two.
  const bool disagree = std::ranges::any_of(pairs, [&](const ServerIdPair& pair) {
    return std::ranges::find(pairs, pair.newId, &ServerIdPair::oldId) != pairs.end();
  });
  if (disagree) return std::nullopt;

  ServerAliasGraph merged(hub);
  for (const ServerIdPair& pair : pairs) {
    if (!merged.AddPair(pair.newId, pair.oldId)) return std::nullopt;
  }
  return merged.ExportPairs();
}

}  // namespace fv
