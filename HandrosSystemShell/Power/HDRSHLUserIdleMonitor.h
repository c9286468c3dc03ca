#pragma once

// Watches for the wearer's inactivity: each interaction restarts the idle timer; when it ends
// with no screen-on assertion held, the screen goes off. The shell's "kAllowSleepSetting" = NO
// keeps it on. Main queue only.

#include <cstdint>
#include <memory>

class HDRSHLUserIdleMonitor {
public:
    static constexpr double kDefaultIdleSeconds = 10;

    static std::shared_ptr<HDRSHLUserIdleMonitor> sharedInstance();
    static std::shared_ptr<HDRSHLUserIdleMonitor> sharedInstanceIfExists();

    void noteUserInteraction();
    // The last screen-on assertion went away: an idle wearer's screen goes off now.
    void assertionsReleased();
    bool isIdle() const { return idle_; }
    void setIdleSeconds(double seconds) { idleSeconds_ = seconds; }

    HDRSHLUserIdleMonitor() = default;

private:
    void arm();
    void timerFired(uint64_t generation);
    void sleepIfAllowed();

    double idleSeconds_ = kDefaultIdleSeconds;
    uint64_t generation_ = 0;
    bool idle_ = false;
};
