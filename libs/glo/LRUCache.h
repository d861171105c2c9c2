#pragma once
// A keyed cache that keeps the most recently used entries.
//
// Each insertion and each lookup that finds an entry which is not already the most recent
// one hands it a new stamp from an increasing counter. Inserting into a full cache first
// destroys the entry with the oldest stamp. Values are owned by the cache and destroyed
// when they are displaced or when the cache is cleared or destroyed. Not thread safe.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "glo/Exception.h"
#include "glo/NonCopyable.h"

namespace glo {

template <typename Key, typename Value>
class LRUCache_t : private NonCopyable_t {
public:
    using Stamp_t = std::uint64_t;

    explicit LRUCache_t(std::size_t capacity) : capacity_(capacity) {}
    ~LRUCache_t() { Clear(); }

    // Returns the value of `key` and makes it the most recent, or nullptr when absent.
    Value* Lookup(const Key& key) {
        auto it = byKey_.find(key);
        if (it == byKey_.end()) {
            return nullptr;
        }
        Slot_t& slot = it->second;
        if (byStamp_.begin()->first != slot.stamp) {
            byStamp_.erase(slot.stamp);
            slot.stamp = nextStamp_++;
            byStamp_.emplace(slot.stamp, key);
        }
        return &slot.value;
    }

    // Inserts a value for an absent key, destroying the least recently used entry first
    // when the cache is full. Returns the stored value.
    Value& Insert(const Key& key, Value value) {
        GLO_ASSERT(byKey_.count(key) == 0);
        GLO_ASSERT(capacity_ > 0);
        if (byKey_.size() >= capacity_) {
            auto oldest = std::prev(byStamp_.end());
            const Key victim = oldest->second;
            byStamp_.erase(oldest);
            byKey_.erase(victim);
        }
        const Stamp_t stamp = nextStamp_++;
        auto [it, inserted] = byKey_.emplace(key, Slot_t{stamp, std::move(value)});
        byStamp_.emplace(stamp, key);
        return it->second.value;
    }

    // Destroys every cached value, least recently used first.
    void Clear() {
        while (!byStamp_.empty()) {
            auto oldest = std::prev(byStamp_.end());
            const Key victim = oldest->second;
            byStamp_.erase(oldest);
            byKey_.erase(victim);
        }
    }

    // Calls f(key, value) for every cached entry, most recent first.
    template <typename F>
    void ForEach(F&& f) {
        for (auto& [stamp, key] : byStamp_) {
            f(key, byKey_.find(key)->second.value);
        }
    }

    bool Contains(const Key& key) const { return byKey_.count(key) != 0; }
    std::size_t Size() const noexcept { return byKey_.size(); }
    std::size_t Capacity() const noexcept { return capacity_; }

private:
    struct Slot_t {
        Stamp_t stamp;
        Value value;
    };

    std::map<Key, Slot_t> byKey_;
    std::map<Stamp_t, Key, std::greater<Stamp_t>> byStamp_;  // first = most recent
    std::size_t capacity_;
    Stamp_t nextStamp_ = 0;
};

}  // namespace glo
