/*
 * Lists the storage files of one folder sorted by name, reads from each name which dat it is, and
 * gives nothing instead of a partial list.
 */
#include "constellation/folder_listing.h"

#include <algorithm>

#include "format/file_name.h"
#include "foundation/buffered_file.h"
#include "foundation/path.h"
#include "storage/listing/file_enum.h"

namespace fv {

bool FolderFile::IsWholeDat() const { return dat && size == kStorageFileSize; }

std::optional<std::vector<FolderFile>> ListFolder(const std::string& folder, FileKinds kinds) {
  std::vector<FolderFile> files;
  ZaFileEnum entries(folder, kinds);
  while (const auto entry = entries.Next()) {
    const auto path = JoinPath(folder, entry->name);
    if (!path) return std::nullopt;
    files.push_back({entry->name, *path, entry->size, ParseDatPath(*path)});
  }
  // Next() also ends the loop on a read error, which only this check tells from the end.
  if (entries.Failed()) return std::nullopt;
  std::ranges::sort(files, {}, &FolderFile::name);
  return files;
}

}  // namespace fv
