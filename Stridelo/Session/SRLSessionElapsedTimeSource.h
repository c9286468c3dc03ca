#pragma once

// Drives the running workout clock on screen: ticks with the display (every second refresh),
// computes the elapsed time from a start instant plus what was accumulated before it, and hands
// it to its observers. The display refreshes about 30 times a second, so the hundredths digit
// cannot follow real time: the tenths are exact and the hundredths digit is made up from the
// third of the tenth the real time is in. Main run loop only.

#include <memory>
#include <vector>

namespace kestros::runloop {
class DisplayLink;
}

namespace stridelo {

class SRLSessionElapsedTimeSource;

class SRLSessionElapsedTimeSourceObserver {
public:
    virtual ~SRLSessionElapsedTimeSourceObserver() = default;
    virtual void elapsedTimeSourceUpdatedDuration(SRLSessionElapsedTimeSource& source, double duration) = 0;
};

class SRLSessionElapsedTimeSource : public std::enable_shared_from_this<SRLSessionElapsedTimeSource> {
public:
    // Reads the demonstration flag once.
    SRLSessionElapsedTimeSource();
    ~SRLSessionElapsedTimeSource();
    SRLSessionElapsedTimeSource(const SRLSessionElapsedTimeSource&) = delete;
    SRLSessionElapsedTimeSource& operator=(const SRLSessionElapsedTimeSource&) = delete;

    // Observers are held weakly. Adding one hands the last duration to every observer at once.
    void addDurationObserver(const std::shared_ptr<SRLSessionElapsedTimeSourceObserver>& observer);
    void removeDurationObserver(const std::shared_ptr<SRLSessionElapsedTimeSourceObserver>& observer);

    // Starts (or restarts) ticking on the current run loop; a running stretch from startDate
    // (seconds since 2001) on top of accumulatedDuration seconds.
    void startWithStartDate(double startDate, double accumulatedDuration);
    // Stops ticking and shows the total.
    void stopWithTotalDuration(double totalDuration);
    // While running one tick now; while stopped the last duration again.
    void forceUpdate();

    // Stored for users; the source itself does not read it.
    bool paused() const { return paused_; }
    void setPaused(bool paused) { paused_ = paused; }

    double startTimestamp() const { return startTimestamp_; }
    double accumulatedDuration() const { return accumulatedDuration_; }
    double lastDuration() const { return lastDuration_; }
    bool isRunning() const { return displayLink_ != nullptr; }
    // Whether the display callback exists and is not paused (it pauses without observers).
    bool isTicking() const;

    // t seconds shown on a 30-per-second display: exact tenths, a hundredths digit of 0-2, 3-5
    // or 6-8 by the third of the tenth t is in, no thousandths.
    static double timeAdjustedFor30fpsDisplay(double t);

private:
    void displayLinkFired();
    void updateDisplayLinkPausedState();
    void notifyObservers(double duration);
    std::vector<std::shared_ptr<SRLSessionElapsedTimeSourceObserver>> liveObservers();

    std::shared_ptr<kestros::runloop::DisplayLink> displayLink_;
    double startTimestamp_ = 0;
    double accumulatedDuration_ = 0;
    double lastDuration_ = 0;
    std::vector<std::weak_ptr<SRLSessionElapsedTimeSourceObserver>> observers_;
    bool showFakeDuration_ = false;
    bool paused_ = false;
};

}  // namespace stridelo
