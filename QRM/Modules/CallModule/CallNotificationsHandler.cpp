#include "QRM/Modules/CallModule/CallNotificationsHandler.h"

#include <mutex>
#include <strings.h>

#include "QRM/Modules/CallModule/AlternateCallList.h"
#include "QRM/Modules/Common/SpecialNumbers.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Calls/CallKindNames.h"
#include "Telvane/Source/CarrierBundles/EmergencyCallContext.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"

using namespace kestros::qpc;

namespace {

class ServerSink : public ClientEventSink {
public:
    void send(int32_t event, const qpc_object_t& n, const qpc_object_t& a) override {
        TVNQpcServer::sendNotification(event, n, a);
    }
    void sendWithPublicCopy(int32_t event, const qpc_object_t& n, const qpc_object_t& a,
                            const qpc_object_t& p) override {
        TVNQpcServer::sendNotificationWithAlternate(event, n, a, p);
    }
    void sendToClient(const qpc_connection_t& c, int32_t event, const qpc_object_t& n,
                      const qpc_object_t& a) override {
        TVNQpcServer::sendNotificationToClient(c, event, n, a);
    }
};

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<ClientEventSink>& sinkSlot() {
    static std::shared_ptr<ClientEventSink> s;
    return s;
}

// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger callLog() { return makeStaticLogger("call"); }

constexpr const char* kProcessing = "kFNKCallProcessing";

void deliver(int32_t event, const qpc_object_t& n, const qpc_object_t& a) {
    auto sink = getClientEventSink();
    if (qpc_dictionary_get_value(a, kProcessing)) {
        sink->sendWithPublicCopy(event, n, a, makePublicCopy(a));
    } else {
        sink->send(event, n, a);
    }
}

void logSending(int32_t event, const qpc_object_t& n, const qpc_object_t* a) {
    if (!callLog().enabled(fku::level::kDebug)) return;
    // Records carry numbers and names: only internal builds see them in full.
    auto describe = [](const qpc_object_t& d) {
        return IsInternalBuild() ? qpc_copy_description(d)
                                 : "<" + std::to_string(qpc_dictionary_get_count(d)) + " entries>";
    };
    std::string line = std::string("Sending notification ") + getClientEventName(event) +
                       " with notification dictionary of " + describe(n);
    if (a) line += "and additional dictionary of " + describe(*a);
    callLog().write(fku::level::kDebug, line);
}

void sendFixed(int32_t event, const qpc_object_t& n) {
    logSending(event, n, nullptr);
    getClientEventSink()->send(event, n, nullptr);
}

}  // namespace

void setClientEventSink(std::shared_ptr<ClientEventSink> sink) {
    std::lock_guard lock(sinkMutex());
    sinkSlot() = std::move(sink);
}

std::shared_ptr<ClientEventSink> getClientEventSink() {
    std::lock_guard lock(sinkMutex());
    if (!sinkSlot()) return std::make_shared<ServerSink>();
    return sinkSlot();
}

std::shared_ptr<CallNotificationsHandler> CallNotificationsHandler::create() {
    return std::make_shared<CallNotificationsHandler>();
}

qpc_object_t buildCallEventDictionary(const CallInfo& info) {
    auto d = qpc_dictionary_create();
    if (info.uuid) qpc_dictionary_set_data(d, "kUuid", info.uuid->data(), 16);
    else qpc_dictionary_set_value(d, "kUuid", qpc_null_create());
    qpc_dictionary_set_int64(d, "kCallStartTime", info.startTime());
    qpc_dictionary_set_int64(d, "kCallDuration", info.duration());
    qpc_dictionary_set_int64(d, "kCallFlags", info.callFlags());
    qpc_dictionary_set_int64(d, "kExternalId", info.externalId);
    qpc_dictionary_set_int64(d, "kCallSessionStart", info.sessionStartTime());
    qpc_dictionary_set_int64(d, "kBBCallDisconnectCause", info.bbDisconnectCause);
    qpc_dictionary_set_string(d, "kPhoneNumber", info.phoneNumber.c_str());
    qpc_dictionary_set_string(d, "kCallName", info.callerName.c_str());
    qpc_dictionary_set_string(d, "kSource", info.source.c_str());
    qpc_dictionary_set_int64(d, "kMobileCountryCode", info.mobileCountryCode);
    qpc_dictionary_set_string(d, "kISOCountryCode", info.isoCountryCode.c_str());
    qpc_dictionary_set_bool(d, "kAudioToneRelayFlag", info.audioToneRelayFlag == AudioToneRelayFlag::Relay);
    qpc_dictionary_set_bool(d, "kMobileOriginatedCallEndFlag", info.moCallEndFlag);
    qpc_dictionary_set_bool(d, "kClientNeedsToSetupAudioInterruptions", info.clientNeedsAudioInterruptionSetup);
    qpc_dictionary_set_bool(d, "kIsTheOnlyCall", info.onlyCall && AlternateCallList::instance()->callCount() == 0);
    qpc_dictionary_set_int64(d, "kCallSubType", static_cast<int64_t>(info.callSubType));
    return d;
}

qpc_object_t serializeCallEventDictionary(const CallInfo& info) {
    auto value = toPlist(buildCallEventDictionary(info));
    if (!value) return qpc_null_create();
    auto bytes = kestros::plist::encodeBinary(*value);
    if (!bytes) return qpc_null_create();
    return qpc_data_create(bytes->data(), bytes->size());
}

qpc_object_t makePublicCopy(const qpc_object_t& additional) {
    auto copy = qpc_copy(additional);
    auto record = qpc_dictionary_get_dictionary(copy, kProcessing);
    if (record) {
        qpc_dictionary_set_string(record, "kCallName", "");
        qpc_dictionary_set_string(record, "kPhoneNumber", "");
    }
    return copy;
}

void CallNotificationsHandler::sendCallNotification(int32_t event, const CallInfo& info, uint32_t value) {
    auto n = qpc_dictionary_create();
    auto a = qpc_dictionary_create();
    bool valid = info.isValid();
    switch (event) {
    case 1:
    case 2:
        if (valid) {
            qpc_dictionary_set_value(a, kProcessing, buildCallEventDictionary(info));
            if (!info.source.empty()) qpc_dictionary_set_string(n, "kFNKCallSource", info.source.c_str());
        }
        break;
    case 3:
    case 4:
        if (valid) qpc_dictionary_set_value(a, kProcessing, buildCallEventDictionary(info));
        break;
    case 6:
        if (valid) qpc_dictionary_set_value(a, kProcessing, buildCallEventDictionary(info));
        qpc_dictionary_set_int64(n, "kFNKCallControlErrorCode", value);
        break;
    case 7:
        if (valid) {
            qpc_dictionary_set_value(a, kProcessing, buildCallEventDictionary(info));
            qpc_dictionary_set_int64(n, "kFNKModemErrorCode", info.bbDisconnectCause);
        }
        break;
    case 14:
        qpc_dictionary_set_int64(n, "kFNKUSSDSessionErrorCode", value);
        qpc_dictionary_set_string(n, "kFNKUSSDSessionErrorString", getQRMErrorName(value).c_str());
        break;
    case 158:
        if (valid) qpc_dictionary_set_value(n, "kFNKCallSerialized", serializeCallEventDictionary(info));
        break;
    default:
        callLog().logf(fku::level::kInfo, "%s does not need any extra info. Sending.", getClientEventName(event));
        break;
    }
    if (!valid && (event == 1 || event == 2 || event == 3 || event == 4 || event == 7 || event == 158))
        callLog().logf(fku::level::kError, "Cannot send %s! Call is invalid.", getClientEventName(event));
    logSending(event, n, &a);
    deliver(event, n, a);
}

qpc_object_t buildAlternateCallDictionary(const AlternateCallInfo& info, const std::string& source, const CallUuid& uuid,
                                         uint32_t duration) {
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_data(d, "kUuid", uuid.data(), 16);
    qpc_dictionary_set_int64(d, "kCallStartTime", static_cast<int64_t>(info.start));
    qpc_dictionary_set_int64(d, "kCallDuration", duration);
    qpc_dictionary_set_int64(d, "kCallFlags", static_cast<int64_t>(info.flags));
    qpc_dictionary_set_int64(d, "kExternalId", info.externalId);
    qpc_dictionary_set_value(d, "kCallSessionStart", qpc_null_create());
    qpc_dictionary_set_string(d, "kPhoneNumber", info.number.c_str());
    qpc_dictionary_set_string(d, "kCallName", "");
    qpc_dictionary_set_string(d, "kSource", source.c_str());
    qpc_dictionary_set_int64(d, "kMobileCountryCode", info.mobileCountryCode);
    qpc_dictionary_set_string(d, "kISOCountryCode", info.isoCountryCode.c_str());
    return d;
}

void CallNotificationsHandler::sendAlternateCallUpdate(const qpc_connection_t& client, int32_t event,
                                                       const AlternateCallInfo& info, const std::string& source,
                                                       const CallUuid& uuid, uint32_t duration) {
    auto n = qpc_dictionary_create();
    auto a = qpc_dictionary_create();
    if (event == 115 || event == 117)
        qpc_dictionary_set_value(a, kProcessing, buildAlternateCallDictionary(info, source, uuid, duration));
    else
        callLog().logf(fku::level::kInfo, "%s does not need any extra info. Sending.", getClientEventName(event));
    logSending(event, n, &a);
    if (client) {
        if (callLog().enabled(fku::level::kDebug))
            callLog().logf(fku::level::kDebug, "Sending notification %s to specific client connection %s",
                           getClientEventName(event), qpc_copy_description(client).c_str());
        getClientEventSink()->sendToClient(client, event, n, a);
    } else {
        callLog().logf(fku::level::kDebug, "Sending notification %s to all registered", getClientEventName(event));
        getClientEventSink()->sendWithPublicCopy(event, n, a, makePublicCopy(a));
    }
}

const char* callTypeName(uint32_t callType) {
    // Types past int's range are none of the named ones.
    return callType > 0x7fffffffu ? "kFNKCallTypeNormal" : getCallTypeName(static_cast<int>(callType));
}

const char* callServiceProviderName(uint32_t provider) {
    switch (provider) {
    case 1: return "kFNKCallServiceProviderVisoral";
    case 2: return "kFNKCallServiceProviderQuillonCalling";
    default: return "";
    }
}

void CallNotificationsHandler::sendCallServiceDialRequest(
    const std::string& address, const std::string& source, uint32_t callType, uint32_t provider,
    const std::function<void(int32_t, const qpc_object_t&)>& reply) {
    auto n = qpc_dictionary_create();
    qpc_dictionary_set_string(n, "kFNKCallDialServiceAddress", address.c_str());
    qpc_dictionary_set_string(n, "kFNKCallDialServiceSource", source.c_str());
    qpc_dictionary_set_string(n, "kFNKCallDialServiceCallType", callTypeName(callType));
    qpc_dictionary_set_string(n, "kFNKCallDialServiceProvider", callServiceProviderName(provider));
    logSending(kFNKEventCallServiceRequestDial, n, nullptr);
    if (reply) reply(kFNKEventCallServiceRequestDial, n);
}

void CallNotificationsHandler::sendCallFrequencyLevelUpdate(bool isInput, const CallInfo& info,
                                                            const std::vector<uint8_t>& levels) {
    if (!info.isValid()) {
        callLog().log(fku::level::kDebug, "sendCallFrequencyLevelUpdate() - Invalid callInfo: {}", info.dump());
        return;
    }
    int32_t event = isInput ? kFNKEventCallInputFrequencyLevel : kFNKEventCallOutputFrequencyLevel;
    auto n = qpc_dictionary_create();
    auto a = qpc_dictionary_create();
    qpc_dictionary_set_data(n, "kFNKCallAudioFrequencyLevel", levels.data(), levels.size());
    qpc_dictionary_set_value(a, kProcessing, buildCallEventDictionary(info));
    logSending(event, n, &a);
    getClientEventSink()->send(event, n, a);
}

void CallNotificationsHandler::sendEventNotification(int32_t event) { sendCallNotification(event, CallInfo(), 0); }

void CallNotificationsHandler::sendCallControlError(const CallInfo& info, int32_t error) {
    auto n = qpc_dictionary_create();
    auto a = qpc_dictionary_create();
    if (info.isValid()) {
        qpc_dictionary_set_value(a, kProcessing, buildCallEventDictionary(info));
    } else {
        int64_t code = error == kCallRejected ? 3 : error == kInvalidNumberFormat ? 2 : 1;
        qpc_dictionary_set_int64(n, "kFNKCallControlErrorCode", code);
    }
    logSending(kFNKEventCallControlError, n, &a);
    getClientEventSink()->send(kFNKEventCallControlError, n, a);
}

void CallNotificationsHandler::sendEmergencyCallStatusUpdate(bool status) {
    auto n = qpc_dictionary_create();
    qpc_dictionary_set_bool(n, "kFNKEmergencyCallStatus", status);
    sendFixed(kFNKEventEmergencyCallStatusChanged, n);
}

void CallNotificationsHandler::sendEmergencyCallContext(int32_t type, std::optional<bool> status,
                                                        std::optional<bool> callbackMode) {
    buildEmergencyCallStatusQpc({type, status, callbackMode},
                                [](int32_t event, const qpc_object_t& n) { sendFixed(event, n); });
}

void CallNotificationsHandler::sendVoicePrivacyStatusUpdate(bool status) {
    auto n = qpc_dictionary_create();
    qpc_dictionary_set_bool(n, "kFNKVoicePrivacyStatus", status);
    sendFixed(kFNKEventVoicePrivacyStatusChanged, n);
}

void CallNotificationsHandler::sendCallManagementStateUpdate(
    const std::vector<std::pair<std::string, CallManagementValue>>& state) {
    auto n = qpc_dictionary_create();
    for (const auto& [key, value] : state) {
        if (auto b = std::get_if<bool>(&value)) qpc_dictionary_set_bool(n, key.c_str(), *b);
        else if (auto i = std::get_if<int32_t>(&value)) qpc_dictionary_set_int64(n, key.c_str(), *i);
        else qpc_dictionary_set_string(n, key.c_str(), std::get<std::string>(value).c_str());
    }
    sendFixed(kFNKEventCallManagementStateChanged, n);
}

void CallNotificationsHandler::sendUssdSessionEnd() { getClientEventSink()->send(kFNKEventUSSDSessionEnd, nullptr, nullptr); }

void CallNotificationsHandler::sendUssdSessionBegin() {
    // A special-number session still open for the user's reply ends before the new one begins.
    if (uint32_t flags = getSpecialNumberSessionFlags()) {
        clearSpecialNumberSessionFlags(flags);
        sendUssdSessionEnd();
    }
    getClientEventSink()->send(kFNKEventUSSDSessionBegin, nullptr, nullptr);
}

void CallNotificationsHandler::sendUssdSessionError(int32_t error) {
    auto n = qpc_dictionary_create();
    qpc_dictionary_set_int64(n, "kFNKUSSDSessionErrorCode", error);
    qpc_dictionary_set_string(n, "kFNKUSSDSessionErrorString", getQRMErrorName(error).c_str());
    getClientEventSink()->send(kFNKEventUSSDSessionError, n, nullptr);
}

void CallNotificationsHandler::sendUssdSessionString(bool isOutgoing, bool responseRequested, const std::string& text) {
    auto n = qpc_dictionary_create();
    qpc_dictionary_set_bool(n, "kFNKUSSDSessionStringIsOutgoing", isOutgoing);
    qpc_dictionary_set_bool(n, "kFNKUSSDSessionResponseRequested", responseRequested);
    qpc_dictionary_set_string(n, "kFNKUSSDSessionString", text.c_str());
    getClientEventSink()->send(kFNKEventUSSDSessionString, n, nullptr);
}

void CallNotificationsHandler::sendCallHandoverEnded(bool success) {
    auto n = qpc_dictionary_create();
    qpc_dictionary_set_bool(n, "kFNKCallHandoverSuccess", success);
    sendFixed(kFNKEventCallHandoverEnded, n);
}

void CallNotificationsHandler::sendPullCallIsPossibleUpdate(bool possible) {
    auto n = qpc_dictionary_create();
    qpc_dictionary_set_bool(n, "kFNKPullCallIsPossible", possible);
    sendFixed(kFNKEventPullCallIsPossible, n);
}

void CallNotificationsHandler::sendCallAudioToneRelay(const CallInfo& info, const std::string& standard) {
    if (!info.isValid()) {
        callLog().write(fku::level::kError, "Cannot send kFNKEventCallAudioToneRelay! Call is invalid.");
        return;
    }
    int64_t code = strcasecmp(standard.c_str(), "CEPT") == 0 ? 1 : strcasecmp(standard.c_str(), "HK") == 0 ? 2 : 0;
    auto n = qpc_dictionary_create();
    auto a = qpc_dictionary_create();
    qpc_dictionary_set_int64(n, "kFNKCallAudioToneStandard", code);
    qpc_dictionary_set_value(a, kProcessing, buildCallEventDictionary(info));
    logSending(kFNKEventCallAudioToneRelay, n, &a);
    getClientEventSink()->send(kFNKEventCallAudioToneRelay, n, a);
}

void CallNotificationsHandler::sendSetupAudioInterruptionsUpdate(bool value, const CallInfo& info) {
    auto n = qpc_dictionary_create();
    auto a = qpc_dictionary_create();
    qpc_dictionary_set_bool(n, "kFNKCallShouldSetupAudioInterruptions", value);
    qpc_dictionary_set_value(a, kProcessing, buildCallEventDictionary(info));
    logSending(kFNKEventSetupAudioInterruptionsChanged, n, &a);
    getClientEventSink()->send(kFNKEventSetupAudioInterruptionsChanged, n, a);
}

namespace mtx::metrics {
std::shared_ptr<MTXSubmitMetrics> MTXSubmitMetrics::instance() {
    static std::mutex m;
    static std::shared_ptr<MTXSubmitMetrics> slot;
    std::lock_guard lock(m);
    if (!slot)
        slot = std::shared_ptr<MTXSubmitMetrics>(
            new MTXSubmitMetrics(kestros::dispatch::Queue::createSerial("com.quillon.Telvane.MTXSubmitMetrics")));
    return slot;
}
void MTXSubmitMetrics::submit(kestros::dispatch::Block block) { queue_->async(std::move(block)); }
}  // namespace mtx::metrics
