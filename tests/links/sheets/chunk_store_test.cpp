#include "links/sheets/chunk_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace vornix::links {
namespace {

struct Item {
  std::size_t n = 0;
  std::shared_ptr<int> alive;  // its use count tells how many items were made and not destroyed
  bool operator==(const Item& other) const { return n == other.n; }
};

// Items across the small first chunk and several large ones: in order by index and by iterator
// (a binary search finds each), taken from the front across chunk ends, copied, each destroyed once.
TEST(ChunkStore, ItemsStayInOrderAcrossChunksAndAreDestroyedOnce) {
  using Store = ChunkStore<Item>;
  const auto alive = std::make_shared<int>();
  const std::size_t count = Store::kFirst + 2 * Store::kLarge + 7;
  {
    Store store;
    for (std::size_t i = 0; i < count; ++i) store.push_back({i, alive});
    ASSERT_EQ(store.size(), count);
    EXPECT_EQ(alive.use_count(), static_cast<long>(count + 1));
    for (const std::size_t i : {std::size_t{0}, Store::kFirst - 1, Store::kFirst, Store::kFirst + Store::kLarge, count - 1}) {
      EXPECT_EQ(store[i].n, i);
      const auto found = std::lower_bound(store.begin(), store.end(), i, [](const Item& a, std::size_t n) { return a.n < n; });
      EXPECT_EQ(found - store.begin(), static_cast<std::ptrdiff_t>(i));
    }
    EXPECT_TRUE(std::is_sorted(store.begin(), store.end(), [](const Item& a, const Item& b) { return a.n < b.n; }));

    const Store copy = store;
    EXPECT_EQ(copy, store);
    const std::size_t taken = Store::kFirst + Store::kLarge + 1;  // past two chunk ends
    for (std::size_t i = 0; i < taken; ++i) {
      ASSERT_EQ(store.front().n, i);
      store.pop_front();
    }
    EXPECT_EQ(store.size(), count - taken);
    EXPECT_EQ(store.front().n, taken);
    EXPECT_EQ(store.back().n, count - 1);
    EXPECT_EQ(std::distance(store.begin(), store.end()), static_cast<std::ptrdiff_t>(count - taken));
    EXPECT_EQ(alive.use_count(), static_cast<long>(2 * count - taken + 1));
    EXPECT_NE(copy, store);

    Store moved = std::move(store);
    EXPECT_TRUE(store.empty());  // NOLINT: a moved-from store is empty
    moved.push_back({count, alive});
    EXPECT_EQ(moved.back().n, count);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    moved.push_back({1, alive});
    EXPECT_EQ(moved.front().n, 1u);
  }
  EXPECT_EQ(alive.use_count(), 1);
}

}  // namespace
}  // namespace vornix::links
