/*
 * Tests the memory layers from the bottom up: a budget that grants or refuses bytes, allocators
 * that cut chunks into blocks, and the buffers, rings and object pools built on them. Most cases
 * push a layer to its limit and then check that the refusal changed nothing and that returned
 * memory can be used again. The fixture's small budget makes those limits easy to reach.
 */
#include <gtest/gtest.h>

#include "foundation/block_allocator.h"
#include "foundation/chunked_buffer.h"
#include "foundation/copy.h"
#include "foundation/cyclic_buffer.h"
#include "foundation/io_buffer_pool.h"
#include "foundation/object_pool.h"
#include "support/observed_hub.h"
#include "support/temp_folder.h"

namespace fv {
namespace {

using test::RandomBytes;

constexpr BlockGeometry kUsual{8, 65520};

class MemoryTest : public ::testing::Test {
 protected:
  MemoryTest() { EXPECT_TRUE(m_budget.SetLimit(3 * kChunkBytes)); }
  // A test's own allocators and pools are destroyed before the fixture, so bytes still charged
  // here are a leak.
  ~MemoryTest() override { EXPECT_EQ(m_budget.Used(), 0u); }

  // Takes blocks until one comes back empty. They return when the vector dies, so in
  // TakeAll(x).size() they are held only for that statement.
  static std::vector<Block> TakeAll(CZaBlockAllocator& allocator) {
    std::vector<Block> blocks;
    while (Block block = allocator.Alloc()) blocks.push_back(std::move(block));
    return blocks;
  }

  static std::vector<uint8_t> Contents(const CZaBuf& buffer) {
    std::vector<uint8_t> bytes(buffer.Size());
    EXPECT_TRUE(buffer.Read(0, bytes));
    return bytes;
  }

  CZaMemBudget m_budget;
};

TEST_F(MemoryTest, GeometryTakesTheNearestPowerOfTwo) {
  // A block's payload is a power of two less 16 bytes. 65,000 is nearest to 65,536 and gives
  // 65,520; 40,000 is nearer to 32,768 and gives 32,752, with twice the blocks per chunk. Sizes
  // out of range give zeros.
  const uint32_t cases[][3] = {{65520, 8, 65520}, {65000, 8, 65520}, {40000, 16, 32752},
                               {0, 0, 0},         {1 << 20, 0, 0},   {UINT32_MAX, 0, 0}};
  for (const auto& [requested, blocks, payload] : cases) {
    EXPECT_EQ(ZaBlockGeometry(requested).blocksPerChunk, blocks) << requested;
    EXPECT_EQ(ZaBlockGeometry(requested).payloadSize, payload) << requested;
  }
}

TEST(MemoryBudgetTest, ReleasingMoreThanIsChargedEmptiesTheBudgetWithAReport) {
  test::ObservedHub reports;
  CZaMemBudget budget(reports.Hub());
  ASSERT_TRUE(budget.SetLimit(100));
  ASSERT_TRUE(budget.TryCharge(40));
  // One byte too many must stop at zero instead of wrapping to a huge value, which would make the
  // later charge of 100 fail.
  budget.Release(41);
  EXPECT_EQ(budget.Used(), 0u);
  EXPECT_EQ(reports.CountReports(NotifyKind::kReport), 1u);
  EXPECT_TRUE(budget.TryCharge(100));
  budget.Release(100);
  EXPECT_EQ(reports.CountReports(NotifyKind::kReport), 1u);
}

TEST_F(MemoryTest, AllocatorStopsAtTheBudgetAndTrimsOnlyIdleChunks) {
  CZaBlockAllocator allocator(m_budget, 1000, kUsual);
  std::vector<Block> blocks = TakeAll(allocator);
  // The budget stops it, not the limit of 1000 blocks: three chunks of eight make 24.
  ASSERT_EQ(blocks.size(), 24u);
  EXPECT_FALSE(m_budget.SetLimit(2 * kChunkBytes));

  // One live block pins its whole chunk, so the trims can give back at most the other two.
  const Block survivor = std::move(blocks[10]);
  survivor[0] = 42;
  blocks.clear();
  allocator.Trim(5000);
  EXPECT_EQ(m_budget.Used(), 3 * kChunkBytes);
  allocator.Trim(100);
  EXPECT_EQ(m_budget.Used(), kChunkBytes);
  EXPECT_EQ(allocator.Usage().usedBytes, 65536u);
  EXPECT_EQ(TakeAll(allocator).size(), 23u);
  EXPECT_EQ(survivor[0], 42);
}

TEST_F(MemoryTest, NestedAllocatorLivesOnItsParentsBlocks) {
  CZaBlockAllocator parent(m_budget, 8, kUsual);
  CZaBlockAllocator child(parent, 20, {8, 8172});
  // The limit of 20 yields only two whole groups of eight. Each group sits in one parent block,
  // and the child keeps both after its blocks return, leaving the parent 8 - 2 = 6 until the child
  // is trimmed.
  EXPECT_EQ(TakeAll(child).size(), 16u);
  EXPECT_EQ(TakeAll(parent).size(), 6u);
  child.Trim(0);
  EXPECT_EQ(parent.Usage().usedBytes, 0u);
  // With 16 bytes of overhead each, eight such blocks need 65,536 bytes, more than the parent's
  // payload of 65,520. With 8,172 they need 65,504 and fit.
  EXPECT_FALSE(CZaBlockAllocator(parent, 8, {8, 8176}).Alloc());
}

TEST_F(MemoryTest, OverrunIntoTheNextBlockIsCaught) {
  CZaBlockAllocator allocator(m_budget, 8, kUsual);
  const Block first = allocator.Alloc();
  // The first byte past the payload. The damage is noticed at the next Alloc, which aborts; the
  // death test runs that in a child process.
  first[kUsual.payloadSize] = 0xFF;
  EXPECT_DEATH(static_cast<void>(allocator.Alloc()), "check failed");
}

TEST_F(MemoryTest, BufferPoolChargesOnceAndKeepsItsReserve) {
  CZaIoBufferPool pool(m_budget, kChunkBytes, 2);
  IoBuffer buffers[] = {pool.Get(), pool.Get(), {}};
  buffers[1] = {};
  // One buffer is out and one idle, but the reserve is two, so even Trim(0) frees nothing.
  pool.Trim(0);
  EXPECT_EQ(pool.Usage().allocatedBytes, 2 * kChunkBytes);

  buffers[1] = pool.Get();
  buffers[2] = pool.Get();
  EXPECT_TRUE(buffers[2]);
  // Three buffers use up the three-chunk budget, so a fourth is refused until a trim frees the
  // returned one.
  EXPECT_FALSE(pool.Get());
  buffers[0] = {};
  pool.Trim(0);
  EXPECT_EQ(m_budget.Used(), 2 * kChunkBytes);
  EXPECT_TRUE(pool.Get());
}

TEST_F(MemoryTest, ChunkedBufferIsUnchangedByAFailedAppend) {
  CZaBlockAllocator allocator(m_budget, 8, kUsual);
  CZaBufPool pool(allocator, 400'000);
  ASSERT_TRUE(pool.Init(1));
  const std::vector<uint8_t> bytes = RandomBytes(300'000);
  auto full = pool.Get();
  auto starved = pool.Get();

  ASSERT_TRUE(full->Append(bytes));
  EXPECT_FALSE(full->Append(bytes));  // its capacity
  EXPECT_EQ(Contents(*full), bytes);
  ASSERT_TRUE(starved->Append(ByteView(bytes).first(10)));
  // The full buffer holds five of the eight blocks and this one holds one. Growing to 300,010
  // bytes takes four more, and only two are left.
  EXPECT_FALSE(starved->Append(*full));  // the allocator's limit
  EXPECT_EQ(starved->Size(), 10u);
  uint8_t byte = 0;
  // Offset plus length would wrap to 0, so the range check must not rely on a plain sum.
  EXPECT_FALSE(starved->Read(SIZE_MAX, AsMutableBytes(byte)));

  full.reset();
  starved->ReleaseUnusedChunks();
  EXPECT_EQ(allocator.Usage().usedBytes, 65536u);
  ASSERT_TRUE(starved->ReserveZeroed(bytes.size()));
  // Takes every remaining block, so the append can succeed only with the room reserved before.
  const std::vector<Block> rest = TakeAll(allocator);
  EXPECT_TRUE(starved->Append(bytes));
}

TEST_F(MemoryTest, RingWrapsAndShowsOnlyHeldBytes) {
  CZaBlockAllocator allocator(m_budget, 8, kUsual);
  CZaIoBufferPool storage(m_budget, 10, 1);
  CZaCyclicBuffer ring;
  ring.Attach(storage.Get());
  const std::vector<uint8_t> bytes = RandomBytes(8);
  CZaBuf buffer(allocator, 100);
  ASSERT_TRUE(buffer.Append(bytes));

  EXPECT_EQ(ring.CopyIn(ByteView(bytes).first(5)), 0u);
  EXPECT_FALSE(ring.Write(buffer));
  EXPECT_FALSE(ring.Discard(6));
  ASSERT_TRUE(ring.Discard(5));
  // Five bytes were written and discarded, so writing resumes at offset 5: the eight bytes fill 5
  // to 9 and wrap to 0 to 2. Two places stay free, and three more bytes are refused.
  EXPECT_EQ(ring.Write(buffer), 5u);
  EXPECT_FALSE(ring.CopyIn(ByteView(bytes).first(3)));
  const CZaBuf empty(allocator, 100);
  EXPECT_EQ(ring.Write(empty), kNothingWritten);
  EXPECT_EQ(ring.Used(), 8u);

  buffer.Clear();
  EXPECT_FALSE(ZaCopyRingRange(buffer, ring, 4, 2));
  // Eight bytes from 6 would end at offset 3, which is not held, just as offset 4 above is not.
  EXPECT_FALSE(ZaCopyRingRange(buffer, ring, 6, 8));
  EXPECT_TRUE(ZaCopyRingRange(buffer, ring, 5, 8));
  EXPECT_EQ(Contents(buffer), bytes);
}

class RationedPool : public CZaObjPool<int> {
 public:
  int ration = 0;

 private:
  std::unique_ptr<int> OnCreate() override {
    // Once the ration is spent, creation fails, which lets a test stop a growth halfway.
    return ration-- > 0 ? std::make_unique<int>() : nullptr;
  }
  void OnRelease(int& object) override { object = 0; }
};

TEST(ObjectPoolTest, DoublesWhenEmptyAndSurvivesARefusedGrowth) {
  RationedPool pool;
  pool.ration = 7;
  EXPECT_FALSE(pool.Init(0));
  ASSERT_TRUE(pool.Init(2));
  std::vector<PoolPtr<int>> out;
  while (auto object = pool.Get()) out.push_back(std::move(object));
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(pool.Capacity(), 4u);

  int* const returned = out[1].get();
  *returned = 5;
  out[1].reset();
  // The pool still owns the object after its return, so the raw pointer may be read here.
  EXPECT_EQ(*returned, 0);
  EXPECT_EQ(pool.Get().get(), returned);
}

}  // namespace
}  // namespace fv
