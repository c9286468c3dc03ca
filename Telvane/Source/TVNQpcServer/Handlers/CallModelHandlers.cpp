#include "Telvane/Source/TVNQpcServer/Handlers/CallModelHandlers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "QRM/Modules/CallModule/AlternateCallList.h"
#include "QRM/Modules/CallModule/CallController.h"
#include "QRM/Modules/Common/BasebandSettingsModel.h"
#include "QRM/Modules/Common/SpecialNumbers.h"
#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Modules/Data/QpcAssertionServer.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "Telvane/Source/SystemObserver/SystemObserver.h"
#include "QRM/Modules/Common/SettingsModel.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMNotices.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleUpdates.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "Telvane/Source/TVNQpcServer/Handlers/CallsRadioAccess.h"
#include "Telvane/Source/TVNQpcServer/Handlers/CallsRequestArgs.h"
#include "Telvane/Source/TVNQpcServer/Handlers/SettingsModelHandlers.h"
#include "kestros/dispatch/Queue.h"

using namespace kestros::qpc;
using namespace calls_args;

namespace call_model_handlers {
namespace {

constexpr int32_t kFNKEventUSSDSessionEnd = 13;
constexpr size_t kPhoneNumberBufferSize = 256;
constexpr uint32_t kConnectedStates = 15;

// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger trace() { return makeStaticLogger(kQRMLogModuleClm); }
// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger altLog() { return makeStaticLogger(kQRMLogModuleAlt); }

// The call model, when the radio module offers it.
std::shared_ptr<CallController> callModel() {
    return hasRadioModels(kCallModel) ? getSharedCallController() : nullptr;
}
std::shared_ptr<AlternateCallList> altList() {
    return hasRadioModels(kAlternateCallListModel) ? AlternateCallList::instance() : nullptr;
}

qpc_connection_t connectionOf(const qpc_object_t& request) {
    return qpc_dictionary_get_remote_connection(request);
}

void postUssdSessionEndEvent() { TVNQpcServer::sendNotification(kFNKEventUSSDSessionEnd, nullptr, nullptr); }

// Who the call is with, only for clients that may see it.
void writeParty(const qpc_object_t& dict, bool spi, const std::string& number, const std::string& name,
                const std::string& isoCountryCode) {
    if (!spi) return;
    qpc_dictionary_set_string(dict, "kPhoneNumber", number.c_str());
    qpc_dictionary_set_string(dict, "kCallName", name.c_str());
    qpc_dictionary_set_string(dict, "kISOCountryCode", isoCountryCode.c_str());
}

// The reply for a call placed on the client's behalf; a call pulled from another device also
// names its mobile country code.
void writePlacedCall(const qpc_object_t& reply, const CurrentCallInfo& info, bool withMobileCountryCode = false) {
    qpc_dictionary_set_int64(reply, "kCallFlags", static_cast<int64_t>(info.callFlags()));
    qpc_dictionary_set_string(reply, "kISOCountryCode", info.isoCountryCode.c_str());
    if (withMobileCountryCode) qpc_dictionary_set_int64(reply, "kMobileCountryCode", info.mobileCountryCode);
    setUuid(reply, *info.uuid);
    qpc_dictionary_set_int64(reply, "kCallStartTime", nowSeconds());
    qpc_dictionary_set_bool(reply, "kValid", true);
}

void writeCallModelRecord(const qpc_object_t& dict, const CurrentCallInfo& info, bool spi) {
    writeParty(dict, spi, info.number, info.name, info.isoCountryCode);
    setUuid(dict, *info.uuid);
    qpc_dictionary_set_int64(dict, "kCallStartTime", info.startTime());
    qpc_dictionary_set_int64(dict, "kCallDuration", info.duration());
    qpc_dictionary_set_int64(dict, "kCallFlags", static_cast<int64_t>(info.callFlags()));
    qpc_dictionary_set_int64(dict, "kExternalId", info.externalId);
    qpc_dictionary_set_int64(dict, "kCallSessionStart", info.sessionStartTime());
    qpc_dictionary_set_bool(dict, "kAudioToneRelayFlag", info.audioToneRelay);
    qpc_dictionary_set_bool(dict, "kMobileOriginatedCallEndFlag", info.mobileOriginatedCallEnd);
}

// All-call form: times as doubles, no session start.
void writeAlternateRecord(const qpc_object_t& dict, const AlternateCallInfo& info, bool spi) {
    writeParty(dict, spi, info.number, info.name, info.isoCountryCode);
    setUuid(dict, info.uuid);
    qpc_dictionary_set_double(dict, "kCallStartTime", info.start);
    qpc_dictionary_set_double(dict, "kCallDuration", std::ceil(info.end - info.start));
    qpc_dictionary_set_int64(dict, "kCallFlags", static_cast<int64_t>(info.flags));
    qpc_dictionary_set_int64(dict, "kExternalId", info.externalId);
    qpc_dictionary_set_value(dict, "kCallSessionStart", qpc_null_create());
}

// Next-call form: integer times, empty ISO code, session start 0.
void writeNextAlternateRecord(const qpc_object_t& dict, const AlternateCallInfo& info, bool spi) {
    writeParty(dict, spi, info.number, info.name, std::string());
    setUuid(dict, info.uuid);
    qpc_dictionary_set_int64(dict, "kCallStartTime", static_cast<int64_t>(info.start));
    qpc_dictionary_set_int64(dict, "kCallDuration", static_cast<int64_t>(std::ceil(info.end - info.start)));
    qpc_dictionary_set_int64(dict, "kCallFlags", static_cast<int64_t>(info.flags));
    qpc_dictionary_set_int64(dict, "kExternalId", info.externalId);
    qpc_dictionary_set_int64(dict, "kCallSessionStart", 0);
}

const char* callSubTypeName(int32_t subType) {
    switch (subType) {
    case 2: return "kFNKCallSubTypeWifi";
    case 4: return "kFNKCallSubTypeLTE";
    default: return "kFNKCallSubTypeTelephony";
    }
}

std::optional<kestros::plist::Value> carrierValue(const char* domain, const char* key) {
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    return settings->copyValue(domain, key, std::nullopt, false);
}

std::optional<std::string> stringOf(const std::optional<kestros::plist::Value>& value) {
    if (value && value->isString() && !value->stringValue().empty()) return value->stringValue();
    return std::nullopt;
}

// A dialled number is the user's contact: the log shows its length only.
std::string numberForLog(std::string_view number) {
    return number.empty() ? "(empty)" : "<" + std::to_string(number.size()) + " characters>";
}

// The SIM's number when the bundle asks for it, the roaming pilot while roaming, the bundle's
// pilot (which the user's own number may replace abroad), else the radio's stored number.
std::string voicemailPilotNumber() {
    auto log = trace();
    std::optional<std::string> pilot = copySimVoicemailPilotNumber();
    if (!pilot && RoamingHandler::instance()->isRoaming(0)) {
        auto value = carrierValue(kCarrierBundleDomain, "RoamingVoicemailPilotNumber");
        log.logf(fku::level::kInfo, "From RoamingVoicemailPilotNumber the pilot number is %p",
                 value ? static_cast<const void*>(&*value) : nullptr);
        pilot = stringOf(value);
    }
    if (!pilot) {
        auto value = carrierValue(kCarrierBundleDomain, "VoicemailPilotNumber");
        log.logf(fku::level::kInfo, "From VoicemailPilotNumber the pilot number is %p",
                 value ? static_cast<const void*>(&*value) : nullptr);
        pilot = stringOf(value);
        if (pilot) {
            if (auto override = copyVoicemailPilotOverride()) pilot = override;
        }
    }
    if (pilot && !pilot->empty()) {
        log.log(fku::level::kInfo, "Voicemail pilot number is {}", *pilot);
        return *pilot;
    }
    QRMRadioModule* module = getRadioModule();
    auto settings = module ? module->getSettingsModel() : nullptr;
    QRMPhoneNumber number;
    if (settings && settings->getVoicemailNumber(number)) {
        std::string digits = number.digitsWithInternationalPrefix();
        log.log(fku::level::kInfo, "Voicemail number found in settings: {}", digits);
        return digits;
    }
    log.log(fku::level::kInfo, "Voicemail number not found");
    return {};
}

void dialVoicemail(const qpc_object_t& reply, const std::string& source, int64_t mode) {
    auto log = trace();
    log.log(fku::level::kInfo, " ## FNKDialVoicemail");
    auto controller = callModel();
    if (!hasRadioModels(kVoicemailModel) || !controller) {
        log.log(fku::level::kInfo, "Telephony Not Ready. Cannot dial");
        return;
    }
    std::string number = voicemailPilotNumber();
    if (number.empty()) {
        log.log(fku::level::kInfo, "Cannot dial voicemail, did not find voicemail number.");
        return;
    }
    log.log(fku::level::kInfo, "Dialing Voicemail: dial({}, {})", number, source);
    auto info = controller->dialVoicemail(number, source, mode);
    if (!info.isValid()) return;
    setUuid(reply, *info.uuid);
    qpc_dictionary_set_int64(reply, "kCallFlags", static_cast<int64_t>(info.callFlags()));
    qpc_dictionary_set_int64(reply, "kCallStartTime", nowSeconds());
    qpc_dictionary_set_bool(reply, "kValid", true);
}

}  // namespace

void getProperty(const qpc_object_t& request, qpc_object_t& reply) {
    auto log = trace();
    auto controller = callModel();
    if (has(request, "kIsAnyCallActiveOrHeld")) {
        log.log(fku::level::kInfo, " ## FNKIsAnyCallActiveOrHeld");
        qpc_dictionary_set_bool(reply, "kIsAnyCallActiveOrHeld", controller && controller->isAnyCallActiveOrHeld());
    }
    if (has(request, "kUssdString")) {
        log.log(fku::level::kInfo, " ## FNKGetUssdString");
        std::string text;
        bool requested = false;
        if (hasRadioModels(kUssdDtmfAlternative) || hasRadioModels(kCallModel)) {
            if (getSpecialNumberSessionFlags() & kSpecialNumberFlagCaptureDescription) {
                text = "Please add a description for this capture:";
                requested = true;
            } else if (controller) {
                text = controller->getUssdString();
                requested = controller->isUssdResponseRequested();
            }
        }
        qpc_dictionary_set_string(reply, "kUssdString", text.c_str());
        qpc_dictionary_set_bool(reply, "kUssdResponseRequested", requested);
    }
    if (has(request, "kMultiPartyMaxCallCount")) {
        log.log(fku::level::kInfo, " ## FNKGetMultiPartyCallCountMaximum");
        int64_t count = 0;
        auto setting = carrierValue("com.quillon.operator", "MaxMultiPartyCalls");
        if (setting && setting->isNumber()) {
            count = static_cast<int32_t>(setting->asInt64());
        } else if (controller) {
            count = controller->getMultiPartyCallCountMaximum();
        }
        qpc_dictionary_set_int64(reply, "kMultiPartyMaxCallCount", count);
    }
    if (has(request, "kEmergencyCallStatus")) {
        qpc_dictionary_set_bool(reply, "kEmergencyCallStatus", controller && controller->isEmergencyCallActive());
    }
    if (has(request, "kCallVoicePrivacy")) {
        qpc_dictionary_set_bool(reply, "kCallVoicePrivacy", controller && controller->isVoicePrivacyActive());
    }
    if (has(request, "kCallManagementState")) {
        CallManagementState state;
        if (controller) controller->getCallManagementState(state);
        qpc_dictionary_set_bool(reply, "kFNKCallManagementIsSwappable", state.swappable);
        qpc_dictionary_set_bool(reply, "kFNKCallManagementIsMergeable", state.mergeable);
        qpc_dictionary_set_bool(reply, "kFNKCallManagementIsAmbiguousMultiParty", state.ambiguousMultiParty);
        qpc_dictionary_set_int64(reply, "kFNKCallManagementMaxMultiPartyCallCount", state.maxMultiPartyCallCount);
        qpc_dictionary_set_int64(reply, "kFNKCallManagementMaxSupportedCallCount", state.maxSupportedCallCount);
        qpc_dictionary_set_bool(reply, "kFNKCallManagementIsHardPauseSupported", state.hardPauseSupported);
        qpc_dictionary_set_bool(reply, "kFNKCallManagementIsHoldAllowed", state.holdAllowed);
        qpc_dictionary_set_bool(reply, "kFNKCallManagementIsAmbiguousCallList", state.ambiguousCallList);
        qpc_dictionary_set_bool(reply, "kFNKCallManagementIsAddCallAllowed", state.addCallAllowed);
        qpc_dictionary_set_bool(reply, "kFNKCallManagementIsEndAndAnswerAllowed", state.endAndAnswerAllowed);
        qpc_dictionary_set_bool(reply, "kFNKCallManagementIsConferenceSideBarBlocked", state.conferenceSideBarBlocked);
        qpc_dictionary_set_bool(reply, "kFNKCallManagementIsPhoneServicesActive", state.phoneServicesActive);
        qpc_dictionary_set_string(reply, "kFNKCallManagementExpectedCallSubType",
                                  callSubTypeName(state.expectedCallSubType));
        qpc_dictionary_set_bool(reply, "kFNKCallManagementEmergencyWifiCallCapable", state.emergencyWifiCallCapable);
    }
}

void setProperty(const qpc_object_t& request) {
    auto controller = callModel();
    if (controller && has(request, "kCallVoicePrivacy")) controller->setVoicePrivacy(getBool(request, "kCallVoicePrivacy"));
}

void setPropertySync(const qpc_object_t& request, qpc_object_t& reply) {
    if (!has(request, "kCallSupportsVoiceCall")) return;
    bool supports = getBool(request, "kCallSupportsVoiceCall");
    auto controller = callModel();
    if (controller) {
        trace().logf(fku::level::kInfo, "Setting SupportsVoiceCall to %d", supports ? 1 : 0);
        controller->setSupportsVoiceCall(supports);
    }
    // Only a call model that took the value counts as success.
    qpc_dictionary_set_bool(reply, "kCallSupportsVoiceCall", controller != nullptr);
}

void createPrivateConversation(const qpc_object_t& request) {
    trace().log(fku::level::kInfo, " ## sCreatePrivateConversation");
    auto controller = callModel();
    auto uuid = getUuid(request);
    if (controller && uuid) controller->createPrivateConversation(*uuid);
}

void answer(const qpc_object_t& request) {
    trace().log(fku::level::kInfo, " ## FNKAnswerCall");
    auto source = getStringIf(request, "kSource");
    auto uuid = getUuid(request);
    if (!source || !uuid) return;
    int64_t mode = getInt(request, "kCallSourceMode", 0);
    auto controller = callModel();
    if (controller && controller->hasCall(*uuid)) {
        controller->answerCall(*uuid, *source, mode);
    } else if (auto list = altList()) {
        if (list->isCallOwnedBy(*uuid, connectionOf(request))) list->answer(*uuid, *source);
    }
}

void answerWaitingCallEndingHeld(const qpc_object_t& request) {
    trace().log(fku::level::kInfo, " ## FNKAnswerWaitingCallEndingHeld");
    int64_t mode = getInt(request, "kCallSourceMode", 0);
    if (auto controller = callModel()) controller->answerWaitingCallEndingHeld(mode);
    if (auto list = altList()) list->answerWaitingEndingHeld();
}

void end(const qpc_object_t& request) {
    auto log = trace();
    auto controller = callModel();
    if (has(request, "kUuid")) {
        log.log(fku::level::kInfo, " ## _FNKServerConnectionEndThisCall - With UUID");
        auto uuid = getUuid(request);
        if (!uuid) return;
        if (controller && controller->hasCall(*uuid)) {
            int64_t cause = -1;
            if (has(request, "kDisconnectCauseCode"))
                cause = static_cast<int32_t>(getInt(request, "kDisconnectCauseCode", -1));
            if (cause >= 0) {
                controller->endCallWithCause(*uuid, static_cast<int32_t>(cause));
            } else {
                controller->endCall(*uuid);
            }
            return;
        }
        if (auto list = altList()) {
            if (list->isCallOwnedBy(*uuid, connectionOf(request))) list->end(*uuid);
        }
        return;
    }
    if (has(request, "kSource")) {
        log.log(fku::level::kInfo, " ## _FNKServerConnectionEndCall (Answer Waiting, if any)");
        std::string source = getString(request, "kSource");
        if (controller && controller->anyCallsConnected(kConnectedStates)) {
            controller->endActiveCall(source, getInt(request, "kCallSourceMode", 0));
            return;
        }
        if (auto list = altList()) list->answerWaitingEndingActive(source);
        return;
    }
    log.log(fku::level::kInfo, " ## _FNKServerConnectionEndAllCalls");
    if (controller) controller->endAllCalls();
    if (auto list = altList()) list->endAllCalls();
}

void sendToVoicemail(const qpc_object_t& request) {
    trace().log(fku::level::kInfo, " ## FNKSendToVoicemail");
    auto controller = callModel();
    auto uuid = getUuid(request);
    if (controller && uuid) controller->sendToVoicemail(*uuid);
}

void updateCallStatus(const qpc_object_t& request) {
    auto list = altList();
    auto uuid = getUuid(request);
    if (!list || !uuid) return;
    if (!list->isCallOwnedBy(*uuid, connectionOf(request))) {
        altLog().log(fku::level::kInfo, "Call status update for a call of another client; dropping");
        return;
    }
    double start = getDouble(request, "kCallStartTime").value_or(0) + kAbsoluteTimeIntervalSince1970;
    double endTime = getDouble(request, "kCallEndTime").value_or(0) + kAbsoluteTimeIntervalSince1970;
    list->update(*uuid, getInt(request, "kCallStatus", 0), start, endTime);
}

// Put up off the request's path: showing waits for the shell's answer.
void showCallDisallowedNotice() {
    kestros::dispatch::Queue::global()->async([] {
        auto localization = LocalizationHandler::instance();
        const std::string table = "Otasp";
        std::string header = localization->copyLocalizedString(table, "Call disallowed").value_or("Call disallowed");
        std::string button = localization->copyLocalizedString(table, "OK").value_or("OK");
        // The notice goes away by itself after its time-out; nothing keeps the object.
        if (!createUserNotification(20.0, header, std::string(), button))
            trace().log(fku::level::kInfo, "Call disallowed notice not shown");
    });
}

void dialService(const qpc_object_t& request, qpc_object_t& reply) {
    auto list = altList();
    if (!list) return;
    auto connection = connectionOf(request);
    auto completion = [connection](int32_t event, const qpc_object_t& dict) {
        if (connection) TVNQpcServer::sendNotificationToClient(connection, event, dict, nullptr);
    };
    int r = list->dial(getString(request, "kAddress"), getString(request, "kSource"),
                       static_cast<uint32_t>(getInt(request, "kCallTypes", 0)),
                       static_cast<uint32_t>(getInt(request, "kProvider", 0)), completion);
    if (r == 0) qpc_dictionary_set_bool(reply, "kCallModelDialService", true);
}

void dial(const qpc_object_t& request, qpc_object_t& reply) {
    auto log = trace();
    qpc_dictionary_set_bool(reply, "kValid", false);
    std::string number = getString(request, "kPhoneNumber");
    std::string source = getString(request, "kSource");
    auto externalId = static_cast<int32_t>(getInt(request, "kExternalId", 0));
    int64_t callTypes = getInt(request, "kCallTypes", 7);
    int64_t mode = getInt(request, "kCallSourceMode", 0);
    const std::string originalNumber;

    // The number must fit the fixed buffer with its terminator.
    if (number.size() >= kPhoneNumberBufferSize - 1) {
        log.log(fku::level::kError, "ERROR: phone number is too long and is not supported; aborting dial request");
        return;
    }
    char buffer[kPhoneNumberBufferSize] = {};
    std::memcpy(buffer, number.data(), number.size());

    bool emergency = false;
    switch (callTypes) {
    case 0: log.log(fku::level::kInfo, "## FNKDial {}, {}", numberForLog(number), numberForLog(originalNumber)); break;
    case 2:
        log.log(fku::level::kInfo, " ## FNKDialEmergency");
        emergency = true;
        break;
    case 1: dialVoicemail(reply, source, mode); return;
    default: return;
    }
    if (!emergency && !SystemObserver::instance()->isDisplayLocked() && showRegulatoryInfo(number)) return;
    if (processSpecialDialedNumber(buffer)) return;
    if (isNumberDisallowedByBundle(buffer)) {
        log.log(fku::level::kInfo, "Number is disallowed by bundle");
        showCallDisallowedNotice();
        return;
    }
    auto controller = callModel();
    if (!controller) {
        log.log(fku::level::kInfo, "Telephony Not Ready. Cannot dial");
        return;
    }
    log.logf(fku::level::kInfo, "dial(num: %s, audioSource: %s, isEmergency: %d, phoneBookId: %d, originalNumber: %s, %s)",
             numberForLog(buffer).c_str(), source.c_str(), emergency ? 1 : 0, externalId, numberForLog(originalNumber).c_str(),
             getCallSourceModeName(mode));
    auto info = controller->dial(buffer, source, emergency, externalId, originalNumber, mode);
    if (info.isValid()) writePlacedCall(reply, info);
}

void getNextCallInfo(const qpc_object_t& request, qpc_object_t& reply) {
    auto callTypes = static_cast<uint32_t>(getInt(request, "kCallTypes", 0));
    int64_t cookie = getInt(request, "kCallCookie", 0);
    bool spi = senderHoldsEntitlement(request, kQpcEntitlementSpi);
    auto controller = callModel();
    if (!AlternateCallList::isCallCookie(cookie) && (callTypes & 3) && controller && cookie >= 0) {
        auto infos = controller->copyCurrentCallInfos();
        auto index = static_cast<size_t>(cookie & 0xffff);
        if (index < infos.size() && infos[index].isValid()) {
            writeCallModelRecord(reply, infos[index], spi);
            qpc_dictionary_set_int64(reply, "kCallCookie", cookie + 1);
            return;
        }
    }
    auto list = altList();
    if ((callTypes & 0x1c) && list && cookie >= 0) {
        AlternateCallInfo info;
        int64_t next = cookie;
        if (list->getCallInfo(next, info)) {
            writeNextAlternateRecord(reply, info, spi);
            qpc_dictionary_set_int64(reply, "kCallCookie", next);
        }
    }
}

void getAllCallInfo(const qpc_object_t& request, qpc_object_t& reply) {
    auto callTypes = static_cast<uint32_t>(getInt(request, "kCallTypes", 0));
    bool spi = senderHoldsEntitlement(request, kQpcEntitlementSpi);
    auto array = qpc_array_create();
    if (auto controller = callModel()) {
        for (const auto& info : controller->copyCurrentCallInfos()) {
            if (!info.isValid()) continue;
            auto dict = qpc_dictionary_create();
            writeCallModelRecord(dict, info, spi);
            qpc_array_append_value(array, dict);
        }
    }
    auto list = altList();
    if ((callTypes & 0x1c) && list) {
        for (const auto& info : list->copyCallInfos()) {
            auto dict = qpc_dictionary_create();
            writeAlternateRecord(dict, info, spi);
            qpc_array_append_value(array, dict);
        }
    }
    qpc_dictionary_set_value(reply, "kCallArray", array);
}

void sendUssdResponse(const qpc_object_t& request) {
    trace().log(fku::level::kInfo, " ## FNKSendUssdResponse");
    std::string text = getString(request, "kUssdString");
    if (hasRadioModels(kManufacturerMmiModel) &&
        (getSpecialNumberSessionFlags() & kSpecialNumberFlagManufacturerMmi)) {
        clearSpecialNumberSessionFlags(~0u);
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        CallsRadioAccess::instance()->sendManufacturerMmiReply(lower);
        postUssdSessionEndEvent();
    }
    if (hasRadioModels(kUssdReplyModel)) {
        if (getSpecialNumberSessionFlags() & kSpecialNumberFlagCaptureDescription) {
            clearSpecialNumberSessionFlags(~0u);
            CallsRadioAccess::instance()->addReasonToLastDump(text);
            postUssdSessionEndEvent();
        } else if (auto controller = callModel()) {
            controller->sendUssdResponse(text);
        }
    }
}

void cancelUssdSession(const qpc_object_t&) {
    trace().log(fku::level::kInfo, " ## FNKCancelUssdSession");
    if (getSpecialNumberSessionFlags() != 0) {
        clearSpecialNumberSessionFlags(~0u);
        postUssdSessionEndEvent();
    }
    if (auto controller = callModel()) controller->cancelUssdSession();
}

void setDtmfToneProperty(const qpc_object_t& request) {
    auto log = trace();
    auto controller = getSharedCallController();
    if (!(hasRadioModels(kUssdDtmfAlternative) || hasRadioModels(kCallModel)) || !controller) {
        log.log(fku::level::kInfo, "kCallSetDtmfToneProperty: Telephony not running. Returning");
        return;
    }
    if (has(request, "kCallDtmfStart")) {
        log.log(fku::level::kInfo, " ## FNKStartDtmfTone");
        controller->startDtmfTone(static_cast<uint32_t>(getInt(request, "kCallDtmfStart", 0)));
    }
    if (has(request, "kCallDtmfStop")) {
        log.log(fku::level::kInfo, " ## FNKStopDtmfTone");
        controller->stopDtmfTone();
    }
    if (has(request, "kCallDtmfSendNow")) {
        log.log(fku::level::kInfo, " ## FNKSendDtmfDigitsNow");
        controller->sendDtmfDigitsNow();
    }
    if (has(request, "kCallDtmfType")) controller->setDtmfType(getInt(request, "kCallDtmfType", 0));
    if (has(request, "kCallDtmfCancelHardPause")) {
        log.log(fku::level::kInfo, " ## server: kCallDtmfCancelHardPause");
        controller->cancelDtmfHardPause();
    }
}

void getDtmfToneProperty(const qpc_object_t& request, qpc_object_t& reply) {
    auto log = trace();
    auto controller = getSharedCallController();
    if (!(hasRadioModels(kUssdDtmfAlternative) || hasRadioModels(kCallModel)) || !controller) {
        log.log(fku::level::kInfo, "kCallGetDtmfToneProperty: Telephony not running. Returning");
        return;
    }
    if (has(request, "kCallDtmfType")) qpc_dictionary_set_int64(reply, "kCallDtmfType", controller->getDtmfType());
    if (has(request, "kCallDtmfPauseDigits")) {
        log.log(fku::level::kInfo, " ## FNKCopyDTMFHardPauseDigits");
        bool ready = false;
        std::string digits = controller->copyDtmfHardPauseDigits(ready);
        qpc_dictionary_set_string(reply, "kCallDtmfPauseDigits", digits.c_str());
        qpc_dictionary_set_bool(reply, "kCallDtmfPauseReadyToSend", ready);
    }
}

void addHeldToMultiPartyCall(const qpc_object_t&, qpc_object_t& reply) {
    trace().log(fku::level::kInfo, " ## FNKAddHeldToMultiPartyCall");
    auto controller = callModel();
    // Without a call model nothing was merged.
    qpc_dictionary_set_bool(reply, "kCallAddHeldToMultiPartyCall", controller && controller->addHeldToMultiPartyCall());
}

// The handler's trace line, then the call the request names; none (logged) without a UUID.
std::optional<CallUuid> tracedUuid(const qpc_object_t& request, const char* line) {
    auto log = trace();
    log.log(fku::level::kInfo, "{}", line);
    auto uuid = getUuid(request);
    if (!uuid) log.log(fku::level::kInfo, "No UUID, return");
    return uuid;
}

// Acts on the named call only when the call model holds it, and answers whether it did.
template <class Act>
void actOnKnownCall(const qpc_object_t& request, qpc_object_t& reply, const char* line, const char* replyKey,
                    Act act) {
    auto uuid = tracedUuid(request, line);
    if (!uuid) return;
    auto controller = callModel();
    bool done = controller && controller->hasCall(*uuid);
    if (done) act(*controller, *uuid);
    qpc_dictionary_set_bool(reply, replyKey, done);
}

void holdActive(const qpc_object_t& request) {
    auto uuid = tracedUuid(request, " ## FNKHoldActiveCall");
    if (!uuid) return;
    if (auto controller = callModel()) controller->holdOrUnholdCall(*uuid);
}

void resumeHeld(const qpc_object_t& request, qpc_object_t& reply) {
    actOnKnownCall(request, reply, " ## FNKResumeHeldCall", "kCallResumeHeld",
                   [](CallController& c, const CallUuid& uuid) { c.holdOrUnholdCall(uuid); });
}

void swap(const qpc_object_t& request, qpc_object_t& reply) {
    actOnKnownCall(request, reply, " ## FNKSwapCalls", "kCallSwap",
                   [](CallController& c, const CallUuid& uuid) { c.swapCalls(uuid); });
}

void startOtasp(const qpc_object_t& request) {
    auto log = trace();
    log.log(fku::level::kInfo, " ## FNKStartOTASP");
    if (!hasRadioModels(kOtaspModel)) return;
    int32_t technology = carrierBundleTechnologyType();
    auto model = getSettingsModel();
    if (technology == kBundleTechnologyCarrierIDBased || usingOMADM()) {
        log.log(fku::level::kInfo, "Manual request for service provisioning");
        if (model) model->startServiceProvisioningWithUI(getBool(request, "kStartOtaspShowUI"));
    } else if (hasRadioModels(kVoicemailModel) && model && model->isInProvisioningMode()) {
        makeStaticLogger(kQRMLogModuleCdp)
            .log(fku::level::kInfo, "Manual request for service provisioning, disable provisioning mode first");
        model->leaveProvisioningMode();
        model->startServiceProvisioning(1);
    } else {
        log.logf(fku::level::kInfo, "Ignoring service provisioning request since the bundle type is (%d)", technology);
    }
}

void registerService(const qpc_object_t& request, qpc_object_t& reply) {
    trace().log(fku::level::kInfo, " ## CallRegisterService");
    auto list = altList();
    if (!list) {
        qpc_dictionary_set_int64(reply, "kPosixError", 45);
        return;
    }
    auto callTypes = static_cast<uint32_t>(getInt(request, "kCallTypes", 0));
    auto provider = static_cast<uint32_t>(getInt(request, "kProvider", 0));
    auto connection = connectionOf(request);
    CallUuid uuid{};
    int r = list->registerServiceProvider(callTypes, provider, connection, uuid);
    if (r != 0) {
        qpc_dictionary_set_int64(reply, "kPosixError", r);
        return;
    }
    QpcAssertionServer::handleConnection(connection, uuid);
    setUuid(reply, uuid);
    altLog().logf(fku::level::kInfo, "Posting any pending dial requests for service provider [%u, %u]", callTypes,
                  provider);
    list->servicePendingDialRequests();
}

void unregisterService(const qpc_object_t& request) {
    auto list = altList();
    auto uuid = getUuid(request);
    if (!list || !uuid) return;
    if (!list->isProviderOwnedBy(*uuid, connectionOf(request))) {
        altLog().log(fku::level::kInfo, "Unregister of a service provider of another client; dropping");
        return;
    }
    list->unregisterServiceProvider(*uuid);
    QpcAssertionServer::handleMessage(*uuid);
}

void addCall(const qpc_object_t& request, qpc_object_t& reply) {
    auto log = altLog();
    log.log(fku::level::kInfo, "_FNKServerConnectionAddCall/kCallAdd");
    auto list = altList();
    if (!list) {
        log.log(fku::level::kInfo, "kAlternateCallListModel not running. Returning");
        return;
    }
    uint64_t direction = 0;
    uint64_t status = 0;
    switch (getInt(request, "kCallStatus", 0)) {
    case static_cast<int64_t>(CallStatus::kDialing): status = 3; break;
    case static_cast<int64_t>(CallStatus::kRinging): {
        auto controller = callModel();
        status = (controller && controller->anyCallsConnected(kConnectedStates)) ? 7 : 4;
        direction = 1ull << 31;
        break;
    }
    default:
        log.log(fku::level::kInfo, "Cannot add call with a Sending status. Returning");
        qpc_dictionary_set_int64(reply, "kMachError", 4);
        return;
    }
    uint64_t type = 0;
    switch (getInt(request, "kCallTypes", 0)) {
    case 4: type = 1ull << 28; break;
    case 16: type = 1ull << 24; break;
    case 8: type = 1ull << 27; break;
    default:
        log.log(fku::level::kInfo, "Cannot add call with not alternate call type. Returning");
        qpc_dictionary_set_int64(reply, "kMachError", 4);
        return;
    }
    std::string address = getString(request, "kAddress");
    uint64_t flags = ((direction | type) & ~uint64_t(0x3000f)) | status;
    if (address.empty()) flags |= 0x20000;
    double start = getDouble(request, "kCallStartTime").value_or(0) + kAbsoluteTimeIntervalSince1970;
    CallUuid uuid{};
    if (!list->add(address, getString(request, "kName"), getString(request, "kSource"), flags, start,
                   static_cast<int32_t>(getInt(request, "kExternalId", 0)), connectionOf(request), uuid)) {
        log.log(fku::level::kInfo, "Add call did not succeed. Returning");
        return;
    }
    setUuid(reply, uuid);
    qpc_dictionary_set_int64(reply, "kCallFlags", static_cast<int64_t>(flags));
}

void enableSilentHours(const qpc_object_t& request) {
    bool enabled = getBool(request, "kEnabled");
    trace().logf(fku::level::kInfo, " ## EnableSilentHours:%d", enabled ? 1 : 0);
    if (auto controller = callModel()) controller->setSilentHours(enabled, connectionOf(request));
}

void getIsValidEmergencyNumber(const qpc_object_t& request, qpc_object_t& reply) {
    QRMPhoneNumber record;
    bool whitelisted = false;
    getPhoneNumberType(record, whitelisted, getString(request, "kPhoneNumber"),
                       getBool(request, "kIncludeWhitelistedNumbers"));
    bool valid = record.getType() == kPhoneNumberEmergency ||
                 (record.getType() == kPhoneNumberEmergencyTest && (IsInternalBuild() || IsCarrierBuild()));
    if (!valid) {
        valid = whitelisted;
        trace().logf(fku::level::kInfo, "Number is not an emergency number so checking if it's whitelisted: %d",
                     valid ? 1 : 0);
    }
    qpc_dictionary_set_bool(reply, "kIsValidEmergencyNumber", valid);
}

void setAltCallAnswered(const qpc_object_t& request, qpc_object_t& reply) {
    bool answered = getBool(request, "kCallAnswered");
    altLog().logf(fku::level::kInfo, "## SetAltCAllAnswered(%d)", answered ? 1 : 0);
    auto list = altList();
    if (!list) return;
    auto uuid = getUuid(request);
    bool done = uuid && list->isCallOwnedBy(*uuid, connectionOf(request)) && list->setAnswered(*uuid, answered) == 0;
    qpc_dictionary_set_bool(reply, "kSetAltCallAnswered", done);
}

void getAltCallAnswered(const qpc_object_t& request, qpc_object_t& reply) {
    if (!has(request, "kUuid")) return;
    altLog().log(fku::level::kInfo, "## GetAltCAllAnswered");
    auto list = altList();
    auto uuid = getUuid(request);
    bool answered = false;
    if (list && uuid && list->isAnswered(*uuid, answered)) {
        qpc_dictionary_set_bool(reply, "kGetAltCallAnswered", true);
        qpc_dictionary_set_bool(reply, "kCallAnswered", answered);
        return;
    }
    qpc_dictionary_set_bool(reply, "kGetAltCallAnswered", false);
}

void switchCallSource(const qpc_object_t& request) {
    trace().log(fku::level::kInfo, " ## SwitchCallSource");
    auto controller = callModel();
    if (!controller) return;
    int64_t mode = getInt(request, "kCallSourceMode", 0);
    if (auto uuid = getUuid(request)) {
        controller->switchCallSource(*uuid, mode);
    } else {
        controller->switchAllCallsSource(mode);
    }
}

void pullCallFromOtherDevice(const qpc_object_t& request, qpc_object_t& reply) {
    qpc_dictionary_set_bool(reply, "kValid", false);
    trace().log(fku::level::kInfo, " ## PullCallFromOtherDevice");
    auto controller = callModel();
    if (!controller) return;
    int32_t direction = getBool(request, "kCallDirectionMobileOriginated") ? 1 : 2;
    auto info = controller->pullCallFromOtherDevice(getString(request, "kPhoneNumber"), getString(request, "kCallName"),
                                                    static_cast<int32_t>(getInt(request, "kCallDuration", 0)),
                                                    direction, getUuid(request));
    if (info.isValid()) writePlacedCall(reply, info, true);
}

void pullCallIsPossible(const qpc_object_t&, qpc_object_t& reply) {
    trace().log(fku::level::kInfo, " ## PullCallIsPossible");
    if (auto controller = callModel())
        qpc_dictionary_set_bool(reply, "kPullCallIsPossible", controller->isPullCallPossible());
}

void callMediaStatus(const qpc_object_t&, qpc_object_t& reply) {
    trace().log(fku::level::kInfo, " ## CallMediaStatus");
    if (auto controller = callModel()) qpc_dictionary_set_bool(reply, "kActive", controller->setCallMediaStatus());
}

}  // namespace call_model_handlers

void registerCallModelRequestHandlers(TVNQpcServer& server) {
    using namespace call_model_handlers;
    using H = TVNQpcServer::Handler;
    using R = TVNQpcServer::ReplyHandler;
    const int tokens[] = {
        TVNQpcServer::registerHandler(0, server, "kCallModelGetProperty", R(getProperty), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallModelSetProperty", H(setProperty), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallModelSetPropertySync", R(setPropertySync), kQpcEntitlementVoice),
        TVNQpcServer::registerHandler(0, server, "kCallModelCreatePrivateConversation", H(createPrivateConversation),
                                      kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallModelAnswer", H(answer), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallModelAnswerWaitingCallEndingHeld",
                                      H(answerWaitingCallEndingHeld), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallModelEnd", H(end), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallModelSendToVoicemail", H(sendToVoicemail), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallModelUpdateCallStatus", H(updateCallStatus),
                                      kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallModelDialService", R(dialService), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallModelDial", R(dial), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallModelGetNextCallInfo", R(getNextCallInfo), kQpcEntitlementPublic),
        TVNQpcServer::registerHandler(0, server, "kCallModelGetAllCallInfo", R(getAllCallInfo), kQpcEntitlementPublic),
        TVNQpcServer::registerHandler(0, server, "kCallSendUssdResponse", H(sendUssdResponse), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallCancelUssdSession", H(cancelUssdSession), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallSetDtmfToneProperty", H(setDtmfToneProperty),
                                      kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallGetDtmfToneProperty", R(getDtmfToneProperty),
                                      kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallAddHeldToMultiPartyCall", R(addHeldToMultiPartyCall),
                                      kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallHoldActive", H(holdActive), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallResumeHeld", R(resumeHeld), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallSwap", R(swap), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kStartOtasp", H(startOtasp), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallRegisterService", R(registerService), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallUnregisterService", H(unregisterService), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallAdd", R(addCall), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallEnableSilentHours", H(enableSilentHours), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kGetIsValidEmergencyNumber", R(getIsValidEmergencyNumber),
                                      kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kSetAltCallAnswered", R(setAltCallAnswered), kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kGetAltCallAnswered", R(getAltCallAnswered), kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kSwitchCallSource", H(switchCallSource), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kPullCallFromOtherDevice", R(pullCallFromOtherDevice),
                                      kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kPullCallIsPossible", R(pullCallIsPossible), kQpcEntitlementPhone),
        TVNQpcServer::registerHandler(0, server, "kCallMediaStatus", R(callMediaStatus), kQpcEntitlementSpi),
    };
    (void)tokens;
}

static int s_callModelToken = TVNQpcServer::registerHandlerSetup(0, registerCallModelRequestHandlers);
