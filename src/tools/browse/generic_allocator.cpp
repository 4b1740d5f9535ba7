#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>
#include <optional>

#include "framevault/browse.h"

namespace {

constexpr int64_t kLargestBlock = int64_t{1} << 30;  // the largest power of two in an int

// The size of the block that holds `count` elements; empty when there can be none.
std::optional<int> BlockSize(int elementSize, int count) {
  const int64_t bytes = int64_t{elementSize} * count;
  if (elementSize < 1 || count < 1 || bytes > kLargestBlock) return std::nullopt;
  return static_cast<int>(std::bit_ceil(static_cast<uint32_t>(bytes)));
}

}  // namespace

IOxAllocator::IOxAllocator() = default;
IOxAllocator::IOxAllocator(const IOxAllocator&) = default;
IOxAllocator& IOxAllocator::operator=(const IOxAllocator&) = default;
IOxAllocator::~IOxAllocator() = default;

COxGenericAllocator::COxGenericAllocator() = default;
COxGenericAllocator::~COxGenericAllocator() = default;

COxGenericAllocator::COxGenericAllocator(const COxGenericAllocator& other) : IOxAllocator(other) {
  *this = other;
}

COxGenericAllocator& COxGenericAllocator::operator=(const COxGenericAllocator& other) {
  if (this == &other) return *this;
  std::scoped_lock lock(m_mutex, other.m_mutex);
  m_maxPerAllocation = other.m_maxPerAllocation;
  m_maxTotal = other.m_maxTotal;
  m_total = other.m_total;
  return *this;
}

void COxGenericAllocator::Destroy() { delete this; }

void* COxGenericAllocator::Alloc(int elementSize, int count, int* actualCount) {
  int actualSize = 0;
  void* block = BlockSize(elementSize, count) ? Alloc(elementSize * count, &actualSize) : nullptr;
  if (actualCount != nullptr) *actualCount = block != nullptr ? actualSize / elementSize : 0;
  return block;
}

void* COxGenericAllocator::Alloc(int size, int* actualSize) {
  if (actualSize != nullptr) *actualSize = 0;
  const auto blockSize = BlockSize(size, 1);
  if (!blockSize) return nullptr;

  std::lock_guard lock(m_mutex);
  if (m_maxPerAllocation > 0 && *blockSize > m_maxPerAllocation) return nullptr;
  if (m_maxTotal > 0 && m_total + *blockSize > m_maxTotal) return nullptr;
  void* block = ::operator new(static_cast<size_t>(*blockSize), std::nothrow);
  if (block == nullptr) return nullptr;
  m_total += *blockSize;
  if (actualSize != nullptr) *actualSize = *blockSize;
  return block;
}

void COxGenericAllocator::Free(void* block, int elementSize, int count) {
  if (const auto blockSize = BlockSize(elementSize, count)) Free(block, *blockSize);
}

void COxGenericAllocator::Free(void* block, int size) {
  ::operator delete(block);
  std::lock_guard lock(m_mutex);
  m_total -= std::clamp<int64_t>(size, 0, m_total);
}

void COxGenericAllocator::SetAllocSizeLimit(int maxPerAllocation, int64_t maxTotal) {
  if (maxPerAllocation < 0 || maxTotal < 0) return;
  std::lock_guard lock(m_mutex);
  m_maxPerAllocation = maxPerAllocation;
  m_maxTotal = maxTotal;
}

int64_t COxGenericAllocator::GetTotalSize() {
  std::lock_guard lock(m_mutex);
  return m_total;
}
