#pragma once

// The shell's record of haptic events (which one, and when by the absolute clock), kept for the
// last few so that usage and diagnostics can tell what the wearer felt. Any thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace whirlex {

class WLXHapticEventLog {
public:
    struct Entry {
        int64_t event;
        double absoluteTime;
    };
    static constexpr size_t kKeptEntries = 64;

    static std::shared_ptr<WLXHapticEventLog> sharedInstance();
    void recordEvent(int64_t event, double absoluteTime);
    std::vector<Entry> entries() const;

private:
    mutable std::mutex m_;
    std::deque<Entry> entries_;
};

}  // namespace whirlex
