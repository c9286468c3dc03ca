/*
 * Turns a request into a walk over its actions that pauses at an action to be waited for and goes
 * on when its completion notice arrives. runOutputRequest() and sendNotification() queue events
 * for handleEvent(), so starts and notices are handled in turn on the runner's thread. The place
 * in the walk lives in currentActions_ and currentActionIndex_, which lets processActions() return
 * and be entered again later. lock_ guards these fields and is released before a component or the
 * manager is called. The walked request ends either at the bottom of processActions() or in
 * finishCurrent(), and both report it to the manager.
 */
#include "SpokelTouch/Output/SPTOutputRequestRunner.h"

#include <cstdio>

#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/notify/Broker.h"

namespace spokeltouch {

using kestros::accessibility::SRWorkerThread;

SPTOutputRequestRunner::SPTOutputRequestRunner(SPTOutputManager* manager) : manager_(manager) {}

// The object must already be held by a shared_ptr before any event is queued, because the queueing
// methods call shared_from_this().
std::shared_ptr<SPTOutputRequestRunner> SPTOutputRequestRunner::create(SPTOutputManager* manager) {
    std::shared_ptr<SPTOutputRequestRunner> runner(new SPTOutputRequestRunner(manager));
    runner->runnerThread_ = SRWorkerThread::create("SPTOutputRequestRunner");
    runner->runnerThread_->setPriority(kestros::accessibility::kSRWorkerThreadPriority);
    return runner;
}

SPTOutputRequestRunner::~SPTOutputRequestRunner() {
    // The constructor leaves the thread empty and create() fills it in afterwards, hence the null
    // check.
    if (runnerThread_) runnerThread_->invalidate();
}

bool SPTOutputRequestRunner::perform(std::function<void()> call) { return runnerThread_->perform(std::move(call), 0); }

bool SPTOutputRequestRunner::perform(std::function<void()> call, double waitSeconds, uint32_t cancelMask) {
    return runnerThread_->performAfter(waitSeconds, cancelMask, std::move(call));
}

void SPTOutputRequestRunner::runOutputRequest(const std::shared_ptr<SPTOutputRequest>& request) {
    SPTOutputEvent event(SPTOutputEventProcessActions);
    event.set(SPTOutputEventKeyObject, request);
    // Only calls that the runner's owner holds: the thread keeps the runner alive while queued.
    auto self = shared_from_this();
    runnerThread_->performAfter(0, 0xFFFFFFFFu, [self, event] { self->handleEvent(event); });
}

// The event carries only the kind, with no range or action, so this suits kinds whose handling
// needs neither, such as a stopped request.
void SPTOutputRequestRunner::sendNotification(uint32_t kind) {
    SPTOutputEvent event(SPTOutputEventNotification);
    event.set(SPTOutputEventKeyNotification, int64_t{kind});
    auto self = shared_from_this();
    perform([self, event] { self->handleEvent(event); });
}

void SPTOutputRequestRunner::handleEvent(const SPTOutputEvent& event) {
    // Events that arrive on hold are dropped, not kept for later. A completion notice dropped this
    // way leaves currentActionIndex_ on the held action, which is where resume() looks for it.
    if (onHold_) return;
    switch (event.type()) {
        case SPTOutputEventNotification:
            handleNotifications(event);
            break;
        case SPTOutputEventProcessActions:
            handleProcessActions(event);
            break;
        default:
            break;
    }
}

std::shared_ptr<SPTOutputRequest> SPTOutputRequestRunner::currentRequest() const {
    std::lock_guard lock(lock_);
    return currentRequest_;
}

SPTOutputRange SPTOutputRequestRunner::currentRange() const {
    std::lock_guard lock(lock_);
    return currentRange_;
}

void SPTOutputRequestRunner::handleProcessActions(const SPTOutputEvent& event) {
    auto request = event.request();
    if (!request) return;
    {
        // Index, actions and request change under one lock so that a reader on another thread
        // never sees a mix of two requests. The actions are a snapshot: later edits to the
        // request's array do not alter the walk.
        std::lock_guard lock(lock_);
        currentActionIndex_ = 0;
        currentActions_ = request->outputActions();
        currentRequest_ = request;
    }
    processActions();
}

void SPTOutputRequestRunner::processActions() {
    std::vector<SPTOutputActionPtr> actions;
    {
        std::lock_guard lock(lock_);
        if (!currentActions_) return;
        actions = *currentActions_;
    }
    auto self = shared_from_this();
    // Marks the action before handing it over, so a walk entered again does not send it twice.
    // Answers false when the manager has no component for the type, and the action is then neither
    // marked nor waited for.
    auto dispatch = [&](const SPTOutputActionPtr& action) -> bool {
        auto component = manager_->componentForType(action->component());
        if (!component) return false;
        action->setHasBeenDispatched(true);
        component->performAction(action, self);
        return true;
    };

    // The first pass, once per request: actions that go out when the request starts (braille).
    if (!didProcessNoSyncActions_) {
        // These actions go out ahead of their place in the list. The main loop later finds them
        // marked as dispatched and steps over them.
        for (const auto& action : actions) {
            if (!action->hasBeenDispatched() && (action->synchronization() & SPTOutputSyncDispatchAtStart)) dispatch(action);
        }
        didProcessNoSyncActions_ = true;
    }

    bool sawAssistantString = false;
    while (true) {
        uint32_t index;
        {
            std::lock_guard lock(lock_);
            index = currentActionIndex_;
        }
        if (index >= actions.size()) break;
        const auto& action = actions[index];
        if (action->boolForVariant(SPTOutputVariantAssistantString)) sawAssistantString = true;
        // With actions A (waits) and B, the first walk dispatches A and returns with the index at
        // 0. A's completion notice enters processActions() again, A is now marked as dispatched,
        // the index moves to 1 and B goes out. An action without a component falls through as
        // well, since no notice would ever come for it.
        if (!action->hasBeenDispatched() && dispatch(action) && (action->synchronization() & SPTOutputSyncWaitForCompletion)) {
            return;  // wait for the component's completion notice, the index stays here
        }
        std::lock_guard lock(lock_);
        ++currentActionIndex_;
    }

    // The end of the request.
    std::shared_ptr<SPTOutputRequest> request;
    {
        std::lock_guard lock(lock_);
        // An empty request gets here at once and counts as finished successfully. With the actions
        // cleared, handleNotifications() ignores notices that come in late.
        currentActions_.reset();
        request = currentRequest_;
    }
    isActive_ = false;
    didProcessNoSyncActions_ = false;
    if (request) {
        request->setFinishedSuccessfully(true);
        // Called without lock_ held: the mutex is not recursive, so a manager that asked for
        // currentRequest() from here would otherwise deadlock.
        manager_->finishedOutputRequest(request);
    }
    {
        std::lock_guard lock(lock_);
        // Cleared only if it is still the request that just ended, so that one set in the meantime
        // is kept.
        if (currentRequest_ == request) currentRequest_.reset();
    }
    if (sawAssistantString) kestros::notify::broker()->post(kSPTAssistantStringSpokenNotification);
}

// Ends the request before its walk is complete. Clearing the actions first makes later notices
// return early in handleNotifications(), so a stop followed by a failed completion reports the
// request once.
void SPTOutputRequestRunner::finishCurrent(bool successfully) {
    std::shared_ptr<SPTOutputRequest> request;
    {
        std::lock_guard lock(lock_);
        currentActions_.reset();
        request = currentRequest_;
    }
    if (!request) return;
    request->setFinishedSuccessfully(successfully);
    manager_->finishedOutputRequest(request);
}

void SPTOutputRequestRunner::handleNotifications(const SPTOutputEvent& event) {
    std::optional<std::vector<SPTOutputActionPtr>> actions;
    uint32_t index;
    {
        std::lock_guard lock(lock_);
        if (!currentActions_) return;
        actions = currentActions_;
        index = currentActionIndex_;
    }
    switch (event.integer(SPTOutputEventKeyNotification).value_or(0)) {
        case SPTOutputNotificationRangeWillOutput:
            if (auto range = event.range()) {
                std::lock_guard lock(lock_);
                // Remembered so that resume() knows how far output had got in the current action's
                // string.
                currentRange_ = *range;
            }
            break;
        case SPTOutputNotificationRequestStopped:
            finishCurrent(false);
            break;
        case SPTOutputNotificationActionComplete: {
            auto action = event.action();
            if (!action) break;
            bool mine = false;
            // Matched by identity, not by content: two actions with the same text are still
            // different actions.
            for (const auto& a : *actions) mine = mine || a == action;
            if (!mine) {
                // The action of a request that was cut in on: that request has now ended.
                if (auto earlier = action->outputRequest()) {
                    earlier->setFinishedSuccessfully(false);
                    manager_->finishedOutputRequest(earlier);
                }
                break;
            }
            if (event.boolean(SPTOutputEventKeyContinue)) {
                // Only the action the walk is waiting on may move it forward. If the index is 0
                // and an action sent at the start from place 2 completes, nothing happens here.
                if (index < actions->size() && (*actions)[index] == action) processActions();
            } else {
                isActive_ = false;
                finishCurrent(false);
            }
            break;
        }
        default:
            break;
    }
}

// Lifts the hold before queueing the walk, since notices for the restarted action would otherwise
// be dropped by handleEvent(). With no current actions the queued walk returns at once.
void SPTOutputRequestRunner::resume() {
    onHold_ = false;
    SPTOutputActionPtr action;
    SPTOutputRange range;
    {
        std::lock_guard lock(lock_);
        if (currentActions_ && currentActionIndex_ < currentActions_->size()) action = (*currentActions_)[currentActionIndex_];
        range = currentRange_;
    }
    if (action) {
        std::string original = action->originalString();
        // Locations count UTF-16 units, not bytes of the std::string. For "Open Mail now" (13
        // units) and location 5, the action is cut to the last 8 units, "Mail now". A location at
        // or past the end leaves the action's string as it is.
        if (range.location < SPTUTF16Length(original)) {
            // Resume at the word that was being spoken when the hold came.
            action->setString(SPTSubstringUTF16(original, range.location, SPTUTF16Length(original) - range.location));
        }
        // Without this the walk would take the held action as done and step to the next one.
        action->setHasBeenDispatched(false);
    }
    // The walk goes on on the runner's own thread, so that it never runs beside a notification
    // the runner handles there.
    auto self = shared_from_this();
    perform([self] { self->processActions(); });
}

std::string SPTOutputRequestRunner::description() const {
    char head[64];
    std::snprintf(head, sizeof head, "<SPTOutputRequestRunner: %p>", static_cast<const void*>(this));
    auto request = currentRequest();
    return std::string(head) + " - " + (request ? request->description() : std::string("(null)"));
}

}  // namespace spokeltouch
