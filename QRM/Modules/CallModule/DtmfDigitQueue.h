#pragma once
// The DTMF part of one dialled number, released in bursts once the call connects: "," waits three
// seconds and goes on by itself, ";" stops until the user confirms, "!" ends it. Digits often
// carry PINs, so the queue logs their count only. Runs on the controller's queue.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/DispatchTimerService.h"

class DtmfDigitQueue {
public:
    using SendDigits = std::function<void(const std::vector<char>&)>;

    DtmfDigitQueue();
    ~DtmfDigitQueue();
    DtmfDigitQueue(const DtmfDigitQueue&) = delete;
    DtmfDigitQueue& operator=(const DtmfDigitQueue&) = delete;

    void setDigits(const std::string& dtmfPart);
    void start();
    void setNewDigitsCallback(SendDigits callback);
    void setParentQueue(kestros::dispatch::QueuePtr queue);
    // Tells clients the hard-pause digits changed (client event 123 by default).
    void setDigitsChangedNotifier(std::function<void()> notifier);

    void doKey();
    void processDtmf();
    void resumeAfterHardPause();
    void clear();

    bool isPauseStringPending() const { return pauseString_; }
    bool hasHardPause() const { return hardPausePresent_; }
    void setHardPausePresent(bool v) { hardPausePresent_ = v; }
    std::string getNextHardPauseDigits() const { return nextHardPauseDigits_; }
    std::string getUpcomingHardPauseDigits() const;
    int32_t getDtmfType() const { return dtmfType_; }
    void setDtmfType(int32_t t) { dtmfType_ = t; }
    size_t size() const { return queue_.size(); }
    std::string dumpState() const;

private:
    void updateUpcoming();
    void notifyDigitsChanged();

    std::deque<char> queue_;
    bool waitingForConnect_ = false;
    bool pauseString_ = false;
    bool hardPausePresent_ = false;
    std::unique_ptr<kestros::fku::Timer> softPauseTimer_;
    std::string nextHardPauseDigits_;
    std::string upcomingHardPauseDigits_;
    SendDigits send_;
    int32_t dtmfType_ = 0;
    kestros::dispatch::QueuePtr parent_;
    std::function<void()> digitsChanged_;
    // Lets the timer block see whether the queue is still there.
    std::shared_ptr<DtmfDigitQueue*> alive_;
};
