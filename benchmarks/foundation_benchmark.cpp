// What every recorded byte passes through. Above 1, ours is the faster.

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include "benchmark.h"
#include "foundation/buffered_file.h"
#include "foundation/crc32.h"
#include "foundation/md5.h"
#include "platform/descriptor.h"
#include "support/temp_folder.h"

namespace fv::bench {
namespace {

constexpr int kRounds = 7;

// Each side leaves its last result outside its lambda, so that the two can be compared once the
// timing is over.
void MeasureCrc32(ByteView bytes) {
  uint32_t ours = 0;
  uint32_t theirs = 0;
  // With 0.2 s for zlib and 0.1 s for ours the figure is 2.000.
  PrintFigure("crc32_vs_zlib", BestSeconds(kRounds, [&] {
                                 theirs = crc32(0, bytes.data(), bytes.size());
                               }) / BestSeconds(kRounds, [&] { ours = Crc32(bytes); }));
  Require(ours == theirs, "the CRCs differ");
}

void MeasureMd5(ByteView bytes) {
  std::array<uint8_t, 16> ours{};
  std::array<uint8_t, 16> theirs{};
  const double theirSeconds = BestSeconds(kRounds, [&] {
    EVP_Digest(bytes.data(), bytes.size(), theirs.data(), nullptr, EVP_md5(), nullptr);
  });
  // Each round builds its own Md5, so none continues from an earlier digest.
  const double ourSeconds = BestSeconds(kRounds, [&] {
    Md5 md5;
    md5.Update(bytes);
    ours = md5.Final();
  });
  PrintFigure("md5_vs_openssl", theirSeconds / ourSeconds);
  Require(ours == theirs, "the MD5 digests differ");
}

// Both sides allocate a file and fill it. Ours gets the bytes as recording hands them over, in
// the 65520-byte blocks of a chunked buffer, so that each one passes through the write buffer.
void MeasureWrites(ByteView bytes) {
  constexpr size_t kPieceBytes = 64 * kKiB;
  constexpr size_t kBlockBytes = 65520;
  const test::TempFolder folder;
  // Both sides draw names from this one counter, so that each round fills a new file: with seven
  // rounds a side, pwrite takes 0 to 6 and ours 7 to 13.
  int files = 0;
  const double plainSeconds = BestSeconds(kRounds, [&] {
    const std::string path = folder / std::to_string(files++);
    const platform::Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT, 0600));
    Require(fallocate(file.Get(), 0, 0, kStorageFileSize) == 0, "fallocate");
    // Writes whole pieces only, so the storage file size must be a multiple of 64 KiB and `bytes`
    // at least that long.
    for (off_t at = 0; at < kStorageFileSize; at += kPieceBytes) {
      Require(pwrite(file.Get(), &bytes[at], kPieceBytes, at) == kPieceBytes, "pwrite");
    }
  });
  const double bufferedSeconds = BestSeconds(kRounds, [&] {
    auto file = ZaFileCreateDat(folder / std::to_string(files++), {});
    Require(static_cast<bool>(file), "create");
    for (size_t at = 0; at < bytes.size(); at += kBlockBytes) {
      // The last block is cut to what is left, as 65520 need not divide the size.
      Require(ZaFileWrite(**file, bytes.subspan(at, std::min(kBlockBytes, bytes.size() - at))),
              "write");
    }
    // Closing is timed too, so that bytes still in the write buffer count.
    Require(static_cast<bool>(ZaFileClose(std::move(*file))), "close");
  });
  PrintFigure("buffered_write_vs_pwrite", plainSeconds / bufferedSeconds);
}

// One random buffer serves all three, as long as the file that MeasureWrites fills from it.
const Topic kTopic("foundation", [] {
  const std::vector<uint8_t> bytes = test::RandomBytes(kStorageFileSize);
  MeasureCrc32(bytes);
  MeasureMd5(bytes);
  MeasureWrites(bytes);
});

}  // namespace
}  // namespace fv::bench
