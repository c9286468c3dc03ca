#pragma once

// The shell layer's UI lock: only a flag. The shell's UI lock manager keeps the real state; the
// reason-based calls of the layer do nothing.

#include <cstdint>
#include <memory>
#include <mutex>

#include "kestros/plist/Value.h"

class HDRSHLUILock {
public:
    static std::shared_ptr<HDRSHLUILock> sharedInstance() {
        static std::shared_ptr<HDRSHLUILock> shared;
        static std::once_flag once;
        std::call_once(once, [] { shared.reset(new HDRSHLUILock); });
        return shared;
    }
    bool isLocked() const { return locked_; }
    void setLocked(bool locked) { locked_ = locked; }
    void lockForReason(int64_t, const kestros::plist::Value&) {}
    void unlockForReason(int64_t, const kestros::plist::Value&) {}
    void takeAssertionReason(int64_t, bool, const kestros::plist::Value&) {}
    void releaseAssertionReason(int64_t) {}

private:
    HDRSHLUILock() = default;
    bool locked_ = false;
};
