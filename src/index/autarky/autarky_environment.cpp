/*
 * Sets up the storage, caches and root paths that the rows of one set-up share, and sends dats
 * through the one shared verifier.
 */
#include "index/autarky/autarky_environment.h"

#include "host/parameters.h"
#include "storage/listing/file_text.h"

namespace fv {

// The roots and items must be declared before the caches that are built from them. The cache size
// is widened before it is multiplied: 4096 MiB is 4294967296 bytes, too many for 32 bits.
AutarkyEnvironment::AutarkyEnvironment(CZaNotify& reports, const Parameters& parameters,
                                       ResourcePools& pools, LocationView locations)
    : hub(reports),
      roots(RootPaths(locations)),
      items(ItemStorage::For(reports, parameters, pools)),
      readCache(reports, parameters, pools, {.locationRoots = roots, .reportsLocations = false}),
      itemCache(items, parameters.CacheHostelSize * static_cast<int64_t>(kMiB)) {}

bool AutarkyEnvironment::Examine(const ZaFileInfo& dat, const ReportSite& site) {
  const VerifyResult result =
      verifier.VerifyDescribed(PathText(RootOf(dat), dat), VerifyMode::kTail);
  // A name that the verifier refuses, such as one with an impossible date, is the file's own fault.
  if (result.WasRead() || result.failure == VerifyFailure::kMisuse) return true;
  hub.Notify(site.As(NotifyKind::kError), "%d 0x%X %s", verifier.GetLastIoError(),
             verifier.GetLastSystemError(), LocatedPathText(RootOf(dat), dat).c_str());
  return false;
}

}  // namespace fv
