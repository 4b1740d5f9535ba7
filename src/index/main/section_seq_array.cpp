/*
 * Widens wrapping 32-bit section numbers to 64-bit map keys, so that the order holds across the
 * wrap.
 */
#include "index/main/section_seq_array.h"

#include <algorithm>

namespace fv {

bool CChannelIndexSeqArray::Park(WrittenSection section) {
  // With m_next at 0xFFFFFFFE, number 1 comes out 3 ahead; a negative difference means the
  // number's turn has passed.
  const auto ahead =
      static_cast<int32_t>(section.info.sectionNumber - static_cast<uint32_t>(m_next));
  return ahead >= 0 && m_parked.emplace(m_next + ahead, Parked{std::move(section), m_ticks}).second;
}

std::optional<WrittenSection> CChannelIndexSeqArray::PopReady() {
  auto node = m_parked.extract(m_next);
  if (node.empty()) return std::nullopt;
  ++m_next;
  return std::move(node.mapped().section);
}

std::optional<CChannelIndexSeqArray::Gap> CChannelIndexSeqArray::GiveUpGap(uint64_t ticks) {
  const auto isOverdue = [&](const auto& row) { return m_ticks - row.second.sinceTick >= ticks; };
  // Any overdue section triggers the skip, which still goes only as far as the first parked one.
  if (std::ranges::none_of(m_parked, isOverdue)) return std::nullopt;
  const uint64_t firstParked = m_parked.begin()->first;
  const Gap gap{static_cast<uint32_t>(m_next), static_cast<uint32_t>(firstParked - m_next)};
  m_next = firstParked;
  return gap;
}

}  // namespace fv
