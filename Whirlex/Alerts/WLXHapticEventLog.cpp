/*
 * Keeps the latest haptic events in a mutex-guarded queue behind one shared instance, which the
 * registered reset drops so that the next request builds an empty one.
 */
#include "Whirlex/Alerts/WLXHapticEventLog.h"

#include "kestros/base/Singleton.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

std::shared_ptr<WLXHapticEventLog> WLXHapticEventLog::sharedInstance() {
    static std::mutex m;
    static std::shared_ptr<WLXHapticEventLog> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            // Declared before the lock, so it is destroyed after it: the old log is freed with the
            // mutex already released.
            std::shared_ptr<WLXHapticEventLog> gone;
            std::lock_guard lock(m);
            gone.swap(shared);
        });
    });
    std::lock_guard lock(m);
    if (!shared) shared = std::make_shared<WLXHapticEventLog>();
    return shared;
}

void WLXHapticEventLog::recordEvent(int64_t event, double absoluteTime) {
    {
        std::lock_guard lock(m_);
        entries_.push_back({event, absoluteTime});
        // One push per lock means one pop is enough: the 65th event drops the first.
        if (entries_.size() > kKeptEntries) entries_.pop_front();
    }
    WLXLOG(kestros::wlx::WLXLogCategory::kHaptic, 2, "Haptic event {} at {:.3f}", event, absoluteTime);
}

std::vector<WLXHapticEventLog::Entry> WLXHapticEventLog::entries() const {
    std::lock_guard lock(m_);
    return {entries_.begin(), entries_.end()};
}

}  // namespace whirlex
