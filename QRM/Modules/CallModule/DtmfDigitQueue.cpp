#include "QRM/Modules/CallModule/DtmfDigitQueue.h"

#include <sstream>

#include "QRM/Modules/CallModule/CallNotificationsHandler.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"

namespace {

// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger clm() { return makeStaticLogger(kQRMLogModuleClm); }

bool isMarker(char c) { return c == ',' || c == ';' || c == '!'; }

}  // namespace

DtmfDigitQueue::DtmfDigitQueue() : alive_(std::make_shared<DtmfDigitQueue*>(this)) {
    digitsChanged_ = [] { CallNotificationsHandler::create()->sendEventNotification(kFNKEventDTMFDigitsChanged); };
}

DtmfDigitQueue::~DtmfDigitQueue() {
    clear();
    *alive_ = nullptr;
}

void DtmfDigitQueue::setDigits(const std::string& dtmfPart) {
    waitingForConnect_ = true;
    for (char c : dtmfPart) queue_.push_back(c);
    queue_.push_back('!');
    pauseString_ = true;
    updateUpcoming();
}

void DtmfDigitQueue::start() {
    if (!waitingForConnect_) return;
    waitingForConnect_ = false;
    doKey();
}

void DtmfDigitQueue::setNewDigitsCallback(SendDigits callback) {
    clm().write(fku::level::kInfo, "Setting New DTMF Digits Callback");
    send_ = std::move(callback);
}

void DtmfDigitQueue::setParentQueue(kestros::dispatch::QueuePtr queue) { parent_ = std::move(queue); }

void DtmfDigitQueue::setDigitsChangedNotifier(std::function<void()> notifier) { digitsChanged_ = std::move(notifier); }

void DtmfDigitQueue::notifyDigitsChanged() {
    if (digitsChanged_) digitsChanged_();
}

void DtmfDigitQueue::doKey() {
    if (!pauseString_ || queue_.empty()) {
        pauseString_ = false;
        queue_.clear();
        return;
    }
    std::vector<char> burst;
    while (!queue_.empty() && !isMarker(queue_.front())) {
        burst.push_back(queue_.front());
        queue_.pop_front();
    }
    clm().logf(fku::level::kInfo, "Queing up burst of DTMF, count = %d", static_cast<int>(burst.size()));
    if (burst.empty()) {
        processDtmf();
        return;
    }
    if (send_) send_(burst);
    else clm().write(fku::level::kInfo, "fSendDTMFDigitsCallback is not valid. Not sending digits");
    updateUpcoming();
}

void DtmfDigitQueue::processDtmf() {
    clm().write(fku::level::kInfo, "processDtmf");
    if (queue_.empty()) return;
    char front = queue_.front();
    if (front == ';') {
        while (!queue_.empty() && queue_.front() == ';') queue_.pop_front();
        if (queue_.empty() || queue_.front() == '!') return;
        hardPausePresent_ = true;
        nextHardPauseDigits_.clear();
        for (char c : queue_) {
            if (c == ';' || c == '!') break;
            nextHardPauseDigits_.push_back(c);
        }
        notifyDigitsChanged();
    } else if (front == ',') {
        queue_.pop_front();
        if (parent_) {
            std::weak_ptr<DtmfDigitQueue*> alive = alive_;
            softPauseTimer_ = FNKTimerService::instance()->createOneShotTimer(
                "DTMFSoftPauseTimer", kestros::fku::TimeType::kUptime, std::chrono::microseconds(3000000), parent_,
                [alive] {
                    auto p = alive.lock();
                    if (p && *p) (*p)->doKey();
                });
        } else {
            clm().write(fku::level::kInfo, "Parent queue is null!");
            doKey();
        }
    } else if (front == '!') {
        pauseString_ = false;
        queue_.pop_front();
    }
}

void DtmfDigitQueue::resumeAfterHardPause() {
    clm().write(fku::level::kInfo, "Going to start DTMF tones after a hard pause");
    doKey();
}

void DtmfDigitQueue::clear() {
    clm().write(fku::level::kInfo, "Clearing DTMF queue");
    bool hadHardPause = hardPausePresent_;
    if (softPauseTimer_) softPauseTimer_->cancel();
    waitingForConnect_ = false;
    pauseString_ = false;
    hardPausePresent_ = false;
    nextHardPauseDigits_.clear();
    upcomingHardPauseDigits_.clear();
    queue_.clear();
    if (hadHardPause) notifyDigitsChanged();
}

std::string DtmfDigitQueue::getUpcomingHardPauseDigits() const {
    clm().logf(fku::level::kInfo, "fUpcomingHardPauseDigits = <%zu digits>", upcomingHardPauseDigits_.size());
    return upcomingHardPauseDigits_;
}

void DtmfDigitQueue::updateUpcoming() {
    if (queue_.empty()) return;
    char front = queue_.front();
    auto digitsAfterRun = [&](size_t i) {
        while (i < queue_.size() && queue_[i] == ';') ++i;
        std::string out;
        for (; i < queue_.size() && queue_[i] != ';' && queue_[i] != '!'; ++i) out.push_back(queue_[i]);
        return out;
    };
    if (front == '!') {
        upcomingHardPauseDigits_.clear();
    } else if (front == ',') {
        size_t i = 0;
        while (i < queue_.size() && queue_[i] != ';' && queue_[i] != '!') ++i;
        upcomingHardPauseDigits_ = (i >= queue_.size() || queue_[i] == '!') ? std::string() : digitsAfterRun(i);
    } else if (front == ';') {
        upcomingHardPauseDigits_ = digitsAfterRun(0);
    } else {
        return;
    }
    clm().logf(fku::level::kInfo, "fUpcomingHardPauseDigits = <%zu digits>", upcomingHardPauseDigits_.size());
}

std::string DtmfDigitQueue::dumpState() const {
    std::ostringstream o;
    o << "DTMF Info: "
      << "\n\t fWaitingForConnect =  " << (waitingForConnect_ ? 1 : 0)
      << "\n\t fPauseString = " << (pauseString_ ? 1 : 0)
      << "\n\t fHardPausePresent = " << (hardPausePresent_ ? 1 : 0)
      << "\n\t fNextHardPauseDigits = <" << nextHardPauseDigits_.size() << " digits>"
      << "\n\t fUpcomingHardPauseDigits = <" << upcomingHardPauseDigits_.size() << " digits>"
      << "\n\t fQueue.size() = " << queue_.size() << "\n\t Digits = ";
    // The characters themselves stay out of dumps; pauses and the end marker show the shape.
    for (char c : queue_) o << (isMarker(c) ? c : '*') << ", ";
    o << "\n";
    return o.str();
}
