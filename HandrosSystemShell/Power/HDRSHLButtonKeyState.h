#pragma once

// Turns the down and up edges of a button into gestures: single press, double press, hold, long
// hold and the release of a hold. One physical state per button; one chord state for the crown
// and side button pressed together. Times are Mach ticks; timers run on the main run loop in the
// common modes. Main thread only.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "kestros/runloop/Timer.h"

class HDRSHLButtonKeyState;

class HDRSHLButtonKeyStateDelegate {
public:
    virtual ~HDRSHLButtonKeyStateDelegate() = default;
    virtual void buttonHeld(HDRSHLButtonKeyState& state, int heldState) = 0;
    virtual void buttonHeldAndReleased(HDRSHLButtonKeyState& state) = 0;
    // tapCount() tells a single press (1) from a double press (2).
    virtual void buttonTapped(HDRSHLButtonKeyState& state) = 0;
};

class HDRSHLButtonKeyState : public std::enable_shared_from_this<HDRSHLButtonKeyState> {
public:
    enum HeldState : int { kNoHold = 0, kHold = 1, kLongHold = 2, kHoldStopped = 3 };

    HDRSHLButtonKeyState() = default;
    virtual ~HDRSHLButtonKeyState();
    // Stores the delegate, then takes the first edge.
    void initWithDown(bool down, uint64_t timestamp, std::weak_ptr<HDRSHLButtonKeyStateDelegate> delegate);

    void setDown(bool down, uint64_t timestamp);
    bool isProcessingGestures() const { return holdTimer_ != nullptr || tapTimer_ != nullptr; }
    void stopHoldGesture();
    void setGestureStoppedUntilUp(bool stopped);

    uint8_t tapCount() const { return tapCount_; }
    int heldState() const { return heldState_; }
    uint64_t firstDownTime() const { return firstDownTime_; }
    uint64_t lastUpTime() const { return lastUpTime_; }
    bool isDown() const { return down_; }
    std::shared_ptr<HDRSHLButtonKeyStateDelegate> delegate() const { return delegate_.lock(); }
    virtual bool isChord() const { return false; }
    virtual std::string description() const;

    // The thresholds in Mach ticks of the platform's time base.
    static uint64_t holdTicks();
    static uint64_t longHoldIncrementTicks();
    static uint64_t doublePressWindowTicks();

protected:
    virtual const char* className() const { return "HDRSHLButtonKeyState"; }
    virtual void _handleGesturesCompleted() {}
    void setHeldStateForChord(int s) { heldState_ = s; }

private:
    void _buttonWasHeld();
    void _buttonWasLongHeld();
    void _handleButtonHeld(int state);
    void _handleButtonTapped();
    void _handleButtonTappedTimeout();
    void startHoldTimer(double seconds, void (HDRSHLButtonKeyState::*fire)());
    void cancelHoldTimer();
    void cancelTapTimer();

    kestros::runloop::TimerPtr holdTimer_;
    kestros::runloop::TimerPtr tapTimer_;
    uint8_t tapCount_ = 0;
    uint64_t downtime_ = 0;
    uint64_t firstUptime_ = 0;
    bool down_ = false;
    bool gestureStoppedUntilUp_ = false;
    std::weak_ptr<HDRSHLButtonKeyStateDelegate> delegate_;
    int heldState_ = kNoHold;
    uint64_t firstDownTime_ = 0;
    uint64_t lastUpTime_ = 0;
};

class HDRSHLPhysicalButtonKeyState : public HDRSHLButtonKeyState {
public:
    static std::shared_ptr<HDRSHLPhysicalButtonKeyState> create(long usagePage, long usage, bool canBeChorded, bool down,
                                                                uint64_t timestamp,
                                                                std::weak_ptr<HDRSHLButtonKeyStateDelegate> delegate);
    bool canBeChorded() const { return canBeChorded_; }
    long usagePage() const { return usagePage_; }
    long usage() const { return usage_; }
    std::string description() const override;

protected:
    const char* className() const override { return "HDRSHLPhysicalButtonKeyState"; }

private:
    bool canBeChorded_ = false;
    long usagePage_ = 0;
    long usage_ = 0;
};

class HDRSHLChordedButtonKeyState : public HDRSHLButtonKeyState {
public:
    static std::shared_ptr<HDRSHLChordedButtonKeyState> create(std::weak_ptr<HDRSHLButtonKeyStateDelegate> delegate);
    void physicalButtonStateChange(const std::shared_ptr<HDRSHLPhysicalButtonKeyState>& button, uint64_t timestamp,
                                   bool down);
    const std::set<std::shared_ptr<HDRSHLPhysicalButtonKeyState>>& buttons() const { return buttons_; }
    bool isChord() const override { return true; }
    std::string description() const override;

protected:
    const char* className() const override { return "HDRSHLChordedButtonKeyState"; }
    void _handleGesturesCompleted() override;

private:
    std::set<std::shared_ptr<HDRSHLPhysicalButtonKeyState>> pendingRemoval_;
    std::set<std::shared_ptr<HDRSHLPhysicalButtonKeyState>> buttons_;
};
