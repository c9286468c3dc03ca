#pragma once

// Call events to the reporters, in the order they were added, on the main queue: status changes
// (with the number of current calls), a call coming to the foreground, all calls going to the
// background, and relay messages. The power-log reporter records call start, stop and visibility;
// the metrics and counter reporters record relay latency.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCall.h"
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
    void statusChangedForCall(RWDReportingController&, const DWXCall& call, size_t totalCallCount) override;
    void callEnteredForeground(RWDReportingController&, const DWXCall& call) override;
    void allCallsBackgrounded(RWDReportingController&) override;

    static std::optional<std::string> callTypeForCall(const DWXCall& call);

private:
    kestros::plist::Value contextWithCall(const DWXCall& call) const;
    void registerEvent(const std::optional<kestros::plist::Value>& context, const char* status);
    std::optional<kestros::plist::Value> callStateContext_;
    std::optional<kestros::plist::Value> visibilityContext_;
};

// Relay latency as the wireless metric 3604480 (component 55, metric 0).
class RWDMTXReporter : public RWDReporter {
public:
    RWDMTXReporter() : queue_(kestros::dispatch::Queue::createSerial("com.quillon.dialwick.ringwardd.mtxreporter")) {}
    void relayMessageReceived(RWDReportingController&, const RWDRelayMessageReport& m, bool fromPairedDevice) override;

private:
    kestros::dispatch::QueuePtr queue_;
};

// Relay latency as an aggregate distribution value.
class RWDTallyrelReporter : public RWDReporter {
public:
    void relayMessageReceived(RWDReportingController&, const RWDRelayMessageReport& m, bool fromPairedDevice) override;
};

// In-call transitions on a background queue (a call is in progress or none is).
class RWDBriselReporter : public RWDReporter {
public:
    RWDBriselReporter() : queue_(kestros::dispatch::Queue::createSerial("com.quillon.dialwick.ringwardd.briselreporter")) {}
    void statusChangedForCall(RWDReportingController&, const DWXCall& call, size_t totalCallCount) override;

private:
    kestros::dispatch::QueuePtr queue_;
    std::optional<bool> inCall_;
};

// Latency of a relay message received now: never negative (a paired device's clock may run ahead).
uint64_t RWDRelayLatencyMilliseconds(double nowSeconds, double messageSendTime);
