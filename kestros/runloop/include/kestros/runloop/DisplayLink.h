#pragma once

// A frame callback: a repeating timer at the frame interval (60 Hz unless asked otherwise) that
// can be paused. The UI toolkit drives animations from it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "kestros/runloop/RunLoop.h"

namespace kestros::runloop {

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
public:
    using Callback = std::function<void(DisplayLink& link)>;

    static std::shared_ptr<DisplayLink> create(Callback callback);

    // A link runs on one loop; in the common modes unless told otherwise.
    void addToRunLoop(const RunLoopPtr& loop, const std::string& mode = kCommonModes);
    void removeFromRunLoop(const RunLoopPtr& loop, const std::string& mode = kCommonModes);

    void setPaused(bool paused);
    bool isPaused() const;
    // 0 = the display's rate (60).
    void setPreferredFramesPerSecond(int fps);
    Duration frameInterval() const;

    // Uptime seconds of the frame being delivered, and of the next one.
    double timestamp() const;
    double targetTimestamp() const;

    void invalidate();
    bool isValid() const;

private:
    DisplayLink() = default;
    void frame();

    mutable std::mutex mutex_;
    Callback callback_;
    TimerPtr timer_;
    bool paused_ = false;
    int64_t frameNs_ = 1'000'000'000 / 60;
    double timestamp_ = 0;
};

}  // namespace kestros::runloop
