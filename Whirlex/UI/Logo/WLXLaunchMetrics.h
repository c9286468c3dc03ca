#pragma once

// How long the launch took, pushed to the aggregate distributions
// "com.quillon.Whirlex.launch.<metric>" in seconds (whole milliseconds).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace whirlex {

class WLXLaunchMetrics {
public:
    static WLXLaunchMetrics& defaultMetrics();

    void noteMainEntry();
    void noteApplicationDidFinishLaunchingEntry();
    // Pushes "applicationDidFinishLaunching".
    void noteApplicationDidFinishLaunchingReturn();
    // Pushes "logoHidden" and "total".
    void noteLogoHidden();

    void pushValueWithStartTimestamp(uint64_t start, const std::string& metric);
    void pushValueWithStartTimestampEndTime(uint64_t start, uint64_t end, const std::string& metric);

    uint64_t mainEntry() const { return mainEntry_; }
    // Tests.
    void reset();

private:
    std::atomic<uint64_t> mainEntry_{0};
    std::atomic<uint64_t> didFinishLaunchingEntry_{0};
};

// The absolute clock in nanoseconds (the platform's monotonic time).
uint64_t WLXAbsoluteTime();

}  // namespace whirlex
