/*
 * Keeps storage files cheaply by holding only the first and last 1 MiB of each in memory and
 * writing them back into sparse files of full size. Whatever lay between the ends is dropped.
 */
#include "support/disk_image.h"

#include <filesystem>

#include "foundation/buffered_file.h"
#include "foundation/bytes.h"
#include "support/temp_folder.h"

namespace fv::test {
namespace {

constexpr uint64_t kEndBytes = 1024 * kKiB;
constexpr uint64_t kLastEndPos = kStorageFileSize - kEndBytes;

}  // namespace

FileEnds ReadEnds(const std::string& path) {
  return {ReadFile(path, 0, kEndBytes), ReadFile(path, kLastEndPos)};
}

void WriteEnds(const std::string& path, const FileEnds& ends) {
  MakeSparseFile(path, kStorageFileSize);
  PatchFile(path, 0, AsBytes(std::string_view(ends.first)));
  PatchFile(path, kLastEndPos, AsBytes(std::string_view(ends.last)));
}

DiskImage::DiskImage(const std::string& folder) {
  for (const std::string& name : FileNames(folder)) {
    const std::string path = folder + "/" + name;
    // ReadEnds takes the last end from a fixed position, so files of another size are left out.
    if (std::filesystem::file_size(path) == kStorageFileSize) files[name] = ReadEnds(path);
  }
}

void DiskImage::CopyTo(const std::string& folder) const {
  for (const auto& [name, ends] : files) WriteEnds(folder + "/" + name, ends);
}

}  // namespace fv::test
