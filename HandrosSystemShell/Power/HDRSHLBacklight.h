#pragma once

// The display's backlight as the shell layer keeps it: the backlight factor, screen-on
// assertions by numeric reason (each may end by itself after its time-out), on and off for a
// reason, and the observers told before and after each change. Main queue only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class HDRSHLBacklightObserver {
public:
    virtual ~HDRSHLBacklightObserver() = default;
    virtual void backlightWillChange(float /*from*/, float /*to*/, int64_t /*reason*/) {}
    virtual void backlightDidChange(float /*factor*/, int64_t /*reason*/) {}
};

class HDRSHLBacklight {
public:
    // Turned off by the user-idle monitor.
    static constexpr int64_t kReasonUserIdle = 0;

    static std::shared_ptr<HDRSHLBacklight> sharedInstance();
    static std::shared_ptr<HDRSHLBacklight> sharedInstanceIfExists();

    // Keeps the screen on for the reason (forcing it on when asked) until released or, with a
    // time-out above 0, until the time-out ends it and calls timeoutBlock. Taking a reason that is
    // held again replaces its time-out.
    void takeScreenOnAssertionReason(int64_t reason, bool willForceScreenOn, double timeoutSeconds,
                                     std::function<void()> timeoutBlock);
    // Ends the reason's assertion and cancels its time-out; a reason without one only logs.
    void releaseAssertionReason(int64_t reason);
    bool hasAssertionForReason(int64_t reason) const { return assertions_.count(reason) != 0; }
    std::vector<int64_t> assertionReasons() const;
    // Reason -> time-out in seconds (0: none).
    std::map<int64_t, double> assertionTimeouts() const;

    // Restarts the idle timer after user interaction.
    void tickleUserInteraction();

    bool screenOn() const { return factor_ > 0; }
    bool willBeOn() const { return screenOn() || !assertions_.empty(); }
    bool screenBlanked() const { return factor_ == 0; }
    float backlightFactor() const { return factor_; }

    // On to factor 1.0 unless stealth mode is on or the screen is already on.
    void onForReason(int64_t reason);
    // Off unless a screen-on assertion holds it.
    void offForReason(int64_t reason);
    void setStealthMode(bool on) { stealth_ = on; }

    void addObserver(std::weak_ptr<HDRSHLBacklightObserver> observer);
    // Told before every other observer.
    void addFirstObserver(std::weak_ptr<HDRSHLBacklightObserver> observer) {
        observers_.insert(observers_.begin(), std::move(observer));
    }

    HDRSHLBacklight() = default;

private:
    struct Assertion {
        uint64_t generation = 0;
        double timeoutSeconds = 0;
    };
    void setFactor(float factor, int64_t reason);
    void assertionTimedOut(int64_t reason, uint64_t generation, const std::function<void()>& block);

    float factor_ = 0;
    bool stealth_ = false;
    uint64_t nextGeneration_ = 1;
    std::map<int64_t, Assertion> assertions_;
    std::vector<std::weak_ptr<HDRSHLBacklightObserver>> observers_;
};
