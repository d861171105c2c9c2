#include "glo/MFUCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A value that records its own destruction, as a cached card block records its write-back.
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

using Cache_t = glo::MFUCache_t<unsigned, Tracked_t>;

// The way a caller uses the cache: a lookup, and after a miss an offer of a fresh value.
bool Use(Cache_t& cache, unsigned key, std::vector<int>& log) {
    if (cache.Lookup(key) != nullptr) {
        return true;
    }
    Tracked_t v(static_cast<int>(key), &log);
    const bool taken = cache.Offer(key, v);
    if (!taken) {
        EXPECT_EQ(v.log, &log) << "a declined value must stay with the caller";
    }
    return taken;
}

TEST(MFUCacheTest, LookupCountsHitsAndMisses) {
    std::vector<int> log;
    Cache_t cache(2);
    EXPECT_EQ(cache.Lookup(7), nullptr);
    EXPECT_EQ(cache.Lookup(7), nullptr);
    EXPECT_EQ(cache.UseCount(7), 2u);
    EXPECT_TRUE(Use(cache, 7, log));  // miss: count 3, admitted
    ASSERT_NE(cache.Lookup(7), nullptr);
    EXPECT_EQ(cache.Lookup(7)->id, 7);
    EXPECT_EQ(cache.UseCount(7), 5u);
    EXPECT_TRUE(log.empty());
}

TEST(MFUCacheTest, FullCacheEvictsOldestAmongLeastUsed) {
    std::vector<int> log;
    Cache_t cache(3);
    for (unsigned k : {1u, 2u, 3u}) {
        ASSERT_TRUE(Use(cache, k, log));
    }
    // All three have count 1; a new key with count 1 displaces the first to arrive.
    EXPECT_TRUE(Use(cache, 4, log));
    EXPECT_EQ(log, std::vector<int>{1});
    EXPECT_FALSE(cache.Contains(1));
    EXPECT_EQ(cache.Size(), 3u);

    // A hit lifts key 2 into a higher bucket: the next victim is 3, then 4.
    EXPECT_TRUE(Use(cache, 2, log));
    EXPECT_TRUE(Use(cache, 5, log));
    EXPECT_TRUE(Use(cache, 6, log));
    EXPECT_EQ(log, (std::vector<int>{1, 3, 4}));
    EXPECT_TRUE(cache.Contains(2));
}

TEST(MFUCacheTest, DeclinesKeyUsedLessThanEveryResident) {
    std::vector<int> log;
    Cache_t cache(2);
    for (unsigned k : {1u, 2u, 1u, 2u}) {
        Use(cache, k, log);  // both resident with count 2
    }
    EXPECT_FALSE(Use(cache, 9, log));  // count 1 < 2
    EXPECT_TRUE(log.size() == 1 && log[0] == 9) << "only the declined value itself died";
    EXPECT_FALSE(cache.Contains(9));
    // Counts of uncached keys persist: the second miss reaches count 2 and ties, which admits
    // it in place of the older arrival in the least-used bucket.
    EXPECT_TRUE(Use(cache, 9, log));
    EXPECT_EQ(log, (std::vector<int>{9, 1}));
}

TEST(MFUCacheTest, TiesBreakByArrivalInTheBucket) {
    std::vector<int> log;
    Cache_t cache(3);
    for (unsigned k : {1u, 2u, 3u, 3u, 1u, 2u}) {
        Use(cache, k, log);  // bucket 2 now holds 3, 1, 2 in that order
    }
    cache.Lookup(8);  // an uncached key reaches count 2 before it is offered
    EXPECT_TRUE(Use(cache, 8, log));
    EXPECT_EQ(log, std::vector<int>{3});
}

TEST(MFUCacheTest, OfferOfResidentKeyIsDeclined) {
    std::vector<int> log;
    Cache_t cache(2);
    Use(cache, 1, log);
    Tracked_t again(100, &log);
    EXPECT_FALSE(cache.Offer(1, again));
    EXPECT_EQ(cache.Lookup(1)->id, 1);
}

TEST(MFUCacheTest, ClearAndDestructionDestroyEveryValue) {
    std::vector<int> log;
    {
        Cache_t cache(4);
        for (unsigned k : {3u, 1u, 2u}) {
            Use(cache, k, log);
        }
        cache.Clear();
        EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(cache.UseCount(3), 1u);
        EXPECT_TRUE(Use(cache, 5, log));
    }
    EXPECT_EQ(log.back(), 5);
}

}  // namespace
