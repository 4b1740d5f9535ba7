#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "framevault/types.h"

namespace fv {

class CZaSecFile;
struct SectionCreationInfo;

using SecFilePtr = std::shared_ptr<CZaSecFile>;

// The dats that are open for recording, oldest first. Only a channel's newest takes sections; its
// older ones wait to be closed. Has no lock. A search gives null when nothing matches.
class CZaSecFilePool {
 public:
  // Makes room for one more, so that the next Add cannot fail.
  void Reserve() { m_files.reserve(m_files.size() + 1); }
  void Add(SecFilePtr file) { m_files.push_back(std::move(file)); }
  void Remove(const SecFilePtr& file) { std::erase(m_files, file); }
  void Clear() { m_files.clear(); }

  void MarkForClose(const ChannelKey& channel);
  void MarkAllForClose();

  // The dat that can take a section beginning with this I-block.
  SecFilePtr FindWritable(const SectionCreationInfo& first, size_t maxSections) const;
  // The oldest without a pending section that is marked for closing or has been superseded.
  SecFilePtr FindClosable() const;

  // The channel's oldest, its newest, and the one with that sequence number.
  SecFilePtr FindOpenFile(const ChannelKey& channel) const;
  SecFilePtr FindNewest(const ChannelKey& channel) const;
  SecFilePtr FindBySeq(const ChannelKey& channel, uint64_t seq) const;

 private:
  std::vector<SecFilePtr> m_files;
};

}  // namespace fv
