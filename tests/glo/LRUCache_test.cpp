/*
 * Checks glo::LRUCache_t with values that log their own destruction: inserting into a full cache
 * destroys the least recently used entry, a lookup makes an entry the most recent, inserting a key
 * already present asserts, and Clear destroys entries from least to most recent.
 */
#include "glo/LRUCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A move takes the log pointer and nulls it in the source, so a moved-from object logs nothing and
// each id is logged once, by its last owner.
struct Tracked_t {
    Tracked_t(int id_, std::vector<int>* log_) : id(id_), log(log_) {}
    Tracked_t(Tracked_t&& o) noexcept : id(o.id), log(std::exchange(o.log, nullptr)) {}
    Tracked_t& operator=(Tracked_t&&) = delete;
    ~Tracked_t() {
        if (log) {
            log->push_back(id);
        }
    }
    int id;
    std::vector<int>* log;
};

using Cache_t = glo::LRUCache_t<unsigned, Tracked_t>;

TEST(LRUCacheTest, FifthInsertEvictsLeastRecentlyUsed) {
    std::vector<int> log;
    Cache_t cache(4);
    for (unsigned k = 1; k <= 4; ++k) {
        cache.Insert(k, Tracked_t(static_cast<int>(k), &log));
    }
    EXPECT_TRUE(log.empty());
    cache.Insert(5, Tracked_t(5, &log));
    EXPECT_EQ(log, std::vector<int>{1});
    EXPECT_EQ(cache.Size(), 4u);
    EXPECT_EQ(cache.Lookup(1), nullptr);
}

TEST(LRUCacheTest, LookupMakesEntryMostRecent) {
    std::vector<int> log;
    Cache_t cache(3);
    for (unsigned k = 1; k <= 3; ++k) {
        cache.Insert(k, Tracked_t(static_cast<int>(k), &log));
    }
    ASSERT_NE(cache.Lookup(1), nullptr);
    ASSERT_NE(cache.Lookup(2), nullptr);
    ASSERT_NE(cache.Lookup(2), nullptr);  // already the most recent: order unchanged
    cache.Insert(4, Tracked_t(4, &log));
    cache.Insert(5, Tracked_t(5, &log));
    // From least recent, the order before the inserts is 3, 1, 2, so inserting 4 evicts 3 and
    // inserting 5 evicts 1.
    EXPECT_EQ(log, (std::vector<int>{3, 1}));
    EXPECT_EQ(cache.Lookup(2)->id, 2);
}

TEST(LRUCacheTest, ClearDestroysLeastRecentFirstAndInsertOfPresentKeyAsserts) {
    std::vector<int> log;
    Cache_t cache(4);
    for (unsigned k : {2u, 1u, 3u}) {
        cache.Insert(k, Tracked_t(static_cast<int>(k), &log));
    }
    // Value 9 has no log, so destroying it after the refused insert adds nothing.
    EXPECT_THROW(cache.Insert(1, Tracked_t(9, nullptr)), glo::Assert_t);
    // From least recent, the order becomes 1, 3, 2, which is the order Clear destroys them in.
    cache.Lookup(2);
    cache.Clear();
    EXPECT_EQ(log, (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(cache.Size(), 0u);
}

}  // namespace
