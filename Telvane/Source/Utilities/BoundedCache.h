#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <utility>

// A small most-recent-first cache of answers, each computed once by a loader. Misses are
// remembered too (with the default value), so a key a table lacks is not looked up again until
// its entry ages out. A hit does not refresh its entry: the cache is bounded by insertion order.
// Not thread-safe; the owner serialises access.
template <class V>
class BoundedCache {
public:
    using Loader = std::function<std::optional<V>(const std::string& key)>;

    BoundedCache(size_t capacity, V defaultValue, Loader loader)
        : capacity_(capacity), default_(std::move(defaultValue)), loader_(std::move(loader)) {}

    V get(const std::string& key) {
        V answer = default_;
        if (capacity_ == 0) return answer;
        for (const auto& entry : entries_)
            if (entry.first == key) return entry.second;
        if (loader_)
            if (auto loaded = loader_(key)) answer = std::move(*loaded);
        if (entries_.size() >= capacity_) entries_.pop_back();
        entries_.emplace_front(key, answer);
        return answer;
    }

    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }
    size_t capacity() const { return capacity_; }

private:
    size_t capacity_;
    V default_;
    Loader loader_;
    std::list<std::pair<std::string, V>> entries_;  // newest first
};
