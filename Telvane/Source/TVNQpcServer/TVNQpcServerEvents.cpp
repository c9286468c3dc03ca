#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>

#include "Telvane/Source/TVNQpcServer/QpcLogMask.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServerEntitlementChecker.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServerEntitlementsTracker.h"

using namespace kestros::qpc;
namespace level = fku::level;

namespace {

// Indexed by event + 3; "?" marks the reserved numbers.
constexpr const char* kEventNames[kFNKEventLast - kFNKEventFirst + 1] = {
    "kFNKEventDaemonReady",  // -3
    "kFNKEventConnectionInvalidated",  // -2
    "kFNKEventAll",  // -1
    "kFNKEventNone",  // 0
    "kFNKEventCallStatus",  // 1
    "kFNKEventCallStatusBecameAlerting",  // 2
    "kFNKEventCallSubType",  // 3
    "kFNKEventCallIdentification",  // 4
    "kFNKEventCallForwarded",  // 5
    "kFNKEventCallControlError",  // 6
    "kFNKEventCallCauseCode",  // 7
    "kFNKEventCallAudioToneRelay",  // 8
    "kFNKEventCallMediaStatusActive",  // 9
    "kFNKEventCallMediaStatusInactive",  // 10
    "kFNKEventUSSDSessionBegin",  // 11
    "kFNKEventUSSDSessionString",  // 12
    "kFNKEventUSSDSessionEnd",  // 13
    "kFNKEventUSSDSessionError",  // 14
    "kFNKEventUSSDSessionTerminated",  // 15
    "kFNKEventIndicatorSignalStrength",  // 16
    "kFNKEventIndicatorBatteryCapacity",  // 17
    "kFNKEventIndicatorTemperatureChanged",  // 18
    "kFNKEventIndicatorVoiceMail",  // 19
    "kFNKEventIndicatorUnconditionalCallForwarding",  // 20
    "kFNKEventIndicatorTimeUpdate",  // 21
    "kFNKEventIndicatorDstUpdate",  // 22
    "kFNKEventSMSMessageReceived",  // 23
    "kFNKEventSMSMessageSent",  // 24
    "kFNKEventSMSMessageSendError",  // 25
    "kFNKEventSMSMessageClass0Received",  // 26
    "kFNKEventSMSMessageCellBroadcastReceived",  // 27
    "kFNKEventSMSMessageTestMessageReceived",  // 28
    "kFNKEventMessageReceived",  // 29
    "kFNKEventMessageReceiveDeferred",  // 30
    "kFNKEventMessageSent",  // 31
    "kFNKEventMessageSendError",  // 32
    "kFNKEventMessageSendProgress",  // 33
    "kFNKEventMMSConfigurationChanged",  // 34
    "kFNKEventPhoneBookSelected",  // 35
    "kFNKEventPhoneBookFetch",  // 36
    "kFNKEventPhoneBookWrite",  // 37
    "kFNKEventPhoneBookError",  // 38
    "kFNKEventPowerRadioModuleOffError",  // 39
    "kFNKEventPowerRadioModuleNotReadyError",  // 40
    "kFNKEventPowerRadioModuleReset",  // 41
    "kFNKEventRegistrationCellChanged",  // 42
    "kFNKEventRegistrationNewServingNetwork",  // 43
    "kFNKEventRegistrationOperatorName",  // 44
    "kFNKEventRegistrationServiceProviderName",  // 45
    "kFNKEventRegistrationStatus",  // 46
    "kFNKEventRegistrationDisplayStatus",  // 47
    "kFNKEventRegistrationCauseCode",  // 48
    "kFNKEventRegistrationNetworkListAvailable",  // 49
    "kFNKEventRegistrationNetworkListFailed",  // 50
    "kFNKEventRegistrationNetworkSelected",  // 51
    "kFNKEventRegistrationNetworkSelectFailed",  // 52
    "kFNKEventRegistrationNetworkReselect",  // 53
    "kFNKEventRegistrationDataStatus",  // 54
    "kFNKEventRegistrationDataActivateFailed",  // 55
    "kFNKEventRegistrationStateDurationReport",  // 56
    "kFNKEventSettingRequestSuccess",  // 57
    "kFNKEventSettingRequestError",  // 58
    "kFNKEventSettingSaveSuccess",  // 59
    "kFNKEventSettingSaveError",  // 60
    "kFNKEventSIMSupportStatus",  // 61
    "kFNKEventSIMSupportTrayStatus",  // 62
    "kFNKEventSIMSupportPINEntryError",  // 63
    "kFNKEventSIMSupportPUKEntryError",  // 64
    "?",  // 65
    "kFNKEventSIMSupportNetworkPersonalizationError",  // 66
    "kFNKEventSIMSupportNetworkPersonalizationUnlocked",  // 67
    "kFNKEventCellMonitorUpdate",  // 68
    "kFNKEventRadioHardwareError",  // 69
    "kFNKEventNewSim",  // 70
    "kFNKEventSimInserted",  // 71
    "kFNKEventSIMAuthenticationInfo",  // 72
    "kFNKEventSIMAuthenticateFailed",  // 73
    "kFNKEventSIMToolkitCallControl",  // 74
    "kFNKEventSIMToolkitSSControl",  // 75
    "kFNKEventSIMToolkitUSSDControl",  // 76
    "kFNKEventSIMToolkitDisplayText",  // 77
    "kFNKEventSIMToolkitGetInput",  // 78
    "kFNKEventSIMToolkitPlayTone",  // 79
    "kFNKEventSIMToolkitDisplayList",  // 80
    "kFNKEventSIMToolkitSentSMSMessage",  // 81
    "kFNKEventSIMToolkitSentSS",  // 82
    "kFNKEventSIMToolkitSentUSSD",  // 83
    "kFNKEventSIMToolkitSetUpCall",  // 84
    "kFNKEventSIMToolkitQueryLanguage",  // 85
    "kFNKEventSIMToolkitWantUserAvailable",  // 86
    "kFNKEventSIMToolkitIdleText",  // 87
    "kFNKEventSIMToolkitSentDTMF",  // 88
    "kFNKEventSIMToolkitLanguage",  // 89
    "kFNKEventVoiceMuteStatusChange",  // 90
    "kFNKEventTTYStatusChange",  // 91
    "kFNKEventCallCapabilitiesChanged",  // 92
    "kFNKEventPhoneNumberChanged",  // 93
    "kFNKEventSMSDatabaseSignificantChange",  // 94
    "kFNKEventCallDropToneComplete",  // 95
    "kFNKEventSIMToolkitSessionComplete",  // 96
    "kFNKEventSMSDatabaseFull",  // 97
    "kFNKEventCallDeflected",  // 98
    "kFNKEventCallBarred",  // 99
    "kFNKEventCallIdentificationSuppressionRejected",  // 100
    "kFNKEventCallForwardingActive",  // 101
    "kFNKEventEmergencyCallStatusChanged",  // 102
    "kFNKEventEmergencyCallContext",  // 103
    "kFNKEventCustomerServiceProfileUpdate",  // 104
    "kFNKEventIndicatorDataPlanNotification",  // 105
    "kFNKEventIndicatorPhoneNumberRegistrationNotification",  // 106
    "kFNKEventCellularDataPlanDataActivateFailed",  // 107
    "kFNKEventCellularDataPlanHideIndicatorStatusChanged",  // 108
    "kFNKEventIndicatorRadioTransmit",  // 109
    "kFNKEventIndicatorRadioTransmitSpeed",  // 110
    "kFNKEventNewCarrier",  // 111
    "kFNKEventNewOperator",  // 112
    "kFNKEventCellTracked",  // 113
    "kFNKEventPhoneNumberRequestResult",  // 114
    "kFNKEventAlternateCallStatus",  // 115
    "kFNKEventCallServiceRequestDial",  // 116
    "kFNKEventCallServiceRequestAnswer",  // 117
    "kFNKEventCallServiceRequestDisconnect",  // 118
    "kFNKEventVoicePrivacyStatusChanged",  // 119
    "kFNKEventOtaspActivationStatusAvailable",  // 120
    "kFNKEventEmergencyCallBackModeStatus",  // 121
    "kFNKEventCallManagementStateChanged",  // 122
    "kFNKEventDTMFDigitsChanged",  // 123
    "?",  // 124
    "kFNKEventServiceProvisioningStarted",  // 125
    "kFNKEventServiceProvisioningSuccessful",  // 126
    "kFNKEventServiceProvisioningFailed",  // 127
    "kFNKEventSPCUnlockSuccessful",  // 128
    "kFNKEventPowerRadioModuleEnterLowPower",  // 129
    "kFNKEventPowerRadioModuleEnteredLowPower",  // 130
    "kFNKEventPowerRadioModuleExitLowPower",  // 131
    "kFNKEventIndicatorBeginStateDump",  // 132
    "kFNKEventIndicatorEndStateDump",  // 133
    "kFNKEventRegistrationNetworkScanInProgress",  // 134
    "kFNKEventQualityOfServiceStatusChange",  // 135
    "kFNKEventCarrierEntitlementsQueryComplete",  // 136
    "kFNKEventCarrierEntitlementsAuthTokenAvailable",  // 137
    "kFNKEventWirelessTechnologyChange",  // 138
    "kFNKEventPowerRadioModuleReady",  // 139
    "kFNKEventPhoneNumberRegistrationState",  // 140
    "kFNKEventPhoneNumberAvailable",  // 141
    "kFNKEventAudioVocoderRateAvailable",  // 142
    "kFNKEventAudioSampleRateSwitchComplete",  // 143
    "kFNKEventTimeUpdate",  // 144
    "kFNKEventTimezoneUpdate",  // 145
    "kFNKEventTimeAvailability",  // 146
    "kFNKEventVoicemailDatabaseReset",  // 147
    "kFNKEventIndicatorRadioLTECountersChanged",  // 148
    "kFNKEventUIMAuthenticationInfo",  // 149
    "kFNKEventCarrierAccountInfoAvailable",  // 150
    "kFNKEventCellularDataInfo",  // 151
    "kFNKEventDataUsageUpdatedInfo",  // 152
    "kFNKEventVoiceLinkQualityUpdate",  // 153
    "kFNKEventTestCommandStatus",  // 154
    "kFNKEventLTEWithCDRXStateChanged",  // 155
    "kFNKEventCLTMRFReportIndication",  // 156
    "kFNKEventDataServiceAvailability",  // 157
    "kFNKEventCallEndedInDoNotDisturb",  // 158
    "kFNKEventBasebandDiagnostics",  // 159
    "kFNKEventCellularTransmitState",  // 160
    "kFNKEventCallHandoverStarted",  // 161
    "kFNKEventCallHandoverEnded",  // 162
    "kFNKEventCallHandoverLikely",  // 163
    "kFNKEventCallInputFrequencyLevel",  // 164
    "kFNKEventCallOutputFrequencyLevel",  // 165
    "kFNKEventPullCallIsPossible",  // 166
    "kFNKEventEnhancedLinkQualityUpdate",  // 167
    "kFNKEventVVMAssertionActive",  // 168
    "kFNKEventPersistentDeviceConfigurationComplete",  // 169
    "kFNKEventSMSReadyState",  // 170
    "kFNKEventSetupAudioInterruptionsChanged",  // 171
    "kFNKEventRestrictedForegroundResume",  // 172
    "kFNKEventReliableNetworkFallbackToCellularChanged",  // 173
    "kFNKEventVoiceCarrierBundleChanged",  // 174
    "kFNKEventPublicCallStatus",  // 175
    "kFNKEventPublicCallSubType",  // 176
    "kFNKEventPublicCallIdentification",  // 177
    "kFNKEventPublicCallControlError",  // 178
    "kFNKEventPublicCallCauseCode",  // 179
    "kFNKEventPublicAlternateCallStatus",  // 180
    "kFNKEventIMSConnectionChanged",  // 181
};

bool isQuietClientEvent(int32_t event) { return isCallFrequencyLevelEvent(event); }

bool isNull(const qpc_object_t& o) { return qpc_get_type(o) == QPC_TYPE_NULL; }

qpc_object_t makeEventDictionary(int32_t event, const qpc_object_t& dict, const qpc_object_t& additional) {
    qpc_object_t message = qpc_dictionary_create();
    qpc_dictionary_set_bool(message, "kEvent", true);
    qpc_dictionary_set_int64(message, "kNotificationEvent", event);
    if (!isNull(dict)) qpc_dictionary_set_value(message, "kNotificationDict", dict);
    if (!isNull(additional)) qpc_dictionary_set_value(message, "kNotificationAdditional", additional);
    return message;
}

// Raw buffers travel whole; texts only up to their terminator and never past the buffer.
void setStringOrData(const qpc_object_t& message, const char* stringKey, const char* dataKey, const char* buffer,
                     size_t bufferSize, bool isData) {
    if (!buffer) return;
    if (isData) {
        qpc_dictionary_set_data(message, dataKey, buffer, bufferSize);
        return;
    }
    const size_t length = strnlen(buffer, bufferSize);
    if (length == 0) return;
    const std::string text(buffer, length);
    qpc_dictionary_set_string(message, stringKey, text.c_str());
}

// Event numbers arrive as 64-bit integers; anything outside 32 bits must not alias a real event.
int32_t toEventNumber(int64_t value) {
    if (value < INT32_MIN) return INT32_MIN;
    if (value > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(value);
}

std::string pointerText(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

}  // namespace

const char* getClientEventName(int32_t event) {
    if (event < kFNKEventFirst || event > kFNKEventLast) return "?";
    return kEventNames[event - kFNKEventFirst];
}

bool isCallFrequencyLevelEvent(int32_t event) {
    return event == kFNKEventCallInputFrequencyLevel || event == kFNKEventCallOutputFrequencyLevel;
}

// ---- delivery -----------------------------------------------------------------------------------

bool TVNQpcServer::clientWantsEvent(int32_t event, const ClientInfo& client) {
    const auto& events = client.events;
    const bool registered = std::binary_search(events.begin(), events.end(), event);
    if (event >= kFNKEventPublicCallStatus && event <= kFNKEventPublicAlternateCallStatus) {
        const AppState state = client.proc ? client.proc->appState : kUnknown;
        return registered && state != kInBackgroundRestricted;
    }
    switch (event) {
    case kFNKEventIndicatorTemperatureChanged:
    case kFNKEventIndicatorRadioLTECountersChanged:
    case kFNKEventCellularDataInfo:
    case kFNKEventDataUsageUpdatedInfo: return registered;
    default: return registered || std::binary_search(events.begin(), events.end(), int32_t(kFNKEventAll));
    }
}

void TVNQpcServer::sendEventToMatchingClients_sync(int32_t event, const qpc_object_t& dict, bool logAlways,
                                                   const std::function<bool(const ClientInfo&)>& filter) {
    assertOnQueue();
    size_t count = 0;
    for (const auto& [connection, client] : clients_) {
        if (filter && !filter(client)) continue;
        if (!clientWantsEvent(event, client)) continue;
        qpc_connection_send_message(connection, dict);
        ++count;
    }
    if (count == 0 && !logAlways) return;
    if (isQuietClientEvent(event)) return;
    if (eventLogger_.enabled(level::kInfo)) {
        eventLogger_.write(level::kInfo, "  --------------> " + std::string(getClientEventName(event)) + "(" +
                                             std::to_string(event) + ") sent to " + std::to_string(count) + " (of " +
                                             std::to_string(clients_.size()) + ") clients." +
                                             (verboseLogging_ ? " Full Event: " + describeForLog(dict) : ""));
    }
}

void TVNQpcServer::sendEventToClients_sync(int32_t event, const qpc_object_t& dict, bool logAlways) {
    sendEventToMatchingClients_sync(event, dict, logAlways, nullptr);
}

void TVNQpcServer::sendEventToProcess_sync(const std::shared_ptr<ProcInfo>& proc, int32_t event,
                                           const qpc_object_t& dict) {
    assertOnQueue();
    if (!proc) return;
    qpc_dictionary_set_int64(dict, "kEvent", event);
    sendEventToMatchingClients_sync(event, dict, false,
                                    [proc](const ClientInfo& client) { return client.proc == proc; });
}

void TVNQpcServer::fanOutEvent(int32_t event, const qpc_object_t& dict) {
    qpc_dictionary_set_int64(dict, "kEvent", event);
    sendEventToClients_sync(event, dict, true);
}

void TVNQpcServer::sendAlternate_sync(int32_t event, const qpc_object_t& dict) {
    const int32_t alternate = publicCallEvent(event);
    if (alternate == 0) return;
    // The public copy keeps the event's own number: clients see one event in two shapes.
    qpc_dictionary_set_int64(dict, "kEvent", event);
    size_t count = 0;
    for (const auto& [connection, client] : clients_) {
        if (!clientWantsEvent(alternate, client)) continue;
        qpc_connection_send_message(connection, dict);
        ++count;
    }
    if (count == 0 || isQuietClientEvent(event)) return;
    if (eventLogger_.enabled(level::kInfo)) {
        eventLogger_.write(level::kInfo, "  --------------> " + std::string(getClientEventName(alternate)) + "(" +
                                             std::to_string(alternate) + ") sent to " + std::to_string(count) +
                                             " (of " + std::to_string(clients_.size()) + ") clients." +
                                             (verboseLogging_ ? " Full Event: " + describeForLog(dict) : ""));
    }
}

// ---- send operations ----------------------------------------------------------------------------

void TVNQpcServer::sendNotification(int32_t event, const qpc_object_t& dict, const qpc_object_t& additional) {
    auto server = instance();
    if (!server) return;
    qpc_object_t message = makeEventDictionary(event, dict, additional);
    server->execute_async([server, event, message] { server->fanOutEvent(event, message); });
}

void TVNQpcServer::sendNotificationWithStrings(int32_t event, uint32_t argCount, const int64_t* args,
                                               const uint8_t uuid[16], const char* str1, const char* str2,
                                               const char* lstr, bool str1IsData, bool str2IsData,
                                               bool lstrIsData) {
    auto server = instance();
    if (!server) return;
    qpc_object_t message = qpc_dictionary_create();
    qpc_dictionary_set_bool(message, "kNotificationFlag", true);
    static const uint8_t kNoUuid[16] = {};
    qpc_dictionary_set_data(message, "kUuid", uuid ? uuid : kNoUuid, 16);
    if (argCount > 0 && args) {
        qpc_object_t list = qpc_array_create();
        for (uint32_t i = 0; i < argCount; ++i) qpc_array_append_value(list, qpc_int64_create(args[i]));
        qpc_dictionary_set_value(message, "kArgs", list);
    }
    setStringOrData(message, "kStr1", "kStr1Data", str1, 256, str1IsData);
    setStringOrData(message, "kStr2", "kStr2Data", str2, 256, str2IsData);
    setStringOrData(message, "kLStr", "kLStrData", lstr, 1024, lstrIsData);
    server->execute_async([server, event, message] { server->fanOutEvent(event, message); });
}

void TVNQpcServer::sendNotificationWithAlternate(int32_t event, const qpc_object_t& dict,
                                                 const qpc_object_t& additional,
                                                 const qpc_object_t& publicAdditional) {
    auto server = instance();
    if (!server) return;
    qpc_object_t full = makeEventDictionary(event, dict, additional);
    qpc_object_t publicCopy = makeEventDictionary(event, dict, publicAdditional);
    server->execute_async([server, event, full, publicCopy] {
        server->fanOutEvent(event, full);
        server->sendAlternate_sync(event, publicCopy);
    });
}

void TVNQpcServer::sendNotificationToClient(const qpc_connection_t& connection, int32_t event,
                                            const qpc_object_t& dict, const qpc_object_t& additional) {
    auto server = instance();
    if (!server) return;
    qpc_object_t message = makeEventDictionary(event, dict, additional);
    server->execute_async([server, connection, event, message] {
        if (!server->clients_.count(connection)) return;
        qpc_dictionary_set_int64(message, "kEvent", event);
        qpc_connection_send_message(connection, message);
        if (!isQuietClientEvent(event) && server->eventLogger_.enabled(level::kInfo)) {
            server->eventLogger_.write(level::kInfo, "  --------------> " + std::string(getClientEventName(event)) +
                                                         "(" + std::to_string(event) + ") sent to " +
                                                         pointerText(connection.get()));
        }
    });
}

// ---- registration -------------------------------------------------------------------------------

void TVNQpcServer::registerClientForEvent(const qpc_connection_t& connection, int32_t event) {
    auto it = clients_.find(connection);
    if (it == clients_.end() || !it->second.proc) return;
    ClientInfo& client = it->second;
    const ProcInfo& proc = *client.proc;
    const TVNQpcServerEntitlementChecker* checker = proc.entitlements.get();
    int32_t stored = event;
    if (!checker || !checker->canReceiveEvent(event)) {
        const int32_t alternate = publicCallEvent(event);
        if (alternate != 0 && checker && checker->canReceiveEvent(alternate)) {
            stored = alternate;
        } else {
            getLogger().logf(level::kWarning,
                             "Client %d (%s) not permitted to register for event %s(%d); ignored registration",
                             proc.pid, client.name.c_str(), getClientEventName(event), event);
            if (tracker_) tracker_->reportFailedNotification(event, proc.pid, proc.procName);
            return;
        }
    }
    // Kept once: a client that registers again must not get the event twice, nor keep one
    // copy after unregistering.
    auto pos = std::lower_bound(client.events.begin(), client.events.end(), stored);
    if (pos == client.events.end() || *pos != stored) client.events.insert(pos, stored);
    if (stored == event) {
        getLogger().logf(level::kInfo, "  ==== client %d (%s) registered for event %s(%d) (now total %zd)", proc.pid,
                         client.name.c_str(), getClientEventName(event), event, client.events.size());
    } else {
        getLogger().logf(level::kInfo,
                         "  ==== client %d (%s) registered for event %s(%d) as alternate to %s(%d) (now total %zd)",
                         proc.pid, client.name.c_str(), getClientEventName(stored), stored, getClientEventName(event),
                         event, client.events.size());
    }
}

void TVNQpcServer::unregisterClientForEvent(const qpc_connection_t& connection, int32_t event) {
    auto it = clients_.find(connection);
    if (it == clients_.end()) return;
    ClientInfo& client = it->second;
    if (!std::binary_search(client.events.begin(), client.events.end(), event)) return;
    std::erase(client.events, event);
    getLogger().logf(level::kInfo, "  ==== client %d (%s) UNREGISTERED for event %s(%d) (now total %zd)",
                     client.proc ? client.proc->pid : 0, client.name.c_str(), getClientEventName(event), event,
                     client.events.size());
}

void TVNQpcServer::registerNotificationRequestHandlers(TVNQpcServer& server) {
    std::weak_ptr<TVNQpcServer> weak = server.getWeakSelf();
    registerHandler(0, server, "kRegisterNotification", Handler([weak](const qpc_object_t& request) {
                        auto self = weak.lock();
                        if (!self) return;
                        const int32_t event = toEventNumber(qpc_dictionary_get_int64(request, "kEvent"));
                        qpc_connection_t connection = qpc_dictionary_get_remote_connection(request);
                        self->execute_async([self, connection, event] { self->registerClientForEvent(connection, event); });
                    }),
                    kQpcEntitlementNone);
    registerHandler(0, server, "kUnregisterNotification", Handler([weak](const qpc_object_t& request) {
                        auto self = weak.lock();
                        if (!self) return;
                        const int32_t event = toEventNumber(qpc_dictionary_get_int64(request, "kEvent"));
                        qpc_connection_t connection = qpc_dictionary_get_remote_connection(request);
                        self->execute_async(
                            [self, connection, event] { self->unregisterClientForEvent(connection, event); });
                    }),
                    kQpcEntitlementNone);
    registerHandler(0, server, "kPing", ReplyHandler([](const qpc_object_t&, qpc_object_t&) {}), kQpcEntitlementNone);
}
