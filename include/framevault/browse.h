// Timelines: every section, or every unbroken span, of channels within a time range.
#pragma once

#include <cstdint>
#include <mutex>

#include "framevault/export.h"
#include "framevault/query.h"
#include "framevault/section_analyzer.h"
#include "framevault/time.h"

// Where buffers take their memory. Blocks must be aligned to 8 bytes.
class FV_EXPORT IOxAllocator {
 public:
  IOxAllocator();
  IOxAllocator(const IOxAllocator&);
  IOxAllocator& operator=(const IOxAllocator&);

  // Destroys the object itself.
  virtual void Destroy() = 0;
  // Null on failure. The last argument, which may be null, gets what the block really holds.
  virtual void* Alloc(int elementSize, int count, int* actualCount) = 0;
  virtual void* Alloc(int size, int* actualSize) = 0;
  virtual void Free(void* block, int elementSize, int count) = 0;
  // `size` is the block's actual size.
  virtual void Free(void* block, int size) = 0;
  // In bytes; 0 is no limit.
  virtual void SetAllocSizeLimit(int maxPerAllocation, int64_t maxTotal) = 0;
  // The bytes that are handed out.
  virtual int64_t GetTotalSize() = 0;
  virtual ~IOxAllocator();
};

// A block of bytes that the host owns and the library grows.
class FV_EXPORT IOxBuffer {
 public:
  IOxBuffer();
  IOxBuffer(const IOxBuffer&);
  IOxBuffer& operator=(const IOxBuffer&);

  // Destroys the object itself.
  virtual void Destroy() = 0;
  // Another allocator empties the buffer. It must outlive the buffer's block.
  virtual void SetAllocator(IOxAllocator* allocator) = 0;
  // Null when there is no block.
  virtual void* GetAddress() const = 0;
  virtual int GetSize() const = 0;
  // Makes the block at least `size` bytes; it never shrinks. A failure leaves it as it was.
  virtual bool Alloc(int size, bool keepContent) = 0;
  // False without an allocator.
  virtual bool Free() = 0;
  virtual ~IOxBuffer();
};

// Heap blocks whose sizes are powers of two. Thread-safe. A copy starts with the original's limits
// and total, and counts on its own from there.
class FV_EXPORT COxGenericAllocator : public IOxAllocator {
 public:
  COxGenericAllocator();
  COxGenericAllocator(const COxGenericAllocator& other);
  COxGenericAllocator& operator=(const COxGenericAllocator& other);
  ~COxGenericAllocator() override;

  // Only for an object made with `new`.
  void Destroy() override;
  void* Alloc(int elementSize, int count, int* actualCount) override;
  void* Alloc(int size, int* actualSize) override;
  void Free(void* block, int elementSize, int count) override;
  void Free(void* block, int size) override;
  // A negative limit changes nothing.
  void SetAllocSizeLimit(int maxPerAllocation, int64_t maxTotal) override;
  int64_t GetTotalSize() override;

 private:
  mutable std::mutex m_mutex;
  int m_maxPerAllocation = 0;
  int64_t m_maxTotal = 0;
  int64_t m_total = 0;
};

// For one thread at a time. It has no allocator until SetAllocator gives it one, say a
// COxGenericAllocator that outlives it. Until then it cannot grow, and OX_BrowseOverview and
// OX_BrowseVideoSpan fail with kOxOutOfMemory where they need it to. A copy has a block of its own
// from the same allocator, or none when that refuses.
class FV_EXPORT COxGenericBuffer : public IOxBuffer {
 public:
  COxGenericBuffer();
  COxGenericBuffer(const COxGenericBuffer& other);
  COxGenericBuffer& operator=(const COxGenericBuffer& other);
  ~COxGenericBuffer() override;

  // Only for an object made with `new`.
  void Destroy() override;
  void SetAllocator(IOxAllocator* allocator) override;
  void* GetAddress() const override;
  int GetSize() const override;
  bool Alloc(int size, bool keepContent) override;
  bool Free() override;

 protected:
  // Frees the block and forgets the allocator.
  void Clear();

 private:
  void FreeBlock();

  IOxAllocator* m_allocator = nullptr;
  void* m_address = nullptr;
  int m_size = 0;
};

enum OX_ErrorCode : int32_t {
  kOxNoError = 0,
  kOxInvalidParameter = 1,
  kOxOutOfMemory = 3,  // a buffer could not be grown
  kOxQueryFailed = 4,
};

// One channel of an overview.
struct OX_BrowseOverviewParam {
  CZaQuery* query = nullptr;
  IOxBuffer* records = nullptr;  // receives the OverviewRecords, from its start
  int32_t count = 0;             // out
  int32_t outOfOrder = 0;        // out: rows that start earlier than the row before them
};
static_assert(sizeof(OX_BrowseOverviewParam) == 24);

// Lists the sections that start in [begin, end) for `count` channels, each with a query of its own.
// Up to `batch` (1..32) queries are in flight at a time, each for `perRound` rows, which pass
// through `work`. Where the clock was set back, `byKey` keeps the sections in recording order;
// without it, those that would be out of order are left out. The queries' I-block positions do not
// change. Returns 1, or 0 with the reason in `error`.
FV_API int OX_BrowseOverview(OX_BrowseOverviewParam* params, int count, IOxBuffer* work,
                             const _ZATIME& begin, const _ZATIME& end, int stopBeforeOpenDat,
                             int byKey, int batch, int perRound, OX_ErrorCode& error);

// Fills `spans` with the VideoSpans that overlap [begin, end), cut to that range. A span is split
// after `maxSpanMinutes`, unless that is 0. `spanCount` may be null. Returns as OX_BrowseOverview.
FV_API int OX_BrowseVideoSpan(CZaQuery* query, IOxBuffer* spans, int* spanCount,
                              unsigned int maxSpanMinutes, IOxBuffer* work, const _ZATIME& begin,
                              const _ZATIME& end, int stopBeforeOpenDat, OX_ErrorCode& error);
