#pragma once
// Runs the MMS operations the controller admitted, one at a time: waits for a voice call to end
// when the carrier wants that, brings the MMS (or internet) data context up with growing waits
// inside windows of 120 s, keeps the device awake with a named power assertion while it waits
// and while an operation runs, then asks the controller to perform the ready operation.
//
// A download may wait for data without a limit of its own; after each window without data the
// worker pauses (60 s, doubling up to an hour, with a system wake and without the power
// assertion) before the next window, so a missing data context does not keep the device awake.
//
// Threading: all state lives on the worker's serial queue; timers fire on it. The controller is
// reached through its interface below (held weakly).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "QRM/Modules/SMS/MmsPolicy.h"
#include "kestros/dispatch/Queue.h"

namespace mms {

// What the worker asks of the operations' owner (the controller).
class WorkerQueueOwner {
public:
    virtual ~WorkerQueueOwner();
    struct Front {
        bool ready = true;
        int64_t secondsUntilReady = 0;
    };
    // Synchronous.
    virtual std::optional<Front> getFrontOperation() = 0;
    // Takes the ready operation and performs it over the connection; false when none was ready.
    virtual bool performReadyOperation(DataConnectionType type) = 0;
    virtual int64_t getEarliestDataWaitLimit() = 0;
    // Posted by the owner to its own queue; run before any later synchronous call.
    virtual void failTimedOutOperations(int64_t secondsWaited) = 0;
    virtual void handleDataActivationError() = 0;
    virtual void failAllOperations() = 0;
    virtual void handleCallWaitTimeout() = 0;
    virtual void handleQueueEmpty() = 0;
};

// The data service as the worker uses it.
class MmsDataService {
public:
    virtual ~MmsDataService();
    virtual bool getActiveByMask(uint32_t mask) = 0;
    virtual void setConnectionActive(uint32_t mask, const std::string& reason) = 0;
    virtual void setAsserted(DataConnectionType type, bool asserted) = 0;
    // False while there is no data service to bring a context up.
    virtual bool available() { return true; }
    // The daemon's data service (calls are left out while it has none).
    static std::shared_ptr<MmsDataService> radio();
};

// The platform's power assertions and scheduled wakes.
class MmsPower {
public:
    virtual ~MmsPower();
    virtual bool createAssertion(const std::string& name, int64_t timeoutSeconds) = 0;
    virtual void releaseAssertion() = 0;
    virtual void scheduleWake(const std::string& id, int64_t secondsFromNow) = 0;
    virtual void cancelWake(const std::string& id) = 0;
    // The device's assertion table (no time-out there: the worker releases it itself).
    static std::shared_ptr<MmsPower> platform();
};

inline uint32_t connectionMask(DataConnectionType t) { return t == kDataConnectionMMS ? 4 : 1; }
const char* connectionTypeName(DataConnectionType t);

class OperationWorker : public std::enable_shared_from_this<OperationWorker> {
public:
    static constexpr const char* kPowerAssertionName = "com.quillon.mms.PowerAssertion";
    static constexpr const char* kSystemWakeId = "com.quillon.mms.SystemWake";
    static constexpr int64_t kActivationWindow = 120, kActivationWait = 30, kAssertionSlack = 60;
    static constexpr int64_t kRestartPause = 60, kRestartPauseMax = 3600;
    static constexpr int32_t kServiceOptionNotSubscribed = 61;

    struct CallWaitInfo {
        bool callActive = false;
        int32_t maxCallWaitPeriod = -1;
    };

    static std::shared_ptr<OperationWorker> create(std::weak_ptr<WorkerQueueOwner> owner,
                                                   std::shared_ptr<MmsDataService> data,
                                                   std::shared_ptr<MmsPower> power);
    ~OperationWorker();

    void start();
    void setPendingConnectionType(DataConnectionType type);
    void setCallWaitInfo(CallWaitInfo info);
    // Data events of the data service: (connection mask, state: 2 active, 0 inactive) and
    // (connection mask, error).
    void dataContextStateChanged(uint32_t mask, int32_t state);
    void dataContextActivationFailed(uint32_t mask, int32_t error);

    void acquirePowerAssertion(const std::string& reason, int64_t seconds);
    void renewPowerAssertion(const std::string& reason, int64_t seconds);
    void releasePowerAssertion(const std::string& reason);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    bool isRunning() const;
    bool holdsPowerAssertion() const;
    std::string dump() const;

private:
    OperationWorker(std::weak_ptr<WorkerQueueOwner> owner, std::shared_ptr<MmsDataService> data,
                    std::shared_ptr<MmsPower> power);

    enum Timer { kCallEnd, kOperationReady, kDataContextWait, kDataContextErrorWait, kRestart, kTimerCount };
    void arm_sync(Timer t, int64_t seconds, void (OperationWorker::*handler)());
    void cancel_sync(Timer t) { ++generation_[t], armed_[t] = false; }
    void afterTimer_sync(Timer t, uint64_t generation, void (OperationWorker::*handler)());

    void updateDataContextActive_sync();
    void processQueue_sync();
    void operationReady_sync();
    void checkCallWait_sync();
    void callEndTimeout_sync();
    void beginOperation_sync();
    void activateDataContext_sync();
    void handleDataContextChange_sync();
    void handleDataActivationFailure_sync();
    void startOver_sync();
    void restart_sync();
    void performReady_sync();
    void stop_sync();
    void queueEmpty_sync();
    int64_t elapsed_sync() const;
    std::string dump_sync() const;
    void postProcess_sync();

    kestros::dispatch::QueuePtr queue_;
    std::weak_ptr<WorkerQueueOwner> owner_;
    std::shared_ptr<MmsDataService> data_;
    std::shared_ptr<MmsPower> power_;
    bool powerAssertion_ = false;
    bool armed_[kTimerCount] = {};
    uint64_t generation_[kTimerCount] = {};
    int64_t activationWaitStart_ = 0;
    uint32_t activationRetryCount_ = 0;
    int64_t activationElapsed_ = 0;
    uint32_t restarts_ = 0;
    bool dataContextActive_ = false;
    DataConnectionType pendingConnectionType_ = kDataConnectionMMS;
    DataConnectionType activeConnectionType_ = kDataConnectionMMS;
    bool running_ = false;
    bool waitingInfinitelyForCallEnd_ = false;
    CallWaitInfo callWaitInfo_;
    std::vector<boost::signals2::scoped_connection> connections_;
};

}  // namespace mms
