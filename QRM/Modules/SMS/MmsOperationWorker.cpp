#include "QRM/Modules/SMS/MmsOperationWorker.h"

#include <algorithm>
#include <chrono>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/time/Clock.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "Telvane/Source/Events/TelvaneEvents.h"

namespace mms {

namespace {

fku::StaticLogger logger() { return makeStaticLogger("mms.OperationWorker"); }
void info(const std::string& text) { logger().write(fku::level::kInfo, text.c_str()); }
const char* yes(bool b) { return b ? "true" : "false"; }

int64_t nowNanoseconds() { return kestros::time::clock().monotonicNanoseconds(); }

// The device's assertion table; wakes are only recorded in the log (the simulated device does
// not sleep on its own).
class PlatformPower : public MmsPower {
public:
    bool createAssertion(const std::string& name, int64_t) override {
        releaseAssertion();
        auto r = kestros::device::createPowerAssertion(kestros::device::kPowerAssertionNoIdleSleep,
                                                       kestros::device::kPowerAssertionLevelOn, name);
        if (!r) return false;
        id_ = *r;
        return true;
    }
    void releaseAssertion() override {
        if (id_) kestros::device::releasePowerAssertion(*id_);
        id_.reset();
    }
    void scheduleWake(const std::string& id, int64_t seconds) override {
        logger().logf(fku::level::kDebug, "System wake %s in %lld s", id.c_str(), static_cast<long long>(seconds));
    }
    void cancelWake(const std::string& id) override {
        logger().logf(fku::level::kDebug, "System wake %s cancelled", id.c_str());
    }
    ~PlatformPower() override { releaseAssertion(); }

private:
    std::optional<uint32_t> id_;
};

// The daemon's data service, looked up at each call: it may start after the worker.
class RadioDataService : public MmsDataService {
public:
    bool available() override { return getDataServiceInterface() != nullptr; }
    bool getActiveByMask(uint32_t mask) override {
        auto data = getDataServiceInterface();
        if (!data) return false;
        int32_t id = -1, type = 0;
        bool active = false;
        data->getActiveAndIdByMask(mask, id, active, type);
        return active;
    }
    void setConnectionActive(uint32_t mask, const std::string& reason) override {
        if (auto data = getDataServiceInterface()) data->setConnectionActive(mask, true, 0, reason);
    }
    // The data service keeps no assertion flag of its own per connection type: the activation
    // request above is what holds the connection up.
    void setAsserted(DataConnectionType, bool) override {}
};

}  // namespace

WorkerQueueOwner::~WorkerQueueOwner() = default;
std::shared_ptr<MmsDataService> MmsDataService::radio() { return std::make_shared<RadioDataService>(); }
MmsDataService::~MmsDataService() = default;
MmsPower::~MmsPower() = default;

std::shared_ptr<MmsPower> MmsPower::platform() { return std::make_shared<PlatformPower>(); }

const char* connectionTypeName(DataConnectionType t) {
    return t == kDataConnectionInternet ? "kDataConnectionInternet" : "kDataConnectionMMS";
}

OperationWorker::OperationWorker(std::weak_ptr<WorkerQueueOwner> owner, std::shared_ptr<MmsDataService> data,
                                 std::shared_ptr<MmsPower> power)
    : queue_(kestros::dispatch::Queue::createSerial("mms::OperationWorker")),
      owner_(std::move(owner)),
      data_(std::move(data)),
      power_(power ? std::move(power) : MmsPower::platform()) {}

std::shared_ptr<OperationWorker> OperationWorker::create(std::weak_ptr<WorkerQueueOwner> owner,
                                                         std::shared_ptr<MmsDataService> data,
                                                         std::shared_ptr<MmsPower> power) {
    std::shared_ptr<OperationWorker> w(new OperationWorker(std::move(owner), std::move(data), std::move(power)));
    std::weak_ptr<OperationWorker> weak = w;
    auto state = event::global::pdpContextStateChange.connect(
        weak, [weak](int, packet::State s, int mask, bool, IPFamily) {
            if (auto self = weak.lock()) self->dataContextStateChanged(static_cast<uint32_t>(mask), s);
        });
    auto error = event::data::pdpContextActivateError.connect(weak, [weak](int32_t, int32_t e, uint32_t mask, int32_t) {
        if (auto self = weak.lock()) self->dataContextActivationFailed(mask, e);
    });
    auto dump = event::global::dumpState.connect(weak, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([weak] {
            auto s = weak.lock();
            if (!s) return;
            std::string text = s->dump_sync();
            for (size_t at = 0; at <= text.size();) {
                const size_t end = std::min(text.find('\n', at), text.size());
                info(text.substr(at, end - at));
                at = end + 1;
            }
        });
    });
    w->queue_->async([weak, state = std::move(state), error = std::move(error), dump = std::move(dump)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        for (auto* c : {&state, &error, &dump}) self->connections_.emplace_back(std::move(*c));
        self->updateDataContextActive_sync();
    });
    return w;
}

OperationWorker::~OperationWorker() {
    if (powerAssertion_) {
        logger().write(fku::level::kDebug, "Release assertion reason: Operation worker destroyed");
        power_->releaseAssertion();
    }
}

// ---- timers: a generation per timer makes a cancelled or re-armed timer's firing a no-op

void OperationWorker::arm_sync(Timer t, int64_t seconds, void (OperationWorker::*handler)()) {
    cancel_sync(t);
    armed_[t] = true;
    const uint64_t generation = generation_[t];
    queue_->after(std::chrono::seconds(std::max<int64_t>(seconds, 0)),
                  [weak = weak_from_this(), t, generation, handler] {
                      if (auto self = weak.lock()) self->afterTimer_sync(t, generation, handler);
                  });
}

void OperationWorker::afterTimer_sync(Timer t, uint64_t generation, void (OperationWorker::*handler)()) {
    if (!armed_[t] || generation_[t] != generation) return;
    armed_[t] = false;
    (this->*handler)();
}

// ---- entry points

void OperationWorker::start() {
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (self->armed_[kOperationReady]) {
            self->cancel_sync(kOperationReady);
            self->power_->cancelWake(kSystemWakeId);
        } else if (self->running_) {
            return;
        }
        self->running_ = true;
        if (self->pendingConnectionType_ != self->activeConnectionType_) {
            self->activeConnectionType_ = self->pendingConnectionType_;
            info(std::string("Active connection type set to ") + connectionTypeName(self->activeConnectionType_));
            self->updateDataContextActive_sync();
        }
        self->processQueue_sync();
    });
}

void OperationWorker::setPendingConnectionType(DataConnectionType type) {
    queue_->async([weak = weak_from_this(), type] {
        auto self = weak.lock();
        if (!self || self->pendingConnectionType_ == type) return;
        info(std::string("Pending connection type is changing to: ") + connectionTypeName(type));
        self->pendingConnectionType_ = type;
    });
}

void OperationWorker::setCallWaitInfo(CallWaitInfo callWait) {
    queue_->async([weak = weak_from_this(), callWait] {
        auto self = weak.lock();
        if (!self) return;
        self->callWaitInfo_ = callWait;
        if (callWait.callActive && callWait.maxCallWaitPeriod >= 0) return;
        if (self->armed_[kCallEnd]) {
            self->cancel_sync(kCallEnd);
            self->beginOperation_sync();
        } else if (self->waitingInfinitelyForCallEnd_) {
            self->waitingInfinitelyForCallEnd_ = false;
            self->beginOperation_sync();
        }
    });
}

void OperationWorker::dataContextStateChanged(uint32_t mask, int32_t state) {
    queue_->async([weak = weak_from_this(), mask, state] {
        auto self = weak.lock();
        if (!self || !(mask & connectionMask(self->activeConnectionType_))) return;
        info(std::string(connectionTypeName(self->activeConnectionType_)) + " data connection state: " +
             std::to_string(state));
        self->dataContextActive_ = state == 2;
        if (state == 2 || state == 0) self->handleDataContextChange_sync();
    });
}

void OperationWorker::dataContextActivationFailed(uint32_t mask, int32_t error) {
    queue_->async([weak = weak_from_this(), mask, error] {
        auto self = weak.lock();
        if (!self || !(mask & connectionMask(self->activeConnectionType_))) return;
        info("Data context activation failed with error");
        self->dataContextActive_ = false;
        if (error == kServiceOptionNotSubscribed) {
            if (auto owner = self->owner_.lock()) owner->failAllOperations();
        }
        self->handleDataContextChange_sync();
    });
}

void OperationWorker::acquirePowerAssertion(const std::string& reason, int64_t seconds) {
    logger().logf(fku::level::kDebug, "Create assertion reason: %s.Time period: %lld", reason.c_str(),
                  static_cast<long long>(seconds));
    powerAssertion_ = power_->createAssertion(kPowerAssertionName, seconds + kAssertionSlack);
    if (!powerAssertion_) logger().write(fku::level::kError, "Failed to create the power assertion");
    if (data_) data_->setAsserted(activeConnectionType_, true);
}

void OperationWorker::renewPowerAssertion(const std::string& reason, int64_t seconds) {
    logger().logf(fku::level::kDebug, "Renew assertion: %s.Time period: %lld", reason.c_str(),
                  static_cast<long long>(seconds));
    if (powerAssertion_) power_->releaseAssertion();
    powerAssertion_ = power_->createAssertion(kPowerAssertionName, seconds + kAssertionSlack);
    if (!powerAssertion_) logger().write(fku::level::kError, "Failed to create the power assertion");
    if (data_) data_->setAsserted(activeConnectionType_, true);
}

void OperationWorker::releasePowerAssertion(const std::string& reason) {
    logger().logf(fku::level::kDebug, "Release assertion reason: %s", reason.c_str());
    if (powerAssertion_) power_->releaseAssertion();
    powerAssertion_ = false;
}

bool OperationWorker::isRunning() const {
    bool v = false;
    queue_->sync([&] { v = running_; });
    return v;
}

bool OperationWorker::holdsPowerAssertion() const {
    bool v = false;
    queue_->sync([&] { v = powerAssertion_; });
    return v;
}

std::string OperationWorker::dump() const {
    std::string out;
    queue_->sync([&] { out = dump_sync(); });
    return out;
}

std::string OperationWorker::dump_sync() const {
    std::string out;
    {
        out = std::string("Holding power assertion: ") + yes(powerAssertion_) +
              "\nCall wait timer is running: " + yes(armed_[kCallEnd]) +
              "\nInfinite call wait timer is running: " + yes(waitingInfinitelyForCallEnd_) +
              "\nOperation ready wait timer is running: " + yes(armed_[kOperationReady]) +
              "\nData context wait timer is running: " + yes(armed_[kDataContextWait]) +
              "\nData context error wait timer is running: " + yes(armed_[kDataContextErrorWait]) +
              "\nData context total activation wait started at: " + std::to_string(activationWaitStart_) +
              "\nTime it took to activate the data context: " + std::to_string(activationElapsed_) +
              "\nData context activation retry count: " + std::to_string(activationRetryCount_) +
              "\nCall wait info: Call active: " + yes(callWaitInfo_.callActive) +
              " Max call wait period: " + std::to_string(callWaitInfo_.maxCallWaitPeriod) +
              "\nData context is active: " + yes(dataContextActive_) + "\nMMS operation worker is running: " +
              yes(running_) + "\nData connection type: " + connectionTypeName(activeConnectionType_) +
              "\nMMS controller is present: " + yes(!owner_.expired());
    }
    return out;
}

// ---- the cycle

void OperationWorker::updateDataContextActive_sync() {
    if (data_) dataContextActive_ = data_->getActiveByMask(connectionMask(activeConnectionType_));
}

int64_t OperationWorker::elapsed_sync() const { return (nowNanoseconds() - activationWaitStart_) / 1000000000; }

void OperationWorker::postProcess_sync() {
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->processQueue_sync();
    });
}

void OperationWorker::queueEmpty_sync() {
    info("Controller queue has no pending operation");
    if (auto owner = owner_.lock()) owner->handleQueueEmpty();
    running_ = false;
}

void OperationWorker::processQueue_sync() {
    auto owner = owner_.lock();
    if (!owner) {
        info("MMS controller object is null");
        return;
    }
    auto front = owner->getFrontOperation();
    if (!front) {
        queueEmpty_sync();
        return;
    }
    if (front->ready) {
        checkCallWait_sync();
        return;
    }
    const int64_t n = front->secondsUntilReady;
    info("Most recent operation is not ready. Waiting for " + std::to_string(n) + "secs");
    power_->scheduleWake(kSystemWakeId, n);
    arm_sync(kOperationReady, n, &OperationWorker::operationReady_sync);
}

void OperationWorker::operationReady_sync() {
    power_->cancelWake(kSystemWakeId);
    checkCallWait_sync();
}

void OperationWorker::checkCallWait_sync() {
    if (callWaitInfo_.callActive && callWaitInfo_.maxCallWaitPeriod >= 0) {
        if (callWaitInfo_.maxCallWaitPeriod > 0) {
            info("Waiting " + std::to_string(callWaitInfo_.maxCallWaitPeriod) + " seconds for call to end");
            arm_sync(kCallEnd, callWaitInfo_.maxCallWaitPeriod, &OperationWorker::callEndTimeout_sync);
        } else {
            info("Waiting infinitely for call to end");
            waitingInfinitelyForCallEnd_ = true;
        }
        return;
    }
    beginOperation_sync();
}

void OperationWorker::callEndTimeout_sync() {
    if (auto owner = owner_.lock()) owner->handleCallWaitTimeout();
    postProcess_sync();
}

void OperationWorker::beginOperation_sync() {
    if (data_) data_->setAsserted(activeConnectionType_, true);
    activationRetryCount_ = 0;
    activationWaitStart_ = nowNanoseconds();
    activationElapsed_ = 0;
    if (dataContextActive_) {
        info("Data context is active, performing operation");
        performReady_sync();
        return;
    }
    acquirePowerAssertion("Waiting to data context to activate", kActivationWindow);
    activateDataContext_sync();
}

void OperationWorker::stop_sync() {
    releasePowerAssertion("Data activation stopped");
    if (data_) data_->setAsserted(activeConnectionType_, false);
}

void OperationWorker::startOver_sync() {
    // A window passed without data: pause with growing waits, awake only by the scheduled wake.
    releasePowerAssertion("Data activation stopped");
    if (data_) data_->setAsserted(activeConnectionType_, false);
    const int64_t pause = std::min<int64_t>(kRestartPause << std::min<uint32_t>(restarts_, 6), kRestartPauseMax);
    ++restarts_;
    info("No data context after " + std::to_string(elapsed_sync()) + " s; next attempt in " + std::to_string(pause) +
         " s");
    power_->scheduleWake(kSystemWakeId, pause);
    arm_sync(kRestart, pause, &OperationWorker::restart_sync);
}

void OperationWorker::restart_sync() {
    power_->cancelWake(kSystemWakeId);
    info("Starting over again...");
    beginOperation_sync();
}

void OperationWorker::activateDataContext_sync() {
    auto owner = owner_.lock();
    if (!owner) {
        info("MMS controller is null");
        stop_sync();
        return;
    }
    if (!owner->getFrontOperation()) {
        queueEmpty_sync();
        stop_sync();
        return;
    }
    activationElapsed_ = elapsed_sync();
    if (activationElapsed_ >= kActivationWindow) {
        info("Kept the device awake for " + std::to_string(activationElapsed_) +
             " before giving up on data context to become active");
        startOver_sync();
        return;
    }
    if (!data_ || !data_->available()) {
        info("Data service interface is null, failing all messages");
        owner->failAllOperations();
        stop_sync();
        // The cycle ended with nothing left: the next start must begin a new one.
        running_ = false;
        return;
    }
    data_->setConnectionActive(connectionMask(activeConnectionType_), "( Telvane ) Activating PDP context");
    int64_t limit = owner->getEarliestDataWaitLimit();
    if (activationElapsed_ >= limit) {
        info("Failing MMS operation after they timed-out waiting for data context to become active");
        owner->failTimedOutOperations(activationElapsed_);
        if (!owner->getFrontOperation()) {
            queueEmpty_sync();
            stop_sync();
            return;
        }
        limit = owner->getEarliestDataWaitLimit();
    }
    int64_t wait = kActivationWait;
    if (limit - activationElapsed_ < kActivationWait) {
        wait = limit - activationElapsed_;
        info("Updated data context activation timeout to " + std::to_string(wait));
    }
    arm_sync(kDataContextWait, wait, &OperationWorker::activateDataContext_sync);
}

void OperationWorker::handleDataContextChange_sync() {
    if (armed_[kDataContextWait]) {
        cancel_sync(kDataContextWait);
        if (dataContextActive_) {
            releasePowerAssertion("Data context activated");
            performReady_sync();
        } else {
            handleDataActivationFailure_sync();
        }
    }
    if (armed_[kDataContextErrorWait] && dataContextActive_) {
        cancel_sync(kDataContextErrorWait);
        releasePowerAssertion("Data context activated");
        performReady_sync();
    }
}

void OperationWorker::handleDataActivationFailure_sync() {
    activationElapsed_ = elapsed_sync();
    if (activationElapsed_ >= kActivationWindow) {
        startOver_sync();
        return;
    }
    auto owner = owner_.lock();
    if (!owner) {
        stop_sync();
        return;
    }
    owner->handleDataActivationError();
    if (!owner->getFrontOperation()) {
        queueEmpty_sync();
        stop_sync();
        return;
    }
    const uint32_t n = activationRetryCount_++;
    int64_t wait = kActivationWait << std::min<uint32_t>(n, 8);
    if (activationElapsed_ + wait > kActivationWindow) {
        wait = kActivationWindow - activationElapsed_;
        info("Updated data context activation error wait timeout to " + std::to_string(wait));
    }
    arm_sync(kDataContextErrorWait, wait, &OperationWorker::activateDataContext_sync);
}

void OperationWorker::performReady_sync() {
    auto owner = owner_.lock();
    if (!owner) {
        logger().write(fku::level::kError, "MMS controller object is null");
        return;
    }
    restarts_ = 0;
    acquirePowerAssertion("Going to perform the operation", 60);
    const bool performed = owner->performReadyOperation(activeConnectionType_);
    releasePowerAssertion("Operation completed");
    if (data_) data_->setAsserted(activeConnectionType_, false);
    if (!performed) info("No ready operation");
    postProcess_sync();
}

}  // namespace mms
