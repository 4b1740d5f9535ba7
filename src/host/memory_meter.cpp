#include "host/memory_meter.h"

#include <algorithm>
#include <array>

#include "foundation/resource_pools.h"
#include "foundation/text.h"

namespace fv {
namespace {

// Item chunks are given back more eagerly, because each idle one pins a whole main block.
constexpr uint32_t kItemChunkPercentDivisor = 4;

using Shares = std::array<MemoryUsage, 3>;
using Figure = uint64_t MemoryUsage::*;

template <class Pool>
MemoryUsage UsageOf(const std::unique_ptr<Pool>& pool) {
  return pool ? pool->Usage() : MemoryUsage{};
}

template <class Pool>
void Trim(const std::unique_ptr<Pool>& pool, uint32_t percent) {
  if (pool) pool->Trim(percent);
}

Shares MeasureShares(const ResourcePools& pools) {
  return {UsageOf(pools.blockAllocator), UsageOf(pools.ioBufferPool),
          UsageOf(pools.reminderBufferPool)};
}

int64_t Sum(const Shares& shares, Figure figure) {
  return static_cast<int64_t>(shares[0].*figure + shares[1].*figure + shares[2].*figure);
}

std::string DescribeSum(const char* label, const Shares& shares, Figure figure) {
  return Format("%s: %.2f + %.2f + %.2f = %.2f(MB)", label, InMiB(shares[0].*figure),
                InMiB(shares[1].*figure), InMiB(shares[2].*figure), InMiB(Sum(shares, figure)));
}

}  // namespace

FvMemoryFigures MemoryMeter::Measure() {
  std::lock_guard lock(m_mutex);
  const Shares shares = MeasureShares(m_pools);
  return RaisePeaksLocked(Sum(shares, &MemoryUsage::allocatedBytes),
                          Sum(shares, &MemoryUsage::usedBytes));
}

MemoryMeter::Texts MemoryMeter::Describe() {
  std::lock_guard lock(m_mutex);
  const Shares shares = MeasureShares(m_pools);
  RaisePeaksLocked(Sum(shares, &MemoryUsage::allocatedBytes), Sum(shares, &MemoryUsage::usedBytes));
  return {DescribeSum("Alloc", shares, &MemoryUsage::allocatedBytes),
          DescribeSum("Used ", shares, &MemoryUsage::usedBytes)};
}

void MemoryMeter::ResetPeaks() {
  std::lock_guard lock(m_mutex);
  m_peakAllocated = 0;
  m_peakUsed = 0;
}

void MemoryMeter::Compact(int32_t percent) {
  if (percent < 0) return;
  const auto idlePercent = static_cast<uint32_t>(percent);
  std::lock_guard lock(m_mutex);
  Trim(m_pools.itemChunkAllocator, idlePercent / kItemChunkPercentDivisor);
  Trim(m_pools.blockAllocator, idlePercent);
  Trim(m_pools.ioBufferPool, idlePercent);
  Trim(m_pools.reminderBufferPool, idlePercent);
}

FvMemoryFigures MemoryMeter::RaisePeaksLocked(int64_t allocated, int64_t used) {
  m_peakAllocated = std::max(m_peakAllocated, allocated);
  m_peakUsed = std::max(m_peakUsed, used);
  return {allocated, m_peakAllocated, used, m_peakUsed};
}

}  // namespace fv
