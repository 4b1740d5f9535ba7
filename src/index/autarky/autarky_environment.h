#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/locations.h"
#include "foundation/notify.h"
#include "index/query/idx_item_cache.h"
#include "index/query/read_file_cache.h"
#include "verify/file_verifier.h"

namespace fv {

// The source-file ids under which the autarky index reports.
inline constexpr uint32_t kAutarkyCtrlFileId = 31;
inline constexpr uint32_t kAutarkyScannerFileId = 32;
inline constexpr uint32_t kAutarkyIndexFileId = 33;

// The recorder whose files are served.
struct AutarkyHost {
  uint64_t serverId = 0;  // for dats with short names, which carry none
  std::array<uint8_t, kServerIdentitySize> identity{};
};

// What the scanner and the indexes of one set-up share. Guarded by the controller's lock.
struct AutarkyEnvironment {
  AutarkyEnvironment(CZaNotify& reports, const Parameters& parameters, ResourcePools& pools,
                     LocationView locations);

  // Checks the header and the tail of a dat; `verifier` then tells whether it is sound and what it
  // holds. False when the file could not be read: `site` then tells the host, as an error.
  [[nodiscard]] bool Examine(const ZaFileInfo& dat, const ReportSite& site);

  const std::string& Root(int32_t location) const { return roots[static_cast<size_t>(location)]; }
  const std::string& RootOf(const ZaFileInfo& dat) const { return Root(dat.locationID); }

  CZaNotify& hub;
  const std::vector<std::string> roots;
  const ItemStorage items;
  AutarkyHost host;  // set by the scanner before it makes an index
  CZaFileVerifier verifier;
  CZaReadFileCache readCache;
  CIdxItemCache itemCache;
};

}  // namespace fv
