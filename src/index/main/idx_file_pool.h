#pragma once

#include <memory>

#include "foundation/object_pool.h"
#include "index/main/idx_file.h"

namespace fv {

// Hands out blank records. One that comes back loses its quarter array, and its file is closed
// without a write.
class CZaIdxFilePool final : public CZaObjPool<ZaIdxFile> {
  std::unique_ptr<ZaIdxFile> OnCreate() override { return std::make_unique<ZaIdxFile>(); }
  void OnRelease(ZaIdxFile& file) override { file = ZaIdxFile(); }
};

}  // namespace fv
