#include <cstring>

#include "framevault/browse.h"

IOxBuffer::IOxBuffer() = default;
IOxBuffer::IOxBuffer(const IOxBuffer&) = default;
IOxBuffer& IOxBuffer::operator=(const IOxBuffer&) = default;
IOxBuffer::~IOxBuffer() = default;

COxGenericBuffer::COxGenericBuffer() = default;

COxGenericBuffer::COxGenericBuffer(const COxGenericBuffer& other) : IOxBuffer(other) {
  *this = other;
}

COxGenericBuffer& COxGenericBuffer::operator=(const COxGenericBuffer& other) {
  if (this == &other) return *this;
  Clear();
  m_allocator = other.m_allocator;
  if (COxGenericBuffer::Alloc(other.m_size, /*keepContent=*/false)) {
    std::memcpy(m_address, other.m_address, static_cast<size_t>(other.m_size));
  }
  return *this;
}

COxGenericBuffer::~COxGenericBuffer() { Clear(); }

void COxGenericBuffer::Destroy() { delete this; }

void COxGenericBuffer::SetAllocator(IOxAllocator* allocator) {
  if (allocator == m_allocator) return;
  Clear();
  m_allocator = allocator;
}

void* COxGenericBuffer::GetAddress() const { return m_address; }

int COxGenericBuffer::GetSize() const { return m_size; }

bool COxGenericBuffer::Alloc(int size, bool keepContent) {
  if (size < 1 || m_allocator == nullptr) return false;
  if (size <= m_size) return true;
  int blockSize = 0;
  void* block = m_allocator->Alloc(size, &blockSize);
  if (block == nullptr) return false;
  if (blockSize < size) {
    m_allocator->Free(block, blockSize);
    return false;
  }
  if (keepContent && m_size > 0) std::memcpy(block, m_address, static_cast<size_t>(m_size));
  FreeBlock();
  m_address = block;
  m_size = blockSize;
  return true;
}

bool COxGenericBuffer::Free() {
  FreeBlock();
  return m_allocator != nullptr;
}

void COxGenericBuffer::Clear() {
  FreeBlock();
  m_allocator = nullptr;
}

void COxGenericBuffer::FreeBlock() {
  if (m_address != nullptr) m_allocator->Free(m_address, m_size);
  m_address = nullptr;
  m_size = 0;
}
