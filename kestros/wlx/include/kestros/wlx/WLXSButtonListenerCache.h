#pragma once

// Entries kept per (button mask, event type), as the button listener service keeps what each
// registration needs. Safe from any thread; enumeration walks a snapshot, so the callback may
// change the cache.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kestros::wlx {

template <class Entry>
class WLXSButtonListenerCache {
public:
    std::optional<Entry> entryForButtons(uint32_t buttons, uint32_t event) const {
        std::lock_guard lock(m_);
        auto it = entries_.find({buttons, event});
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    // Replaces an earlier entry of the same pair.
    void setEntryForButtons(uint32_t buttons, uint32_t event, Entry entry) {
        std::lock_guard lock(m_);
        entries_.insert_or_assign(Key{buttons, event}, std::move(entry));
    }
    void removeEntryForButtons(uint32_t buttons, uint32_t event) {
        std::lock_guard lock(m_);
        entries_.erase({buttons, event});
    }
    // In order of mask, then event type.
    void enumerateEntries(const std::function<void(uint32_t buttons, uint32_t event, const Entry& entry)>& block) const {
        std::vector<std::pair<Key, Entry>> snapshot;
        {
            std::lock_guard lock(m_);
            snapshot.assign(entries_.begin(), entries_.end());
        }
        for (auto& [key, entry] : snapshot) block(key.first, key.second, entry);
    }
    size_t count() const {
        std::lock_guard lock(m_);
        return entries_.size();
    }

private:
    using Key = std::pair<uint32_t, uint32_t>;
    mutable std::mutex m_;
    std::map<Key, Entry> entries_;
};

}  // namespace kestros::wlx
