// Memory for large pictures: its pages are in place before the first write (writing all of it
// takes a small part of the faults that fresh anonymous memory takes; none at all unless a
// sanitizer's shadow memory is faulted in as well), small sizes come from the heap, and
// ownership moves.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstring>
#include <utility>

#include "platform/memory.h"

namespace {

long MinorFaultsOfThisThread() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// The minor faults that writing every byte of `data` takes.
long FaultsToWrite(uint8_t* data, size_t bytes) {
  const long before = MinorFaultsOfThisThread();
  std::memset(data, 0xA5, bytes);
  return MinorFaultsOfThisThread() - before;
}

TEST(BulkMemory, ALargeBufferIsWrittenWithoutFaultingPageByPage) {
  constexpr size_t kBytes = 546 * 319 * 4;  // the artwork, decoded
  plat::BulkMemory m(kBytes);
  ASSERT_TRUE(m);
  ASSERT_EQ(m.size(), kBytes);
  EXPECT_TRUE(m.Mapped());
  void* fresh = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(fresh, MAP_FAILED);
  const long anonymous = FaultsToWrite(static_cast<uint8_t*>(fresh), kBytes);
  const long bulk = FaultsToWrite(m.data(), kBytes);
  munmap(fresh, kBytes);
  EXPECT_LT(bulk * 4, anonymous) << bulk << " faults against " << anonymous << " for fresh anonymous memory";
  EXPECT_EQ(m.data()[kBytes - 1], 0xA5);
}

TEST(BulkMemory, SmallBuffersComeFromTheHeapAndOwnershipMoves) {
  plat::BulkMemory small(4096);
  ASSERT_TRUE(small);
  EXPECT_FALSE(small.Mapped());
  EXPECT_FALSE(plat::BulkMemory(0));

  plat::BulkMemory large(1 << 20);
  uint8_t* const pages = large.data();
  plat::BulkMemory moved(std::move(large));
  EXPECT_FALSE(large);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(moved.data(), pages);
  moved = std::move(small);  // the pages are released, the heap buffer taken over
  EXPECT_FALSE(moved.Mapped());
  EXPECT_EQ(moved.size(), 4096u);
}

}  // namespace
