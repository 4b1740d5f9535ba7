// Ready clients for Constellation mode, in the library framevault_clients. Hand them to
// FV_SetConstellationClients and keep them alive until the library is destroyed.
#pragma once

#include <memory>
#include <string>

#include "framevault/constellation.h"

namespace framevault {

// A document database in one SQLite file, which is created when it is missing. Each change is
// durable when its call returns. It holds up to 32 different keys. Null when the file cannot be
// opened or is no such database.
std::unique_ptr<IDocumentDatabase> OpenSqliteDatabase(const std::string& path);

// A file store whose paths are those of a mounted folder. While a file is being written it has
// the suffix ".part". Opening a path for writing removes every such file in its folder that no
// handle of this store writes, which is what a crash left there.
std::unique_ptr<IFileStore> MakeFolderStore();

}  // namespace framevault
