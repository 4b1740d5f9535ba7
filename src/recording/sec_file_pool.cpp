#include "recording/sec_file_pool.h"

#include <algorithm>

#include "recording/sec_file.h"
#include "recording/section_creation_info.h"

namespace fv {
namespace {

template <class Iterator, class Condition>
SecFilePtr FindFirst(Iterator begin, Iterator end, Condition condition) {
  const Iterator found = std::find_if(begin, end, condition);
  return found != end ? *found : nullptr;
}

auto BelongsTo(const ChannelKey& channel) {
  return [&channel](const SecFilePtr& file) { return file->Info().chdef == channel; };
}

}  // namespace

void CZaSecFilePool::MarkForClose(const ChannelKey& channel) {
  for (const SecFilePtr& file : m_files) {
    if (file->Info().chdef == channel) file->MarkClosing();
  }
}

void CZaSecFilePool::MarkAllForClose() {
  for (const SecFilePtr& file : m_files) file->MarkClosing();
}

SecFilePtr CZaSecFilePool::FindWritable(const SectionCreationInfo& first,
                                        size_t maxSections) const {
  SecFilePtr newest = FindNewest(first.channel);
  return newest && newest->Takes(first, maxSections) ? newest : nullptr;
}

SecFilePtr CZaSecFilePool::FindClosable() const {
  return FindFirst(m_files.begin(), m_files.end(), [this](const SecFilePtr& file) {
    return !file->IsPending() && (file->IsClosing() || file != FindNewest(file->Info().chdef));
  });
}

SecFilePtr CZaSecFilePool::FindOpenFile(const ChannelKey& channel) const {
  return FindFirst(m_files.begin(), m_files.end(), BelongsTo(channel));
}

SecFilePtr CZaSecFilePool::FindNewest(const ChannelKey& channel) const {
  return FindFirst(m_files.rbegin(), m_files.rend(), BelongsTo(channel));
}

SecFilePtr CZaSecFilePool::FindBySeq(const ChannelKey& channel, uint64_t seq) const {
  return FindFirst(m_files.begin(), m_files.end(), [&](const SecFilePtr& file) {
    return file->Info().chdef == channel && file->Info().seq == seq;
  });
}

}  // namespace fv
