// Checking a full dat's digests should cost little more than reading the file and hashing it.

#include <vector>

#include "benchmark.h"
#include "platform/file.h"
#include "support/dat_builder.h"
#include "support/temp_folder.h"
#include "verify/file_verifier.h"

namespace fv::bench {
namespace {

constexpr int kRounds = 5;

void MeasureVerify() {
  const test::TempFolder folder;
  // Eight ten-second sections of 5 Mbit/s video all but fill the file.
  const std::string path =
      test::DatBuilder()
          .AddSections(8, {.iblocks = 10, .framesPerIBlock = 25, .packetSize = 25000})
          .Write(folder.Path());

  std::vector<uint8_t> bytes(kStorageFileSize);
  const double floorSeconds = BestSeconds(kRounds, [&] {
    const auto file = platform::File::Open(path);
    Require(file && file->ReadAt(0, bytes), "reading the dat");
    Require(ZaChecksum::Of(ChecksumMethod::kMd5, bytes) != Digest{}, "hashing the dat");
  });

  CZaFileVerifier verifier;
  const double verifySeconds = BestSeconds(kRounds, [&] {
    Require(verifier.VerifyDescribed(path, VerifyMode::kDigests).dataIntact, "verifying the dat");
  });
  PrintFigure("verify_deep_vs_read_and_md5", floorSeconds / verifySeconds);
}

const Topic kTopic("verify", MeasureVerify);

}  // namespace
}  // namespace fv::bench
