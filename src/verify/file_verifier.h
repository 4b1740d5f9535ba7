#pragma once

#include <optional>
#include <span>
#include <string>

#include "format/dat_records.h"
#include "foundation/buffered_file.h"
#include "framevault/file_verifier.h"
#include "platform/pages.h"
#include "verify/dat_examination.h"
#include "verify/verify_result.h"

namespace fv {

// The file verifier, with the operations that the library itself uses. It is cheap to make: the
// image of a whole file is mapped by the first call that needs it and kept for later ones. One
// thread at a time may use it. Nothing is reported, and nothing throws.
class CZaFileVerifier final : public IFileVerifier {
 public:
  // Checks a dat. When it is sound and `reader` is given, that takes over the open file.
  [[nodiscard]] VerifyResult VerifyDescribed(const std::string& path, VerifyMode mode,
                                             ZaFilePtr* reader = nullptr);

  // See IFileVerifier::VerifyAndRepair. A short-form dat ignores the identity's ids and host.
  [[nodiscard]] RepairResult Repair(const std::string& path, ChecksumMethod salvageMethod,
                                    const FileIdentity& identity);

  // The next two are empty unless the last call was a verification that found its file sound.

  // Valid until the next verification or repair.
  [[nodiscard]] std::span<const FILE_TAIL_ITEM> Items() const;

  // A short-form dat has ids 0, and its host blocks are the target's.
  [[nodiscard]] std::optional<FileIdentity> Identity() const;

  int Verify(const ZaChar* path, uint32_t mode, int32_t* sectionCount, uint32_t* fileEncryptMode,
             uint32_t* fileStatus, uint32_t* dataIntact) override;
  int VerifyAndRepair(const ZaChar* path, uint32_t mode, uint64_t hostServerId,
                      uint64_t targetServerId, const uint8_t* targetInfo, int32_t targetInfoSize,
                      const uint8_t* targetIdentity, int32_t targetIdentitySize,
                      const uint8_t* hostInfo, int32_t hostInfoSize, const uint8_t* hostIdentity,
                      int32_t hostIdentitySize, int32_t* sectionsKept) override;
  int VerifyAndReport(const ZaChar* path, int32_t writeReport, int32_t writeKeyFrames,
                      int32_t* sectionCount, FV_FrameContent** contents,
                      FV_VideoFrameTimestamp** timestamps) override;
  int GetFileInfo(uint8_t* out, int32_t size) override;
  int GetTimeRange(uint32_t* value, _ZATIME* begin, _ZATIME* end) override;
  int GetFileIdentity(uint32_t* isNewLayout, uint64_t* hostServerId, uint64_t* targetServerId,
                      uint8_t* targetInfo, int32_t targetInfoSize, uint8_t* targetIdentity,
                      int32_t targetIdentitySize, uint8_t* hostInfo, int32_t hostInfoSize,
                      uint8_t* hostIdentity, int32_t hostIdentitySize) override;
  int32_t GetLastIoError() override;
  uint32_t GetLastSystemError() override;

 private:
  // Forgets the last file, opens the next and has `work` deal with it.
  template <class Outcome, class Work>
  Outcome WithFile(const std::string& path, FileMode mode, Work&& work);
  void Reset();
  bool AllocImage();
  MutableByteView Image() const;

  platform::Pages m_image;
  std::optional<SoundDat> m_loaded;
  FileOutcome m_lastError;
};

}  // namespace fv
