#pragma once

#include "foundation/buffered_file.h"
#include "foundation/object_pool.h"

namespace fv {

class CZaNotify;

class CZaFilePool final : public CZaObjPool<_ZaFile> {
 public:
  explicit CZaFilePool(CZaNotify& hub) : m_hub(hub) {}
  // Describes in log 0, and closes, every file that was leaked.
  ~CZaFilePool() override;

 private:
  std::unique_ptr<_ZaFile> OnCreate() override { return std::make_unique<_ZaFile>(); }
  void OnRelease(_ZaFile& file) override { file = _ZaFile(); }

  CZaNotify& m_hub;
};

}  // namespace fv
