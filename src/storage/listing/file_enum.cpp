/*
 * Hands out storage files from one of two sources, settled in the constructor: the list a worker
 * holds, or the folder itself, read whole on the first call. For a folder NextParsed filters what
 * Next gives; held files it passes on directly, as they were parsed when listed. Both sources
 * rewind on reaching the end.
 */
#include "storage/listing/file_enum.h"

#include <algorithm>
#include <utility>

#include "format/file_name.h"
#include "foundation/buffered_file.h"

namespace fv {

ZaFileEnum::ZaFileEnum(std::string root, FileKinds kinds)
    : ZaFileEnum(nullptr, std::move(root), kinds) {}

ZaFileEnum::ZaFileEnum(CZaFileHolderSet* holders, std::string root, FileKinds kinds)
    : m_root(std::move(root)), m_kinds(kinds) {
  if (holders) m_worker = holders->FindWorker(m_root);
  if (m_worker) m_worker->BeginFetch(m_kinds);
}

std::optional<StorageEntry> ZaFileEnum::Next() {
  if (m_worker) {
    const auto file = NextHeld();
    if (!file) return std::nullopt;
    return StorageEntry{ZaBuildFileName(*file).value_or(""), file->category, kStorageFileSize};
  }

  if (!m_unread) ReadFolder();
  while (!m_unread->empty()) {
    platform::ListedFile file = std::move(m_unread->back());
    m_unread->pop_back();
    const auto category = ClassifyFileName(file.name);
    if (category && m_kinds.Has(*category)) {
      return StorageEntry{std::move(file.name), *category, file.size};
    }
  }
  // Going idle makes the next call read the folder again. A failed read also ends here, as
  // ReadFolder then leaves an empty list.
  m_unread.reset();
  return std::nullopt;
}

std::optional<ZaFileInfo> ZaFileEnum::NextParsed(int location, uint64_t hostServerId) {
  if (m_worker) return NextHeld();
  while (const auto entry = Next()) {
    if (entry->size != kStorageFileSize) continue;
    if (const auto file = ZaParseFileName(entry->name, location, hostServerId)) return file;
  }
  return std::nullopt;
}

std::optional<ZaFileInfo> ZaFileEnum::NextHeld() {
  const auto file = m_worker->FetchNext();
  if (!file) m_worker->BeginFetch(m_kinds);
  return file;
}

void ZaFileEnum::ReadFolder() {
  auto files = platform::ListFiles(m_root);
  m_failed = !files;
  m_unread = files ? std::move(*files) : std::vector<platform::ListedFile>();
  // Next takes from the back, which is cheap for a vector; reversing keeps the order of the
  // listing.
  std::ranges::reverse(*m_unread);
}

}  // namespace fv
