#pragma once

#include <optional>
#include <string>

#include "foundation/report_site.h"
#include "storage/recycling/dat_lock.h"
#include "tools/repair/repair_services.h"
#include "verify/verify_result.h"

namespace fv {

class CZaFileVerifier;
class RepairProgress;
struct FileIdentity;
struct _ZaFile;

// What has become of a dat that repair has looked at.
enum class DatFate {
  kUsable,
  kLost,       // it is gone, or will never be of use to this channel
  kPostponed,  // nothing is known against it, but it cannot be dealt with in this run
};

// A dat that nobody else may read or recycle.
struct HeldDat {
  DatFate fate = DatFate::kLost;  // kUsable when it is held
  std::string path;
  DatLock lock;

  explicit operator bool() const { return fate == DatFate::kUsable; }
};

// What the steps that repair one day on one location have in common. The reports of a call are
// made under the `site` that it is given.
struct RepairTools : RepairServices {
  // Reports a name that cannot be built.
  std::optional<std::string> PathOf(const ZaFileInfo& file, const ReportSite& site) const;

  // Reports "<text>: location<path>".
  void Report(const ReportSite& site, const char* text, const ZaFileInfo& file) const;

  // Reports a failure.
  HeldDat Hold(const ZaFileInfo& dat, const ReportSite& site) const;

  // Closes the dat behind its last sound section.
  RepairResult Repair(const HeldDat& dat, const FileIdentity& identity) const;

  // Whether the dat's sound tail names another dat than its name does (another server, number,
  // start or channel): it was renamed. The content holds: the dat is reported, stays as it is, and
  // is kept out of this channel.
  [[nodiscard]] bool IsForeign(const ReportSite& site, const VerifyResult& result,
                               const ZaFileInfo& dat) const;

  // The one place where repair deletes. `failure` is that of the verification or the repair that
  // found no section; unless it speaks against the file itself, the dat stays.
  DatFate GiveUp(const HeldDat& dat, VerifyFailure failure) const;

  // "(code) (0xcode)" of the verifier's last call.
  std::string VerifierCodes() const;

  CZaFileVerifier& verifier;
  RepairProgress& progress;
  const std::string& root;
};

// "(code) (0xcode)" of the file's last operation.
std::string CodesOf(const _ZaFile& file);

// "ch(1 2 3) seq location"
std::string NamelessFileText(const ZaFileInfo& file);

}  // namespace fv
