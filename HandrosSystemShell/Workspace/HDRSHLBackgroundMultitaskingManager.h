#pragma once

// Background fetch: an application launched into the background to fetch content is kept running
// by a process assertion until it answers the fetch action (matched to its task by sequence
// number), the assertion ends, or the application comes to the front. An optional second
// completion runs once: at the task's end or after the watchdog time-out, whichever is first.
// The task maps live on the manager's own queue.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/scene/SystemService.h"

class HDRSHLBackgroundFetchTask : public std::enable_shared_from_this<HDRSHLBackgroundFetchTask> {
public:
    using Completion = std::function<void(HDRSHLBackgroundFetchTask&, uint32_t result)>;
    static std::shared_ptr<HDRSHLBackgroundFetchTask> create(std::string bundleID, int32_t sequenceNumber, Completion completion);
    HDRSHLBackgroundFetchTask(std::string bundleID, int32_t sequenceNumber, Completion completion);
    ~HDRSHLBackgroundFetchTask();
    // Results: 0/1 the application's answer, 4 any other answer, 3 the assertion ended or could
    // not be taken, 5 the application came to the front. Only the first call completes.
    void finishWithResult(uint32_t result);
    bool finished() const { return finished_; }
    const std::string& bundleID() const { return bundleID_; }
    int32_t sequenceNumber() const { return sequenceNumber_; }
    const kestros::scene::ProcessAssertionPtr& assertion() const { return assertion_; }
    std::string description() const;

private:
    void takeAssertion_(bool secondAttempt);
    bool finished_ = false;
    kestros::scene::ProcessAssertionPtr assertion_;
    Completion completion_;
    std::string bundleID_;
    int32_t sequenceNumber_;
};

class HDRSHLBackgroundFetchExternalRequest {
public:
    explicit HDRSHLBackgroundFetchExternalRequest(std::string bundleID);
    const kestros::scene::SceneActionPtr& action() const { return action_; }
    int32_t sequenceNumber() const { return sequenceNumber_; }
    const std::string& bundleID() const { return bundleID_; }
    void execute();

private:
    kestros::scene::SceneActionPtr action_;
    int32_t sequenceNumber_;
    std::string bundleID_;
};

class HDRSHLBackgroundMultitaskingManager : public std::enable_shared_from_this<HDRSHLBackgroundMultitaskingManager> {
public:
    static std::shared_ptr<HDRSHLBackgroundMultitaskingManager> sharedInstance();
    static int32_t nextSequenceNumber();
    double watchdogTimeout();
    void setWatchdogTimeout(double t) { watchdogTimeout_ = t; }

    void _startBackgroundFetchTaskForApplication(const std::string& bundleID, int32_t sequenceNumber,
                                                 std::function<void()> watchdoggableCompletion);
    void _appFinishedBackgroundUpdating(const std::string& bundleID, int32_t sequenceNumber, int64_t result);
    void _backgroundTaskFinished(HDRSHLBackgroundFetchTask* task, const std::string& bundleID);
    void _invalidateBackgroundTasksForApplication(const std::string& bundleID);
    void _watchdogCompletionForBackgroundFetchTaskValue(const HDRSHLBackgroundFetchTask* value);

    // Tests read the running tasks (on the manager's queue).
    size_t taskCountForApplication(const std::string& bundleID);
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    HDRSHLBackgroundMultitaskingManager();
    ~HDRSHLBackgroundMultitaskingManager();
    void start_();

private:
    void queue_fireWatchdoggableCompletion(const HDRSHLBackgroundFetchTask* value);

    std::map<std::string, std::vector<std::shared_ptr<HDRSHLBackgroundFetchTask>>> appToTasks_;
    std::map<const HDRSHLBackgroundFetchTask*, std::function<void()>> completions_;
    std::map<const HDRSHLBackgroundFetchTask*, uint64_t> timerGenerations_;
    kestros::dispatch::QueuePtr queue_;
    double watchdogTimeout_ = 0;
    uint64_t nextGeneration_ = 0;
    kestros::notify::ObserverToken token_;
};
