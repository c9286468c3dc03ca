/*
 * Keeps an application running in the background while it fetches, by way of a task that holds a
 * process assertion. An external request draws a sequence number and starts the task through the
 * manager, and the response of its action brings that number back to find the task. A task ends in
 * two steps: it drops its assertion and calls its completion, then the manager queues its removal
 * and runs the optional second completion. The manager's serial queue orders insertion, answer,
 * time-out and removal, so its maps need no lock.
 */
#include "HandrosSystemShell/Workspace/HDRSHLBackgroundMultitaskingManager.h"

#include <fmt/format.h>

#include <algorithm>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "kestros/base/Singleton.h"
#include "kestros/prefs/UserDefaults.h"

namespace scene = kestros::scene;

namespace {
std::atomic<int32_t> gSequence{1};
}

// ---- task ---------------------------------------------------------------------------------------

std::shared_ptr<HDRSHLBackgroundFetchTask> HDRSHLBackgroundFetchTask::create(std::string bundleID, int32_t sequenceNumber,
                                                                             Completion completion) {
    auto t = std::make_shared<HDRSHLBackgroundFetchTask>(std::move(bundleID), sequenceNumber, std::move(completion));
    // Called here and not in the constructor because weak_from_this is empty until make_shared has
    // returned, and the retry and the invalidation handler reach the task through it.
    t->takeAssertion_(false);
    return t;
}

HDRSHLBackgroundFetchTask::HDRSHLBackgroundFetchTask(std::string bundleID, int32_t sequenceNumber, Completion completion)
    : completion_(std::move(completion)), bundleID_(std::move(bundleID)), sequenceNumber_(sequenceNumber) {}

HDRSHLBackgroundFetchTask::~HDRSHLBackgroundFetchTask() {
    if (assertion_) {
        assertion_->setInvalidationHandler(nullptr);
        assertion_->invalidate();
    }
    completion_ = nullptr;
    sequenceNumber_ = -1;
}

void HDRSHLBackgroundFetchTask::takeAssertion_(bool secondAttempt) {
    std::weak_ptr<HDRSHLBackgroundFetchTask> weak = weak_from_this();
    bool acquired = false;
    auto a = scene::ProcessAssertion::create(bundleID_, 33, 10006, fmt::format("Background Content Fetching ({})", sequenceNumber_),
                                             [&](bool ok) { acquired = ok; });
    assertion_ = a;
    a->setInvalidationHandler([weak] {
        if (auto self = weak.lock()) self->finishWithResult(3);
    });
    // The outcome is handled in a later block, so a refusal does not complete the task from inside
    // create. A first refusal leads to one more attempt, a second ends the task with 3.
    kestros::dispatch::Queue::main()->async([weak, acquired, secondAttempt, a] {
        auto self = weak.lock();
        if (!self || acquired) return;
        if (!secondAttempt) {
            if (self->finished_) return;
            // The handler goes first, otherwise ending the refused assertion could finish the task
            // with 3 before the retry.
            a->setInvalidationHandler(nullptr);
            a->invalidate();
            self->takeAssertion_(true);
        } else {
            self->finishWithResult(3);
        }
    });
}

void HDRSHLBackgroundFetchTask::finishWithResult(uint32_t result) {
    // One completion per task: a late assertion end after the answer must not finish it twice.
    if (finished_) return;
    finished_ = true;
    // The completion may drop the last outside reference; this one keeps the task alive until the
    // method returns.
    auto keep = shared_from_this();
    if (assertion_) {
        assertion_->setInvalidationHandler(nullptr);
        assertion_->invalidate();
        assertion_.reset();
    }
    auto c = std::move(completion_);
    completion_ = nullptr;
    if (c) c(*this, result);
}

std::string HDRSHLBackgroundFetchTask::description() const {
    return fmt::format("<HDRSHLBackgroundFetchTask:{} -> {} sequenceNumber: {}", static_cast<const void*>(this), bundleID_,
                       sequenceNumber_);
}

// ---- external request ---------------------------------------------------------------------------

HDRSHLBackgroundFetchExternalRequest::HDRSHLBackgroundFetchExternalRequest(std::string bundleID)
    : sequenceNumber_(HDRSHLBackgroundMultitaskingManager::nextSequenceNumber()), bundleID_(std::move(bundleID)) {
    action_ = std::make_shared<scene::SceneAction>();
    action_->kind = scene::SceneAction::Kind::BackgroundFetch;
    action_->sequenceNumber = static_cast<uint64_t>(sequenceNumber_);
    // Captures copies of the name and number, not the request, so the answer still finds its task
    // after the request is gone.
    action_->response = [id = bundleID_, seq = sequenceNumber_](int64_t result) {
        HDRSHLBackgroundMultitaskingManager::sharedInstance()->_appFinishedBackgroundUpdating(id, seq, result);
    };
}

void HDRSHLBackgroundFetchExternalRequest::execute() {
    if (!bundleID_.empty())
        HDRSHLBackgroundMultitaskingManager::sharedInstance()->_startBackgroundFetchTaskForApplication(bundleID_, sequenceNumber_, nullptr);
}

// ---- manager ------------------------------------------------------------------------------------

std::shared_ptr<HDRSHLBackgroundMultitaskingManager> HDRSHLBackgroundMultitaskingManager::sharedInstance() {
    // The slot itself is never freed. A reset empties it and restarts the numbering, and the next
    // call builds a new manager.
    static auto* slot = [] {
        auto* created = new std::shared_ptr<HDRSHLBackgroundMultitaskingManager>;
        kestros::registerSingletonReset([created] {
            created->reset();
            gSequence = 1;
        });
        return created;
    }();
    if (!*slot) {
        *slot = std::make_shared<HDRSHLBackgroundMultitaskingManager>();
        (*slot)->start_();
    }
    return *slot;
}

HDRSHLBackgroundMultitaskingManager::HDRSHLBackgroundMultitaskingManager()
    : queue_(kestros::dispatch::Queue::createSerial("HDRSHLBackgoundMultitaskingManagerQueue")) {}

HDRSHLBackgroundMultitaskingManager::~HDRSHLBackgroundMultitaskingManager() {
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token_);
}

void HDRSHLBackgroundMultitaskingManager::start_() {
    std::weak_ptr<HDRSHLBackgroundMultitaskingManager> weak = weak_from_this();
    token_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLApplicationStateDidChangeNotification, nullptr, [weak](const kestros::notify::Notification& n) {
            auto self = weak.lock();
            auto* app = static_cast<const HDRSHLApplication*>(n.object);
            if (self && app && app->applicationState() == 8) self->_invalidateBackgroundTasksForApplication(app->bundleIdentifier());
        });
}

// Increments before returning, so the first number after a start or reset is 2.
int32_t HDRSHLBackgroundMultitaskingManager::nextSequenceNumber() { return ++gSequence; }

double HDRSHLBackgroundMultitaskingManager::watchdogTimeout() {
    kestros::prefs::UserDefaults d("com.quillon.Whirlex");
    d.synchronize();
    watchdogTimeout_ = d.doubleForKey("LDBackgroundMultitaskingManagerWatchdogTimeout");
    return watchdogTimeout_;
}

void HDRSHLBackgroundMultitaskingManager::_startBackgroundFetchTaskForApplication(const std::string& bundleID, int32_t seq,
                                                                                  std::function<void()> second) {
    // Without a second completion there is nothing to time. A negative time-out stores the
    // completion without a timer, so the task's end runs it; 0 still sets a timer, with no delay.
    double timeout = second ? watchdogTimeout() : -1;
    // The caller waits: the task (and its assertion) exists when this returns.
    queue_->sync([weak = weak_from_this(), bundleID, seq, second = std::move(second), timeout] {
        auto self = weak.lock();
        if (!self) return;
        auto& list = self->appToTasks_[bundleID];
        // A finish on another thread cannot overtake the lines below: _backgroundTaskFinished
        // queues its work, which the serial queue runs after this block has stored the task and
        // its completion.
        auto task = HDRSHLBackgroundFetchTask::create(bundleID, seq, [weak, bundleID](HDRSHLBackgroundFetchTask& t, uint32_t) {
            if (auto s = weak.lock()) s->_backgroundTaskFinished(&t, bundleID);
        });
        list.push_back(task);
        if (!second) return;
        self->completions_[task.get()] = second;
        if (timeout < 0) return;
        // The maps are keyed by address, and a new task may get the address of a freed one. If a
        // task ends with its timer of generation 1 pending and a new task at that address takes
        // generation 2, the old timer finds 2 and returns without firing the new completion early.
        uint64_t gen = ++self->nextGeneration_;
        self->timerGenerations_[task.get()] = gen;
        const HDRSHLBackgroundFetchTask* value = task.get();
        // The time-out is the manager's queue's, so the completion never races the maps.
        self->queue_->after(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(timeout)),
                            [weak, value, gen] {
                                auto s = weak.lock();
                                if (!s) return;
                                auto it = s->timerGenerations_.find(value);
                                if (it == s->timerGenerations_.end() || it->second != gen) return;
                                // This runs the second completion but does not end the task, which
                                // keeps its assertion and its place in the list until it finishes.
                                s->queue_fireWatchdoggableCompletion(value);
                            });
    });
}

void HDRSHLBackgroundMultitaskingManager::_appFinishedBackgroundUpdating(const std::string& bundleID, int32_t seq, int64_t result) {
    queue_->async([weak = weak_from_this(), bundleID, seq, result] {
        auto self = weak.lock();
        if (!self || seq <= 0) return;
        auto it = self->appToTasks_.find(bundleID);
        if (it == self->appToTasks_.end() || it->second.empty()) return;
        for (auto& t : std::vector(it->second))
            if (t->sequenceNumber() == seq) {
                // 0 and 1 pass through and other answers become 4, so an application answering 5
                // is not mistaken for the manager's own result 5.
                t->finishWithResult(result == 0 || result == 1 ? static_cast<uint32_t>(result) : 4);
                break;
            }
    });
}

void HDRSHLBackgroundMultitaskingManager::_backgroundTaskFinished(HDRSHLBackgroundFetchTask* task, const std::string& bundleID) {
    // Holding the task keeps its address from being reused as a map key until its entries are
    // erased.
    auto keep = task->shared_from_this();
    queue_->async([weak = weak_from_this(), keep, bundleID] {
        auto self = weak.lock();
        if (!self) return;
        self->timerGenerations_.erase(keep.get());
        auto& list = self->appToTasks_[bundleID];
        std::erase(list, keep);
        self->queue_fireWatchdoggableCompletion(keep.get());
    });
}

// Must run on the manager's queue. The entry leaves the map before the call, so whichever of task
// end and time-out comes second finds nothing to run.
void HDRSHLBackgroundMultitaskingManager::queue_fireWatchdoggableCompletion(const HDRSHLBackgroundFetchTask* value) {
    timerGenerations_.erase(value);
    auto it = completions_.find(value);
    if (it == completions_.end()) return;
    auto c = std::move(it->second);
    completions_.erase(it);
    if (c) c();
}

void HDRSHLBackgroundMultitaskingManager::_invalidateBackgroundTasksForApplication(const std::string& bundleID) {
    queue_->async([weak = weak_from_this(), bundleID] {
        auto self = weak.lock();
        if (!self) return;
        // For an application without tasks the lookup leaves an empty list, which the readers of
        // the map treat like no entry.
        for (auto& t : std::vector(self->appToTasks_[bundleID])) t->finishWithResult(5);
    });
}

void HDRSHLBackgroundMultitaskingManager::_watchdogCompletionForBackgroundFetchTaskValue(const HDRSHLBackgroundFetchTask* value) {
    queue_->async([weak = weak_from_this(), value] {
        if (auto self = weak.lock()) self->queue_fireWatchdoggableCompletion(value);
    });
}

size_t HDRSHLBackgroundMultitaskingManager::taskCountForApplication(const std::string& bundleID) {
    return queue_->syncValue([&] {
        auto it = appToTasks_.find(bundleID);
        return it == appToTasks_.end() ? size_t(0) : it->second.size();
    });
}
