#include "host/resource_setup.h"

#include <algorithm>
#include <limits>

#include "foundation/notify.h"
#include "foundation/resource_pools.h"
#include "foundation/time.h"
#include "host/parameters.h"

namespace fv {
namespace {

constexpr ReportSite kMemoryLimitRefused{kServiceSourceFile, 844};
constexpr ReportSite kSharedPoolNotFilled{kServiceSourceFile, 914, NotifyKind::kWarning};
constexpr ReportSite kRecordingPoolNotFilled{kServiceSourceFile, 951, NotifyKind::kWarning};

constexpr int32_t kBuffersPerChannel = 2;
constexpr int32_t kObjectsPerChannel = 4;
// The pools grow on demand, and their objects are outside the memory budget: a MaxChannelCount
// that means "no limit" must not fill the host's memory with them.
constexpr int32_t kMostChannelsPrepared = 1024;

constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();
constexpr int64_t kBytesPerSecondPerMbit = kMiB / 8;

// A section's index block holds an entry per frame and the I-block table, with its fixed records.
constexpr int64_t kFrameTableBytesPerSecond = 131072;
constexpr int64_t kIndexBlockFixedBytes = 4528;
constexpr int64_t kIBlockTableBytes = 1028 * sizeof(uint32_t);

// A dat's tail holds an item per section of its four hours, with its fixed records.
constexpr int64_t kLongestDatMs = 4 * kMsPerHour;
constexpr int64_t kTailItemBytes = 112;
constexpr int64_t kTailFixedBytes = 928;

int32_t PreparedChannels(const Parameters& parameters) {
  return std::min(parameters.MaxChannelCount, kMostChannelsPrepared);
}

int64_t BytesOfMiB(int32_t mebibytes) { return mebibytes * static_cast<int64_t>(kMiB); }

int64_t FrameTableBytes(const Parameters& parameters) {
  return parameters.MaxIFrameInterval * kFrameTableBytesPerSecond;
}

int64_t LargestIndexBlockBytes(const Parameters& parameters) {
  return FrameTableBytes(parameters) + kIndexBlockFixedBytes;
}

int64_t LargestTailBytes(const Parameters& parameters) {
  return kLongestDatMs / parameters.MinDurationInSection * kTailItemBytes + kTailFixedBytes;
}

int64_t IBlockBytesPerMbit(const Parameters& parameters) {
  return parameters.MaxIFrameInterval * kBytesPerSecondPerMbit;
}

int64_t BlocksInMemoryLimit(const Parameters& parameters) {
  return BytesOfMiB(parameters.MaxMemoryUsed) / (parameters.ChunkAllocSize + kBlockHeaderBytes);
}

// The first parameter that is not positive or makes a size overflow; null when all can work.
const char* FindUnusableParameter(const Parameters& p) {
  const auto fits = [](int64_t size) { return size >= 1 && size <= kMaxSize; };
  if (!fits(int64_t{p.MaxChannelCount} * kObjectsPerChannel)) return "MaxChannelCount";
  if (p.MaxIFrameInterval < 1 || !fits(LargestIndexBlockBytes(p))) return "MaxIFrameInterval";
  if (!fits(p.MaxBitrate * IBlockBytesPerMbit(p))) return "MaxBitrate";
  if (p.MinDurationInSection < 1) return "MinDurationInSection";
  if (!fits(BlocksInMemoryLimit(p))) return "MaxMemoryUsed";
  if (!fits(BytesOfMiB(p.ReminderBufferSize))) return "ReminderBufferSize";
  return nullptr;
}

void DeriveSizes(Parameters& parameters) {
  const BlockGeometry geometry = ZaBlockGeometry(static_cast<uint32_t>(parameters.ChunkAllocSize));
  parameters.ChunkAllocSize = static_cast<int32_t>(geometry.payloadSize);
  parameters.ChunkAllocCount = static_cast<int32_t>(geometry.blocksPerChunk);
  parameters.MaxChunkAllocCount = static_cast<int32_t>(BlocksInMemoryLimit(parameters));
  parameters.MaxIBlockSize =
      static_cast<int32_t>(parameters.MaxBitrate * IBlockBytesPerMbit(parameters));
}

void DropSharedPools(ResourcePools& pools) {
  pools.largeArrayPool.reset();
  pools.smallArrayPool.reset();
  pools.bufPool.reset();
  pools.itemChunkAllocator.reset();
  pools.blockAllocator.reset();
  pools.ioBufferPool.reset();
}

void MakeAllocator(const Parameters& parameters, ResourcePools& pools) {
  const auto maxBlocks = static_cast<uint32_t>(parameters.MaxChunkAllocCount);
  const BlockGeometry blocks{static_cast<uint32_t>(parameters.ChunkAllocCount),
                             static_cast<uint32_t>(parameters.ChunkAllocSize)};
  pools.blockAllocator = std::make_unique<CZaBlockAllocator>(pools.budget, maxBlocks, blocks);
}

bool MakeBufferPools(const Parameters& parameters, ResourcePools& pools) {
  const int32_t buffers = PreparedChannels(parameters) * kBuffersPerChannel;
  const int32_t arrays = InitialObjectCount(parameters);
  CZaBlockAllocator& allocator = *pools.blockAllocator;
  pools.ioBufferPool =
      std::make_unique<CZaIoBufferPool>(pools.budget, platform::kAllocationGranularity, buffers);
  pools.bufPool = std::make_unique<CZaBufPool>(
      allocator, std::max(LargestIndexBlockBytes(parameters), LargestTailBytes(parameters)));
  pools.smallArrayPool = std::make_unique<CZa4DwordArrayPool>(allocator, kIBlockTableBytes);
  pools.largeArrayPool =
      std::make_unique<CZa4DwordArrayPool>(allocator, FrameTableBytes(parameters));
  return pools.bufPool->Init(buffers) && pools.smallArrayPool->Init(arrays) &&
         pools.largeArrayPool->Init(arrays);
}

}  // namespace

int32_t InitialObjectCount(const Parameters& parameters) {
  return PreparedChannels(parameters) * kObjectsPerChannel;
}

bool BuildSharedPools(CZaNotify& hub, Parameters& parameters, ResourcePools& pools) {
  if (const char* name = FindUnusableParameter(parameters)) {
    hub.Error(Here(kServiceSourceFile), errors::kInvalidParameter, name);
    return false;
  }
  DeriveSizes(parameters);
  if (!pools.budget.SetLimit(static_cast<uint64_t>(BytesOfMiB(parameters.MaxMemoryUsed)))) {
    hub.Error(kMemoryLimitRefused, errors::kMemoryLimitExceeded, parameters.MaxMemoryUsed);
    return false;
  }
  DropSharedPools(pools);
  const bool built = Guarded([&] {
    MakeAllocator(parameters, pools);
    return MakeBufferPools(parameters, pools);
  });
  if (!built) hub.Error(kSharedPoolNotFilled, errors::kMemoryExhausted);
  return built;
}

bool BuildRecordingPools(CZaNotify& hub, const Parameters& parameters, ResourcePools& pools) {
  DropRecordingPools(pools);
  const bool built = Guarded([&] {
    pools.reminderBufferPool =
        std::make_unique<CZaIoBufferPool>(pools.budget, BytesOfMiB(parameters.ReminderBufferSize),
                                          PreparedChannels(parameters) * kBuffersPerChannel);
    pools.cyclicBufferPool = std::make_unique<CZaCyclicBufferPool>();
    return pools.cyclicBufferPool->Init(InitialObjectCount(parameters));
  });
  if (!built) hub.Error(kRecordingPoolNotFilled, errors::kMemoryExhausted);
  return built;
}

void DropRecordingPools(ResourcePools& pools) {
  pools.cyclicBufferPool.reset();
  pools.reminderBufferPool.reset();
}

}  // namespace fv
