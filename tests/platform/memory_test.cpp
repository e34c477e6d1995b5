#include "platform/memory.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>

namespace vornix::platform {
namespace {

// A large block is aligned to its size; one given back is the next one taken, its bytes still in
// it, and release_free_memory unmaps it.
TEST(LargeBlocks, AlignedAndKeptForTheNextTakerUntilReleased) {
  release_free_memory();  // none kept from before
  void* block = map_large();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kLargePage, 0u);
  static_cast<char*>(block)[kLargePage - 1] = 'x';
  unmap_large(block);
  void* again = map_large();
  EXPECT_EQ(again, block);
  EXPECT_EQ(static_cast<char*>(again)[kLargePage - 1], 'x');
  unmap_large(again);
  release_free_memory();
  unsigned char present = 0;
  EXPECT_NE(::mincore(block, 4096, &present), 0) << "still mapped";
}

}  // namespace
}  // namespace vornix::platform
