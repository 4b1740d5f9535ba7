// A recorded location, kept so that each test can have a copy of its own.
#pragma once

#include <map>
#include <string>

namespace fv::test {

// A storage file, by the bytes at its two ends. A small recording leaves nothing but zeros between.
struct FileEnds {
  std::string first;
  std::string last;
};

FileEnds ReadEnds(const std::string& path);
// Makes a sparse storage file of the ends.
void WriteEnds(const std::string& path, const FileEnds& ends);

// The storage files of a folder, by name.
class DiskImage {
 public:
  DiskImage() = default;
  explicit DiskImage(const std::string& folder);

  void CopyTo(const std::string& folder) const;
  bool HasFile(const std::string& name) const { return files.contains(name); }

  std::map<std::string, FileEnds> files;
};

}  // namespace fv::test
