#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framevault/types.h"

namespace fv {

struct _ZaFile;

// A dat in the remote store, open for reading until this object goes.
class IRemoteDatFile {
 public:
  virtual ~IRemoteDatFile() = default;

  // Places bytes [offset, offset + length) of the dat in a local file.
  [[nodiscard]] virtual bool ReadRange(uint32_t offset, uint32_t length,
                                       const std::string& localPath) = 0;
};

// Where the read cache finds a dat that has left local storage: first among
// whole cached copies, then in the remote store. Called under the read cache's
// lock; must outlive the read cache.
class IRemoteDats {
 public:
  // The open cached copy, or null. It stays open until CloseCachedRead, which
  // is false when the file is not the one handed out.
  virtual _ZaFile* OpenCachedRead(const ZaFileInfo& dat) = 0;
  virtual bool CloseCachedRead(const ZaFileInfo& dat, _ZaFile* file) = 0;
  // Marks the cached copy as just used.
  virtual void Touch(const ZaFileInfo& dat) = 0;

  // Empty when the dat has no valid path.
  virtual std::string StorePath(const ZaFileInfo& dat) const = 0;
  // Null when the store cannot open it; the read cache logs that.
  virtual std::unique_ptr<IRemoteDatFile> OpenInStore(const std::string& storePath) = 0;

 protected:
  ~IRemoteDats() = default;
};

}  // namespace fv
