/*
 * These helpers work on the disk directly, through standard streams and std::filesystem. Steps
 * that a test starts from report failure through RequireSetUp, which throws, while ReadFile and
 * ReadFileLines answer a missing file with an empty result. TempFolder owns the folder in which
 * such files usually lie, and MakeSparseFile and ReadFileLines build on WriteFile and ReadFile.
 */
#include "support/temp_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "foundation/text.h"

namespace fv::test {

namespace fs = std::filesystem;

namespace {

// A stream keeps no error of its own: errno, cleared before it starts, says why it failed, such as
// a disk that the machine's other work has filled.
std::string ErrnoText() { return std::error_code(errno, std::generic_category()).message(); }

}  // namespace

void RequireSetUp(bool done, const std::string& what) {
  if (!done) throw SetUpFailure("cannot set up: " + what);
}

TempFolder::TempFolder() : m_path(fs::temp_directory_path() / "framevault-XXXXXX") {
  // mkdtemp replaces the X's within m_path itself, which from then on holds the folder's real
  // name.
  if (mkdtemp(m_path.data()) == nullptr) {
    RequireSetUp(false, "no temporary folder as " + m_path + ": " + ErrnoText());
  }
}

TempFolder::~TempFolder() {
  // With an error code remove_all does not throw on a file that it cannot remove; an exception
  // that left the destructor would end the program.
  std::error_code ignored;
  fs::remove_all(m_path, ignored);
}

std::string TempFolder::Subfolder(std::string_view name) const {
  // Missing parents are created too, and an existing folder is no error.
  fs::create_directories(*this / name);
  return *this / name;
}

void WriteFile(const std::string& path, std::string_view contents) {
  errno = 0;
  std::ofstream file(path, std::ios::binary);
  // Without the flush, a write that fails late would show only in the stream's destructor, which
  // tells nobody.
  RequireSetUp((file << contents << std::flush).good(),
               "cannot write " + path + ": " + ErrnoText());
}

void PatchFile(const std::string& path, uint64_t offset, ByteView bytes) {
  errno = 0;
  // Opening for both reading and writing needs an existing file and keeps its other bytes; writing
  // alone would empty it.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  RequireSetUp(file.is_open(), "cannot open " + path + " to patch it: " + ErrnoText());
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
  RequireSetUp(file.flush().good(), "cannot patch " + path + ": " + ErrnoText());
}

void MakeSparseFile(const std::string& path, uint64_t size) {
  // The file is emptied first, so the resize only adds bytes, which read as zeros.
  WriteFile(path, "");
  fs::resize_file(path, size);
}

std::string ReadFile(const std::string& path, uint64_t offset, uint64_t length) {
  std::error_code error;
  const uint64_t size = fs::file_size(path, error);
  // This also keeps `size - offset` from wrapping below. Of 100 bytes, offset 90 with the default
  // length gives the last 10.
  if (error || offset >= size) return "";
  std::string contents(std::min(length, size - offset), '\0');
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset)).read(contents.data(), std::ssize(contents));
  // Only what was really read is kept, should the file have shrunk since its size was taken.
  contents.resize(file.gcount());
  return contents;
}

std::vector<std::string> ReadFileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream text(ReadFile(path));
  for (std::string line; std::getline(text, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool Exists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> FileNames(const std::string& folder, std::string_view suffix) {
  std::vector<std::string> names;
  std::error_code ignored;
  // A folder that cannot be opened gives an empty list.
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    std::string name = entry.path().filename();
    if (entry.is_regular_file(ignored) && name.ends_with(suffix)) names.push_back(name);
  }
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

ZaLocationInfo MakeLocation(const std::string& path, uint32_t groupId, uint32_t recycleCondition) {
  ZaLocationInfo location{.groupId = groupId, .recycleCondition = recycleCondition};
  RequireSetUp(CopyToHost(path, location.path, kZaMaxPath),
               "the location's path is too long: " + path);
  return location;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937_64 random(seed);
  std::vector<uint8_t> bytes(size);
  for (size_t offset = 0; offset < size; offset += sizeof(uint64_t)) {
    const uint64_t word = random();
    // The last word is cut to fit: 13 bytes take 8 from the first word and 5 from the second.
    std::memcpy(&bytes[offset], &word, std::min(sizeof(word), size - offset));
  }
  return bytes;
}

}  // namespace fv::test
