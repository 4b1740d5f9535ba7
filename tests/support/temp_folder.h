#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "framevault/types.h"

namespace fv::test {

// Thrown where a test cannot make what it starts from, such as a folder or a recording on a disk
// that has no room: the test fails and says why, and the next one runs.
class SetUpFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws a SetUpFailure that tells `what` unless `done`.
void RequireSetUp(bool done, const std::string& what);

// A new folder that is removed with all it holds.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::string& Path() const { return m_path; }
  // The path of `name` in the folder.
  std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }
  // Creates the subfolder and returns its path.
  std::string Subfolder(std::string_view name) const;

 private:
  std::string m_path;
};

// These bypass the platform layer: no injected fault and no sharing rule applies to them. A file
// that cannot be written is a SetUpFailure.

void WriteFile(const std::string& path, std::string_view contents);
// Overwrites part of an existing file.
void PatchFile(const std::string& path, uint64_t offset, ByteView bytes);
// A file of zeros that takes no space.
void MakeSparseFile(const std::string& path, uint64_t size);
// The whole file, or up to `length` bytes of it; "" when it is missing.
std::string ReadFile(const std::string& path, uint64_t offset = 0, uint64_t length = UINT64_MAX);
std::vector<std::string> ReadFileLines(const std::string& path);
bool Exists(const std::string& path);
// The regular files whose names end in `suffix`, sorted.
std::vector<std::string> FileNames(const std::string& folder, std::string_view suffix = "");

ZaLocationInfo MakeLocation(const std::string& path, uint32_t groupId = 0,
                            uint32_t recycleCondition = 10);

// The same bytes for the same seed.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed = 1);

}  // namespace fv::test
