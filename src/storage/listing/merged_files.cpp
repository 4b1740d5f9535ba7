/*
 * Merges the file lists of all locations into one ascending pass, holding back each location's
 * next file and refetching just from the one whose file was handed out.
 */
#include "storage/listing/merged_files.h"

#include <utility>

namespace fv {

MergedFiles::MergedFiles(const CZaFileHolderSet::Guard& guard, FileKinds kind)
    : m_workers(guard.Workers()) {
  for (const auto& worker : m_workers) {
    worker->BeginFetch(kind);
    m_heads.push_back(worker->FetchNext());
  }
}

std::optional<ZaFileInfo> MergedFiles::FetchMerged() {
  std::optional<size_t> oldest;
  for (size_t i = 0; i < m_heads.size(); ++i) {
    // The strict comparison keeps the lower location on equal seqs.
    if (m_heads[i] && (!oldest || m_heads[i]->seq < m_heads[*oldest]->seq)) oldest = i;
  }
  if (!oldest) return std::nullopt;
  return std::exchange(m_heads[*oldest], m_workers[*oldest]->FetchNext());
}

const std::string& MergedFiles::RootOf(const ZaFileInfo& file) const {
  return m_workers[static_cast<size_t>(file.locationID)]->Root();
}

}  // namespace fv
