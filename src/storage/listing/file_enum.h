#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framevault/types.h"
#include "platform/file_system.h"
#include "storage/listing/file_holder_set.h"
#include "storage/listing/file_kinds.h"

namespace fv {

// A file whose name has the shape of a storage file's: digits, a dot and the role's letter, in one
// of the six lengths. The name need not parse, and the size may be anything.
struct StorageEntry {
  std::string name;
  ZaFileCategory category = ZaFileCategory::kDatShort;
  uint64_t size = 0;
};

// Hands out the storage files of a folder one at a time, by name when read from the disk. Reports
// nothing. After the end, a further call starts over. Files may be renamed or deleted along the
// way.
class ZaFileEnum {
 public:
  ZaFileEnum(std::string root, FileKinds kinds);

  // Reads the held lists instead of the disk when `holders` (which may be null) has listed this
  // root. The set then stays entered until the enumerator is destroyed.
  ZaFileEnum(CZaFileHolderSet* holders, std::string root, FileKinds kinds);

  // Empty at the end. A folder that cannot be read to its end gives nothing: see Failed.
  std::optional<StorageEntry> Next();

  // The next file of exactly 48 MiB whose name parses; others are passed over. A held file keeps
  // the location and server id under which it was listed.
  std::optional<ZaFileInfo> NextParsed(int location, uint64_t hostServerId);

  // Whether the last end was an error of the folder rather than its real end.
  bool Failed() const { return m_failed; }

 private:
  std::optional<ZaFileInfo> NextHeld();
  void ReadFolder();

  std::string m_root;
  FileKinds m_kinds;
  CZaFileHolderSet::WorkerHandle m_worker;
  std::optional<std::vector<platform::ListedFile>> m_unread;  // the next one last; empty when idle
  bool m_failed = false;
};

}  // namespace fv
