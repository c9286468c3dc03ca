#include "SpokelTouch/ElementManager/SPTElementManager.h"

#include <kestros/accessibility/SRLog.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Input/SPTCommandHelper.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"

#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

std::shared_ptr<SPTElementManager> SPTElementManager::create() {
    return std::shared_ptr<SPTElementManager>(new SPTElementManager());
}

SPTElementManager::SPTElementManager() {
    // Every handler runs on this one thread, at the worker priority.
    thread_ = ax::SRWorkerThread::create("SPTElementManager");
    thread_->perform([] { ax::SRSetCurrentThreadPriority(ax::kSRWorkerThreadPriority); });
}

SPTElementManager::~SPTElementManager() {
    // Marked invalid first, so that no queued call runs into a manager being torn down.
    if (thread_) thread_->invalidate();
}

void SPTElementManager::handleEvent(std::shared_ptr<SPTEvent> event) {
    if (!event) return;
    if (event->origin() == 0) {
        SR_LOG(ax::kSRLogEvents, 2, "The Event did not have a type set to it: {}", event->description());
    }
    if (event->command() == SPTEventCommandEscape) event->setBypassHelp(true);
    const std::string& command = event->command();
    auto& help = SPTCommandHelper::commandHelper();
    if (help.shouldProcessEventInHelp(*event)) {
        // Help mode describes the gesture instead of carrying it out.
        help.processHelpForEvent(event);
        {
            std::lock_guard lock(mutex_);
            lastEventCommand_ = command;
        }
        lastEventOccurredTime_ = kestros::time::absoluteTime();
        return;
    }
    if (command == SPTEventCommandNextElement || command == SPTEventCommandPreviousElement) {
        // The old element's speech stops before the event waits in the queue.
        if (auto* output = SPTOutputManager::outputManagerIfExists()) output->stopSpeakingAtBoundary(0, true);
    }
    {
        std::lock_guard lock(mutex_);
        lastEventCommand_ = command;
    }
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    thread_->perform([weak, event] {
        if (auto self = weak.lock()) self->handleEventOnThread(event);
    });
    lastEventOccurredTime_ = kestros::time::absoluteTime();
}

void SPTElementManager::handleEventOnThread(const std::shared_ptr<SPTEvent>& event) {
    record({SPTElementManagerRecord::Kind::Event, event->command(), 0, {}});
    if (event->command() == SPTEventCommandStartHelp) {
        SPTCommandHelper::commandHelper().startHelpMode();
    } else if (event->command() == SPTEventCommandEscape) {
        if (SPTCommandHelper::commandHelper().handleEscapeInHelpMode(event)) {
            if (const auto& done = event->completedHandlingBlock()) done();
            return;
        }
    }
    if (const auto& done = event->completedHandlingBlock()) done();
}

void SPTElementManager::setUpdateDelegate(std::weak_ptr<SPTElementUpdateProtocol> delegate) {
    std::lock_guard lock(mutex_);
    updateDelegate_ = std::move(delegate);
}

std::shared_ptr<SPTElementUpdateProtocol> SPTElementManager::updateDelegate() const {
    std::lock_guard lock(mutex_);
    return updateDelegate_.lock();
}

void SPTElementManager::handleNotification(int32_t kind, const kestros::plist::Value& data) {
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    thread_->perform([weak, kind, data] {
        if (auto self = weak.lock()) self->record({SPTElementManagerRecord::Kind::Notification, {}, kind, data});
    });
}

void SPTElementManager::spokelDidRegisterWithSystem() {
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    thread_->perform([weak] {
        if (auto self = weak.lock()) self->record({SPTElementManagerRecord::Kind::RegisteredWithSystem, {}, 0, {}});
    });
}

void SPTElementManager::systemServerDied() {
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    thread_->perform([weak] {
        if (auto self = weak.lock()) self->record({SPTElementManagerRecord::Kind::SystemServerDied, {}, 0, {}});
    });
}

void SPTElementManager::handleHomeButtonPress() {
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    thread_->perform([weak] {
        if (auto self = weak.lock()) self->record({SPTElementManagerRecord::Kind::HomeButton, {}, 0, {}});
    });
}

void SPTElementManager::handleStateReset() {
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    thread_->perform([weak] {
        if (auto self = weak.lock()) self->record({SPTElementManagerRecord::Kind::StateReset, {}, 0, {}});
    });
}

void SPTElementManager::handlePlayPauseButtonPress() {
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    thread_->perform([weak] {
        if (auto self = weak.lock()) self->record({SPTElementManagerRecord::Kind::PlayPause, {}, 0, {}});
    });
}

std::shared_ptr<SPTElement> SPTElementManager::currentElement() const {
    std::lock_guard lock(mutex_);
    return currentElement_;
}

void SPTElementManager::setCurrentElement(std::shared_ptr<SPTElement> element) {
    std::lock_guard lock(mutex_);
    currentElement_ = std::move(element);
}

std::vector<std::shared_ptr<SPTElement>> SPTElementManager::currentApplications() const {
    std::lock_guard lock(mutex_);
    return currentApplications_;
}

std::string SPTElementManager::lastEventCommand() const {
    std::lock_guard lock(mutex_);
    return lastEventCommand_;
}

std::string SPTElementManager::currentElementRotorString() const { return {}; }

void SPTElementManager::record(SPTElementManagerRecord r) {
    std::lock_guard lock(mutex_);
    if (records_.size() >= kMaxRecords) records_.erase(records_.begin());
    records_.push_back(std::move(r));
}

std::vector<SPTElementManagerRecord> SPTElementManager::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void SPTElementManager::waitUntilIdle() { thread_->waitUntilIdle(); }

}  // namespace spokeltouch
