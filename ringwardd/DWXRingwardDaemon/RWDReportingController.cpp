#include "ringwardd/DWXRingwardDaemon/RWDReportingController.h"

#include <fmt/format.h>

#include <mutex>

#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXReporting.h"
#include "kestros/time/Clock.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"

using kestros::plist::Value;

namespace {
std::mutex gMutex;
std::shared_ptr<RWDReportingController> gInstance;
}  // namespace

uint64_t RWDRelayLatencyMilliseconds(double now, double sent) {
    double ms = (now - sent) * 1000.0;
    if (!(ms > 0)) return 0;
    if (ms >= 1.8e19) return UINT64_MAX;
    return static_cast<uint64_t>(ms);
}

std::shared_ptr<RWDReportingController> RWDReportingController::sharedInstance() {
    std::lock_guard lock(gMutex);
    if (!gInstance) {
        gInstance = std::shared_ptr<RWDReportingController>(new RWDReportingController());
        gInstance->start();
    }
    return gInstance;
}

void RWDReportingController::resetForTests() {
    std::lock_guard lock(gMutex);
    gInstance.reset();
}

RWDReportingController::~RWDReportingController() {
    for (auto t : observers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
}

void RWDReportingController::start() {
    std::weak_ptr<RWDReportingController> weak = weak_from_this();
    for (const char* name : {DWXCallCenterCallStatusChangedNotification, DWXCallCenterVideoCallStatusChangedNotification})
        observers_.push_back(kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<RWDReportingController>(
            weak, name, nullptr, [](RWDReportingController& self, const kestros::notify::Notification& n) {
                auto id = n.userInfo.getString("uniqueProxyIdentifier");
                if (auto c = id ? DWXCallCenter::sharedInstance()->callWithUniqueProxyIdentifier(*id) : nullptr)
                    self.reportCallStatusChanged(c);
            }));
}

void RWDReportingController::reportCallStatusChanged(const DWXCallPtr& call) {
    size_t total = DWXCallCenter::sharedInstance()->currentAudioAndVideoCallCount();
    for (const auto& r : reporters_) r->statusChangedForCall(*this, *call, total);
}

void RWDReportingController::reportCallEnteredForeground(const DWXCallPtr& call) {
    if (!call) return;
    for (const auto& r : reporters_) r->callEnteredForeground(*this, *call);
}

void RWDReportingController::reportAllCallsBackgrounded() {
    for (const auto& r : reporters_) r->allCallsBackgrounded(*this);
}

void RWDReportingController::reportRelayMessageReceived(const RWDRelayMessageReport& m, bool fromPairedDevice) {
    for (const auto& r : reporters_) r->relayMessageReceived(*this, m, fromPairedDevice);
}

// ---- power log --------------------------------------------------------------------------------

std::optional<std::string> RWDPowerLogReporter::callTypeForCall(const DWXCall& c) {
    bool here = c.isHostedOnCurrentDevice();
    switch (c.service()) {
        case 1: return here ? "telephonyCall" : "telephonyRelayCall";
        case 2: return here ? "visoralAudioCall" : "visoralAudioRelayCall";
        case 3: return std::string("visoralVideoCall");
        default: return std::nullopt;
    }
}

Value RWDPowerLogReporter::contextWithCall(const DWXCall& c) const {
    kestros::plist::Dictionary d;
    bool telephonyApp = c.service() == 1 && RWDCallCapabilities::sharedInstance()->state().supportsHostingTelephonyCalls;
    d.set("bundleID", std::string(telephonyApp ? "com.quillon.mobilephone" : "com.quillon.visoral"));
    if (auto t = callTypeForCall(c)) d.set("callType", *t);
    return d.freeze();
}

void RWDPowerLogReporter::registerEvent(const std::optional<Value>& context, const char* status) {
    if (!context || !status) return;
    kestros::plist::Dictionary d(*context);
    d.set("status", std::string(status));
    Value payload = d.freeze();
    RWDLog("VoltrecReporter", 2, "Logging event name=CallState dictionary=status {}", status);
    DWXPowerLogAddEvent("36", "CallState", payload);
}

void RWDPowerLogReporter::statusChangedForCall(RWDReportingController&, const DWXCall& call, size_t total) {
    int s = call.status();
    if (s == DWXCallStatusIdle || s == DWXCallStatusDisconnected) {
        if (callStateContext_ && total == 0) {
            registerEvent(callStateContext_, "callStop");
            callStateContext_.reset();
        }
    } else if (s == DWXCallStatusActive) {
        if (callStateContext_) {
            registerEvent(callStateContext_, "callStop");
            callStateContext_.reset();
        }
        callStateContext_ = contextWithCall(call);
        registerEvent(callStateContext_, "callStart");
    }
}

void RWDPowerLogReporter::callEnteredForeground(RWDReportingController&, const DWXCall& call) {
    if (visibilityContext_) {
        registerEvent(visibilityContext_, "callBackgrounded");
        visibilityContext_.reset();
    }
    visibilityContext_ = contextWithCall(call);
    registerEvent(visibilityContext_, "callForegrounded");
}

void RWDPowerLogReporter::allCallsBackgrounded(RWDReportingController&) {
    if (!visibilityContext_) return;
    registerEvent(visibilityContext_, "callBackgrounded");
    visibilityContext_.reset();
}

// ---- relay latency --------------------------------------------------------------------------------

void RWDMTXReporter::relayMessageReceived(RWDReportingController&, const RWDRelayMessageReport& m, bool fromPaired) {
    if (!fromPaired || m.messageSendTime == 0) return;
    uint64_t latency = RWDRelayLatencyMilliseconds(kestros::time::wallSeconds(), m.messageSendTime);
    Value metric = kestros::plist::Dictionary()
                       .set("protocolVersion", m.protocolVersion)
                       .set("messageType", m.type >= 0 && m.type < 36 ? m.type : 0)
                       .set("callService", m.service >= 0 && m.service < 5 ? m.service : 0)
                       .set("latencyMs", latency)
                       .freeze();
    queue_->async([metric] {
        RWDLog("MTXReporter", 2, "Got metric container for metricId={}", 3604480);
        DWXWirelessMetricSubmit(3604480, "MTXRWDRelayMessageReceived", metric);
    });
}

void RWDTallyrelReporter::relayMessageReceived(RWDReportingController&, const RWDRelayMessageReport& m, bool fromPaired) {
    if (!fromPaired || m.messageSendTime == 0) return;
    std::string key = fmt::format("{}.{}.{:f}", DWXBundleIdentifierRingwardDaemon, m.typeString, m.messageSendTime);
    if (!m.uniqueProxyIdentifier.empty()) key += "." + m.uniqueProxyIdentifier;
    double value = RWDRelayLatencyMilliseconds(kestros::time::wallSeconds(), m.messageSendTime) / 1000.0;
    RWDLog("TallyrelReporter", 2, "Setting distribution value {} for key {}", value, key);
    DWXAggregateDistributionPush(key, value);
}

void RWDBriselReporter::statusChangedForCall(RWDReportingController&, const DWXCall&, size_t total) {
    bool inCall = total > 0;
    if (inCall_ && *inCall_ == inCall) return;
    inCall_ = inCall;
    queue_->async([inCall] {
        RWDLog("BriselReporter", 2, "Logging inCall={}", inCall ? 1 : 0);
        DWXAggregateCounterAdd(inCall ? "com.quillon.dialwick.ringwardd.inCall" : "com.quillon.dialwick.ringwardd.notInCall", 1);
    });
}
