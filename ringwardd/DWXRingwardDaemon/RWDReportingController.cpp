#include "ringwardd/DWXRingwardDaemon/RWDReportingController.h"

#include <fmt/format.h>

#include <mutex>

#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXReporting.h"
#include "kestros/time/Clock.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"

using kestros::plist::Value;

namespace {
constexpr const char* kCategory = "ReportingController";
constexpr const char* kPowerLogClientIdentifier = "36";
constexpr const char* kPhoneAppBundleIdentifier = "com.quillon.mobilephone";
constexpr const char* kVideoCallingAppBundleIdentifier = "com.quillon.visoral";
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
    if (!call) return;
    RWDLog(kCategory, 2, "Call status changed for call: {}", call->description());
    size_t total = DWXCallCenter::sharedInstance()->currentAudioAndVideoCallCount();
    for (const auto& r : reporters_) r->statusChangedForCall(*this, *call, total);
}

void RWDReportingController::reportCallEnteredForeground(const DWXCallPtr& call) {
    if (!call) return;
    RWDLog(kCategory, 2, "{} for call: {}", "-[RWDReportingController reportCallEnteredForeground:]", call->description());
    for (const auto& r : reporters_) r->callEnteredForeground(*this, *call);
}

void RWDReportingController::reportAllCallsBackgrounded() {
    RWDLog(kCategory, 2, "{}", "-[RWDReportingController reportAllCallsBackgrounded]");
    for (const auto& r : reporters_) r->allCallsBackgrounded(*this);
}

void RWDReportingController::reportRelayMessageReceived(const RWDRelayMessageReport& m, bool fromPairedDevice) {
    RWDLog(kCategory, 2, "{} for message: {}", "-[RWDReportingController reportRelayMessageReceived:fromPairedDevice:]",
           m.description());
    for (const auto& r : reporters_) r->relayMessageReceived(*this, m, fromPairedDevice);
}

std::string RWDRelayMessageReport::description() const {
    return fmt::format("<RWDRelayMessage type={} ({}) protocolVersion={} service={} uniqueProxyIdentifier={} messageSendTime={:f}>",
                       typeString, type, protocolVersion, service, uniqueProxyIdentifier, messageSendTime);
}

// ---- power log --------------------------------------------------------------------------------

RWDPowerLogReporter::RWDPowerLogReporter() {
    eventBlock_ = [](const std::string& name, const Value& dictionary) {
        RWDLog("VoltrecReporter", 2, "Logging event name={} dictionary={}", name, dictionary.description());
        DWXPowerLogAddEvent(kPowerLogClientIdentifier, name, dictionary);
    };
}

std::optional<std::string> RWDPowerLogReporter::callTypeForCall(const DWXCall& c) {
    bool here = c.isHostedOnCurrentDevice();
    switch (c.service()) {
        case 1: return here ? "telephonyCall" : "telephonyRelayCall";
        case 2: return here ? "visoralAudioCall" : "visoralAudioRelayCall";
        case 3: return std::string("visoralVideoCall");
        default: return std::nullopt;
    }
}

std::optional<std::string> RWDPowerLogReporter::telephonySubtypeForCall(const DWXCall& c) {
    auto* cellular = dynamic_cast<const RWDTelephonyCall*>(&c);
    if (!cellular) return std::nullopt;
    switch (cellular->subtype()) {
        case 1: return std::string("CS");
        case 2: return std::string("WiFi");
        case 3: return std::string("VoLTE");
        default: return std::nullopt;
    }
}

std::string RWDPowerLogReporter::bundleIdentifierForCall(const DWXCall& c) {
    bool phoneApp = c.service() == 1 && RWDCallCapabilities::sharedInstance()->state().supportsHostingTelephonyCalls;
    return phoneApp ? kPhoneAppBundleIdentifier : kVideoCallingAppBundleIdentifier;
}

Value RWDPowerLogReporter::contextDictionaryWithCall(const DWXCall& c) {
    kestros::plist::Dictionary d;
    d.set("bundleID", bundleIdentifierForCall(c));
    if (auto t = callTypeForCall(c)) d.set("callType", *t);
    if (auto t = telephonySubtypeForCall(c)) d.set("telephonySubtype", *t);
    return d.freeze();
}

void RWDPowerLogReporter::registerEvent(const std::optional<Value>& context, const char* status) {
    if (!context || !status || !eventBlock_) return;
    kestros::plist::Dictionary d(*context);
    d.set("status", std::string(status));
    eventBlock_("CallState", d.freeze());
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
        callStateContext_ = contextDictionaryWithCall(call);
        registerEvent(callStateContext_, "callStart");
    }
}

void RWDPowerLogReporter::callEnteredForeground(RWDReportingController&, const DWXCall& call) {
    if (visibilityContext_) {
        registerEvent(visibilityContext_, "callBackgrounded");
        visibilityContext_.reset();
    }
    visibilityContext_ = contextDictionaryWithCall(call);
    registerEvent(visibilityContext_, "callForegrounded");
}

void RWDPowerLogReporter::allCallsBackgrounded(RWDReportingController&) {
    if (!visibilityContext_) return;
    registerEvent(visibilityContext_, "callBackgrounded");
    visibilityContext_.reset();
}

// ---- relay latency --------------------------------------------------------------------------------

RWDMTXReporter::RWDMTXReporter()
    : queue_(kestros::dispatch::Queue::createSerial("com.quillon.dialwick.ringwardd.mtxreporter")),
      serverConnection_(std::make_shared<std::shared_ptr<kestros::metrics::MetricsConnection>>()) {
    queue_->async([connection = serverConnection_] {
        *connection = kestros::metrics::MetricsConnection::create(std::to_string(kComponentId));
    });
}

void RWDMTXReporter::setServerConnectionForTests(std::shared_ptr<kestros::metrics::MetricsConnection> c) {
    queue_->async([connection = serverConnection_, c] { *connection = c; });
}

void RWDMTXReporter::reportMetricIdUsingBlock(uint32_t metricId, std::function<kestros::metrics::MetricContainer()> block) {
    if (!block) return;
    queue_->async([connection = serverConnection_, metricId, block = std::move(block)] {
        // The service hands out containers only while it is connected.
        if (!*connection) {
            RWDLog("MTXReporter", 1, "Skipping reporting for metricId={} since no metric container was provided", metricId);
            return;
        }
        RWDLog("MTXReporter", 2, "Got metric container for metricId={}", metricId);
        (*connection)->submit(metricId, block());
    });
}

void RWDMTXReporter::relayMessageReceived(RWDReportingController&, const RWDRelayMessageReport& m, bool fromPaired) {
    if (!fromPaired || m.messageSendTime == 0) return;
    reportMetricIdUsingBlock(kRelayMessageReceivedMetricId, [m] {
        uint64_t latency = RWDRelayLatencyMilliseconds(kestros::time::wallSeconds(), m.messageSendTime);
        Value metric = kestros::plist::Dictionary()
                           .set("protocolVersion", m.protocolVersion)
                           .set("messageType", mtxRelayMessageTypeForMessageType(m.type))
                           .set("callService", mtxCallServiceForService(m.service))
                           .set("latencyMs", latency)
                           .freeze();
        return kestros::metrics::MetricContainer::withDictionary("MTXRWDRelayMessageReceived", metric);
    });
}

void RWDTallyrelReporter::relayMessageReceived(RWDReportingController&, const RWDRelayMessageReport& m, bool fromPaired) {
    if (!fromPaired || m.messageSendTime == 0) return;
    std::string key = fmt::format("{}.{}.{:f}", DWXBundleIdentifierRingwardDaemon, m.typeString, m.messageSendTime);
    if (!m.uniqueProxyIdentifier.empty()) key += "." + m.uniqueProxyIdentifier;
    double value = kestros::time::wallSeconds() - m.messageSendTime;
    RWDLog("TallyrelReporter", 2, "Setting distribution value {} for key {}", value, key);
    DWXAggregateDistributionPush(key, value);
}

// ---- in-call usage --------------------------------------------------------------------------------

RWDBriselReporter::RWDBriselReporter()
    : queue_(kestros::dispatch::Queue::createSerial("com.quillon.dialwick.ringwardd.briselreporter",
                                                    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Background))) {
    // The recording side is set up on the queue before any report runs there.
    queue_->async([weak = std::weak_ptr<State>(state_)] {
        auto state = weak.lock();
        if (!state) return;
        state->block = [weak](bool inCall) {
            if (!weak.lock()) return;
            RWDLog("BriselReporter", 2, "Logging inCall={}", inCall ? 1 : 0);
            DWXAggregateCounterAdd(inCall ? "com.quillon.dialwick.ringwardd.inCall" : "com.quillon.dialwick.ringwardd.notInCall", 1);
        };
    });
}

void RWDBriselReporter::setBlockForTests(Block block) {
    queue_->async([state = state_, block = std::move(block)] { state->block = block; });
}

void RWDBriselReporter::statusChangedForCall(RWDReportingController&, const DWXCall&, size_t total) {
    queue_->async([state = state_, total] {
        if (total > 0 && !state->lastReportedInCallValue) updateBriselInCall(*state, true);
        else if (total == 0 && state->lastReportedInCallValue) updateBriselInCall(*state, false);
    });
}

void RWDBriselReporter::updateBriselInCall(State& state, bool inCall) {
    state.lastReportedInCallValue = inCall;
    if (state.block) state.block(inCall);
}

void RWDBriselReporter::waitForCurrentReportingOperationsToComplete() {
    queue_->sync([] {});
}
