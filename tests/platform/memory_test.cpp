// Memory for large pictures: every page is in place before the first write (writing all of it
// takes no page fault), small sizes come from the heap, and ownership moves.
#include <gtest/gtest.h>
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

TEST(BulkMemory, ALargeBufferTakesNoFaultWhenWritten) {
  constexpr size_t kBytes = 546 * 319 * 4;  // the artwork, decoded
  plat::BulkMemory m(kBytes);
  ASSERT_TRUE(m);
  ASSERT_EQ(m.size(), kBytes);
  EXPECT_TRUE(m.Mapped());
  const long before = MinorFaultsOfThisThread();
  std::memset(m.data(), 0xA5, kBytes);
  EXPECT_EQ(MinorFaultsOfThisThread() - before, 0);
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
