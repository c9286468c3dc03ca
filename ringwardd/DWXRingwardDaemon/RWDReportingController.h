#pragma once

// Call events to the reporters, in the order they were added, on the main queue: status changes
// (with the number of current calls), a call coming to the foreground, all calls going to the
// background, and relay messages. The power-log reporter records call start, stop and visibility;
// the metrics and counter reporters record relay latency.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCall.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"

// The relay message fields the reporters read.
struct RWDRelayMessageReport {
    int protocolVersion = 0;
    int type = 0;
    std::string typeString;
    int service = 0;
    std::string uniqueProxyIdentifier;
    double messageSendTime = 0;  // seconds since 1970; 0 when absent
    std::string description() const;
};

class RWDReportingController;

class RWDReporter {
public:
    virtual ~RWDReporter() = default;
    virtual void statusChangedForCall(RWDReportingController&, const DWXCall&, size_t totalCallCount) {}
    virtual void callEnteredForeground(RWDReportingController&, const DWXCall&) {}
    virtual void allCallsBackgrounded(RWDReportingController&) {}
    virtual void relayMessageReceived(RWDReportingController&, const RWDRelayMessageReport&, bool fromPairedDevice) {}
};

class RWDReportingController : public std::enable_shared_from_this<RWDReportingController> {
public:
    static std::shared_ptr<RWDReportingController> sharedInstance();
    static void resetForTests();
    ~RWDReportingController();

    void addReporter(std::shared_ptr<RWDReporter> reporter) { reporters_.push_back(std::move(reporter)); }
    void reportCallStatusChanged(const DWXCallPtr& call);
    void reportCallEnteredForeground(const DWXCallPtr& call);
    void reportAllCallsBackgrounded();
    void reportRelayMessageReceived(const RWDRelayMessageReport& message, bool fromPairedDevice);

private:
    RWDReportingController() = default;
    void start();
    std::vector<std::shared_ptr<RWDReporter>> reporters_;
    std::vector<kestros::notify::ObserverToken> observers_;
};

class RWDPowerLogReporter : public RWDReporter {
public:
    // Delivers one event (name, dictionary); by default to the power log as client 36.
    using EventBlock = std::function<void(const std::string& name, const kestros::plist::Value& dictionary)>;
    RWDPowerLogReporter();
    void setEventBlock(EventBlock block) { eventBlock_ = std::move(block); }
    const EventBlock& eventBlock() const { return eventBlock_; }

    void statusChangedForCall(RWDReportingController&, const DWXCall& call, size_t totalCallCount) override;
    void callEnteredForeground(RWDReportingController&, const DWXCall& call) override;
    void allCallsBackgrounded(RWDReportingController&) override;

    static std::optional<std::string> callTypeForCall(const DWXCall& call);
    static std::optional<std::string> telephonySubtypeForCall(const DWXCall& call);
    static std::string bundleIdentifierForCall(const DWXCall& call);
    static kestros::plist::Value contextDictionaryWithCall(const DWXCall& call);

private:
    void registerEvent(const std::optional<kestros::plist::Value>& context, const char* status);
    EventBlock eventBlock_;
    std::optional<kestros::plist::Value> callStateContext_;
    std::optional<kestros::plist::Value> visibilityContext_;
};

// Relay latency as the wireless metric 3604480 (component 55, metric 0). All work with the
// metrics service runs on the reporter's queue.
class RWDMTXReporter : public RWDReporter {
public:
    static constexpr uint32_t kComponentId = 55;
    static constexpr uint32_t kRelayMessageReceivedMetricId = (kComponentId << 16) | 0;

    RWDMTXReporter();
    void relayMessageReceived(RWDReportingController&, const RWDRelayMessageReport& m, bool fromPairedDevice) override;

    // Runs block (on the queue) to build the metric and submits it, when the service gives a container.
    void reportMetricIdUsingBlock(uint32_t metricId, std::function<kestros::metrics::MetricContainer()> block);
    static int mtxRelayMessageTypeForMessageType(int type) { return type >= 0 && type < 36 ? type : 0; }
    static int mtxCallServiceForService(int service) { return service >= 0 && service < 5 ? service : 0; }
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    // Tests: a service that gives no containers.
    void setServerConnectionForTests(std::shared_ptr<kestros::metrics::MetricsConnection> c);

private:
    kestros::dispatch::QueuePtr queue_;
    // Created on queue_, used only there.
    std::shared_ptr<std::shared_ptr<kestros::metrics::MetricsConnection>> serverConnection_;
};

// Relay latency as an aggregate distribution value.
class RWDTallyrelReporter : public RWDReporter {
public:
    void relayMessageReceived(RWDReportingController&, const RWDRelayMessageReport& m, bool fromPairedDevice) override;
};

// In-call transitions (into and out of "in a call"), recorded in order on a background queue.
class RWDBriselReporter : public RWDReporter {
public:
    using Block = std::function<void(bool inCall)>;
    RWDBriselReporter();
    void statusChangedForCall(RWDReportingController&, const DWXCall& call, size_t totalCallCount) override;
    // Returns once every report queued before has been sent.
    void waitForCurrentReportingOperationsToComplete();
    // Tests: where the transitions go (runs on the reporter's queue).
    void setBlockForTests(Block block);

private:
    struct State {
        bool lastReportedInCallValue = false;
        Block block;
    };
    static void updateBriselInCall(State& state, bool inCall);
    kestros::dispatch::QueuePtr queue_;
    // Touched only on queue_.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Latency of a relay message received now: never negative (a paired device's clock may run ahead).
uint64_t RWDRelayLatencyMilliseconds(double nowSeconds, double messageSendTime);
