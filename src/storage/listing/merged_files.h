#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/listing/file_holder_set.h"

namespace fv {

// One pass over the held files of one role in all locations, by ascending seq; the lower location
// comes first among equals. Must not outlive the guard.
class MergedFiles {
 public:
  MergedFiles(const CZaFileHolderSet::Guard& guard, FileKinds kind);

  std::optional<ZaFileInfo> FetchMerged();

  const std::string& RootOf(const ZaFileInfo& file) const;

 private:
  std::span<const std::unique_ptr<CZaFileHolderWorker>> m_workers;
  std::vector<std::optional<ZaFileInfo>> m_heads;  // each location's next file
};

}  // namespace fv
