/*
 * Gives each verifier test a temporary folder, a builder for one dat and a verifier, and runs it
 * for both file forms. The builder describes the dat as intended, while Bytes() and Stored() read
 * what is on disk, so a test can damage the file and still find its way by the builder's
 * positions. `path` is empty until Write() or a derived fixture sets it, and the other helpers
 * depend on it.
 */
#pragma once

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <string>

#include "foundation/text.h"
#include "support/dat_builder.h"
#include "support/temp_folder.h"
#include "verify/file_verifier.h"

namespace fv::test {

inline constexpr std::array kAllModes = {VerifyMode::kTail, VerifyMode::kSections,
                                         VerifyMode::kFrames, VerifyMode::kDigests,
                                         VerifyMode::kWholeImage};

// One dat, of either form, and a verifier.
class VerifierFixture : public testing::TestWithParam<Form> {
 protected:
  void Write() { path = builder.Write(folder.Path()); }
  std::u16string HostPath() const { return ToUtf16(path); }
  const FILE_TAIL_ITEM& Item(int section) const { return builder.Items()[section]; }

  VerifyResult Verify(VerifyMode mode) { return verifier.VerifyDescribed(path, mode); }

  void ExpectSoundInAllModes(int sections) {
    for (const VerifyMode mode : kAllModes) {
      const VerifyResult result = Verify(mode);
      EXPECT_EQ(result.sectionCount, sections) << "mode " << static_cast<int>(mode);
      // Only modes from kDigests on vouch for the data, so this comparison depends on the order of
      // the enumerators.
      EXPECT_EQ(result.dataIntact, mode >= VerifyMode::kDigests);
    }
  }

  std::vector<uint8_t> Bytes(uint64_t pos, uint64_t size) const {
    const std::string bytes = ReadFile(path, pos, size);
    return {bytes.begin(), bytes.end()};
  }

  template <class T>
  T Stored(uint64_t pos) const {
    // If the record cannot be read, value() throws and the test fails.
    return ReadRecord<T>(Bytes(pos, sizeof(T))).value();
  }

  // Leaves the digests as they are, so the change shows up in them unless Resign() follows.
  void AddToWord(uint64_t pos, uint32_t amount) {
    PatchFile(path, pos, AsBytes(Stored<uint32_t>(pos) + amount));
  }

  // Makes every digest match again, so that only the structure can give a change away.
  void Resign() {
    // The bytes come from the file, which preserves a test's changes, but the positions come from
    // the builder, so a damaged position cannot misdirect the signing.
    auto body = Bytes(0, builder.Body().size());
    for (const FILE_TAIL_ITEM& item : builder.Items()) ResignSection(body, form, item);
    PatchFile(path, 0, body);
    const size_t tailSize = builder.Tail().size();
    auto tail = Bytes(kStorageFileSize - tailSize, tailSize);
    ResignTail(tail, form);
    PatchFile(path, kStorageFileSize - tailSize, tail);
  }

  // Must stay ahead of headerSize and builder: members are initialised in the order of
  // declaration, and both use it.
  const Form form = GetParam();
  const uint32_t headerSize = IBlockHeaderSize(form);
  TempFolder folder;
  DatBuilder builder{SampleDat(form)};
  std::string path;
  CZaFileVerifier verifier;
};

inline const auto kBothForms = testing::Values(Form::kShort, Form::kLong);

inline std::string FormName(const testing::TestParamInfo<Form>& info) {
  return info.param == Form::kLong ? "Long" : "Short";
}

}  // namespace fv::test
