#include "storage/listing/held_files.h"

#include <algorithm>
#include <utility>

#include "format/file_info.h"

namespace fv {
namespace {

FileNameList::iterator FindSeq(FileNameList& list, uint64_t seq) {
  const auto found = std::ranges::lower_bound(list, seq, {}, &ZaFileInfo::seq);
  return found != list.end() && found->seq == seq ? found : list.end();
}

}  // namespace

void HeldFiles::Append(const ZaFileInfo& file) { ListOf(file).push_back(file); }

void HeldFiles::Sort() {
  for (FileNameList* list : {&m_dats, &m_idxFiles, &m_longSpares, &m_shortSpares}) {
    std::ranges::sort(*list, {}, &ZaFileInfo::seq);
  }
}

void HeldFiles::BeginFetch(FileKinds kinds) {
  m_fetchKinds = kinds;
  m_fetched = 0;
}

std::optional<ZaFileInfo> HeldFiles::FetchNext() {
  size_t position = m_fetched;
  for (const auto& [wanted, list] :
       {std::pair{m_fetchKinds.dat, &m_dats}, std::pair{m_fetchKinds.idx, &m_idxFiles},
        std::pair{m_fetchKinds.spare, &m_longSpares},
        std::pair{m_fetchKinds.spare, &m_shortSpares}}) {
    if (!wanted) continue;
    if (position < list->size()) {
      ++m_fetched;
      return (*list)[position];
    }
    position -= list->size();
  }
  return std::nullopt;
}

bool HeldFiles::RemoveIdx(const ZaFileInfo& idx) {
  const auto held = FindSeq(m_idxFiles, idx.seq);
  if (held == m_idxFiles.end()) return false;
  m_idxFiles.erase(held);
  return true;
}

RoleChange HeldFiles::ChangeFileRole(const ZaFileInfo& from, const ZaFileInfo& to) {
  const bool isRenumbered = IsIdxFile(from) && IsIdxFile(to);
  if (!IsTmpFile(from) && !IsTmpFile(to) && !isRenumbered) return RoleChange::kBadPair;
  FileNameList& source = ListOf(from);
  FileNameList& target = ListOf(to);
  if (FindSeq(source, from.seq) == source.end()) return RoleChange::kSourceNotHeld;
  if (FindSeq(target, to.seq) != target.end()) return RoleChange::kTargetHeld;

  target.insert(std::ranges::lower_bound(target, to.seq, {}, &ZaFileInfo::seq), to);
  source.erase(FindSeq(source, from.seq));
  return RoleChange::kDone;
}

FileNameList& HeldFiles::ListOf(const ZaFileInfo& file) {
  if (IsDatFile(file)) return m_dats;
  if (IsIdxFile(file)) return m_idxFiles;
  return FormOf(file) == Form::kLong ? m_longSpares : m_shortSpares;
}

}  // namespace fv
