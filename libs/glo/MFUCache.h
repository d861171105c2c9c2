#pragma once
// A keyed cache that keeps the most frequently used entries.
//
// Every lookup of a key, hit or miss, adds one to that key's lifetime access count; the
// counts are kept for every key ever looked up and never trimmed. A value offered after a
// missed lookup is admitted while there is room; when the cache is full it displaces the
// oldest arrival among the least-used entries, unless its own count is lower than every
// resident count, in which case it is declined and stays with the caller.
//
// Values are owned by the cache and destroyed when they are displaced or when the cache is
// cleared or destroyed. Not thread safe.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "glo/Exception.h"
#include "glo/NonCopyable.h"

namespace glo {

template <typename Key, typename Value>
class MFUCache_t : private NonCopyable_t {
public:
    using Count_t = std::uint64_t;

    explicit MFUCache_t(std::size_t capacity) : capacity_(capacity) {}
    ~MFUCache_t() { Clear(); }

    // Counts one access of `key` and returns its value, or nullptr when it is not cached.
    Value* Lookup(const Key& key) {
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            auto countIt = useCounts_.find(key);
            GLO_ASSERT(countIt != useCounts_.end());
            const Count_t c = countIt->second;
            RemoveFromBucket(key, c);
            buckets_[c + 1].push_back(key);
        }
        ++useCounts_[key];
        return it == entries_.end() ? nullptr : &it->second;
    }

    // Offers a value for `key`. Returns true when the cache took it (the value is moved
    // in, and the least-used entry may have been destroyed to make room); false when it
    // was declined (the value is left untouched with the caller).
    bool Offer(const Key& key, Value& value) {
        if (entries_.count(key) != 0) {
            return false;
        }
        const Count_t c = useCounts_[key];
        if (entries_.size() < capacity_) {
            buckets_[c].push_back(key);
            entries_.emplace(key, std::move(value));
            return true;
        }
        if (buckets_.empty()) {
            return false;  // a cache of capacity 0 takes nothing
        }
        auto least = buckets_.begin();
        if (c < least->first) {
            return false;
        }
        buckets_[c].push_back(key);
        // The bucket for the least count existed before the new key joined, so its front is
        // a resident entry, never the key being admitted.
        const Key victim = least->second.front();
        least->second.pop_front();
        if (least->second.empty()) {
            buckets_.erase(least);
        }
        entries_.erase(victim);
        entries_.emplace(key, std::move(value));
        return true;
    }

    // Destroys every cached value (in key order); the access counts are kept.
    void Clear() {
        while (!entries_.empty()) {
            entries_.erase(entries_.begin());
        }
        buckets_.clear();
    }

    // Calls f(key, value) for every cached entry, in key order.
    template <typename F>
    void ForEach(F&& f) {
        for (auto& [k, v] : entries_) {
            f(k, v);
        }
    }

    bool Contains(const Key& key) const { return entries_.count(key) != 0; }
    std::size_t Size() const noexcept { return entries_.size(); }
    std::size_t Capacity() const noexcept { return capacity_; }

    // The lifetime access count of `key` (0 for a key never looked up).
    Count_t UseCount(const Key& key) const {
        auto it = useCounts_.find(key);
        return it == useCounts_.end() ? 0 : it->second;
    }

private:
    void RemoveFromBucket(const Key& key, Count_t c) {
        auto b = buckets_.find(c);
        GLO_ASSERT(b != buckets_.end());
        auto& q = b->second;
        auto pos = q.begin();
        while (pos != q.end() && !(*pos == key)) {
            ++pos;
        }
        GLO_ASSERT(pos != q.end());
        q.erase(pos);
        if (q.empty()) {
            buckets_.erase(b);
        }
    }

    std::size_t capacity_;
    std::map<Key, Value> entries_;
    std::map<Key, Count_t> useCounts_;
    std::map<Count_t, std::deque<Key>> buckets_;
};

}  // namespace glo
