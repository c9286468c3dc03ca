#include "Telvane/Source/TVNQpcServer/Handlers/SettingsModelHandlers.h"

#include <span>

#include "QRM/Modules/Common/SettingsModel.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "QRM/Modules/Subscriber/SimModel.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/Handlers/RadioModuleAccess.h"
#include "Telvane/Source/TVNQpcServer/Handlers/SimModelAccessors.h"
#include "Telvane/Source/TVNQpcServer/Handlers/SubscriberRequestArgs.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"

namespace qpc = kestros::qpc;
namespace plist = kestros::plist;
using namespace handlerargs;
using kestros::qpc::qpc_object_t;

namespace {
constexpr uint32_t kSettingsGate = 16384;
constexpr uint32_t kVoicemailGate = 24576;
constexpr int64_t kMachFailure = 5;

// Made per use: the daemon's log server may be replaced (tests do).
fku::StaticLogger logger() { return makeStaticLogger(kQRMLogModuleSet); }
void logLine(const char* text) { logger().write(fku::level::kInfo, text); }

std::shared_ptr<SettingsModel> gatedSettingsModel() {
    return hasRadioModels(kSettingsGate) ? radioSettingsModel() : nullptr;
}

const char* boolText(bool b) { return b ? "true" : "false"; }

std::optional<plist::Value> carrierValue(const char* key) {
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    return settings->copyValue(kCarrierBundleDomain, key, std::nullopt, false);
}

bool isTrue(const std::optional<plist::Value>& v) { return v && v->isBool() && v->boolValue(); }

// --- getProperty sub-requests ---

void serviceCenterAddress(SettingsModel* model, const qpc_object_t& reply) {
    logLine(" ## server_FNKGetServiceCenterAddressValue");
    QRMPhoneNumber address;
    if (model && model->getServiceCenterAddress(address)) {
        qpc::qpc_dictionary_set_bool(reply, "kSettingsModelAvailable", true);
        qpc::qpc_dictionary_set_string(reply, "kSettingsModelServiceCenterAddress",
                                       address.digitsWithInternationalPrefix().c_str());
    } else if (!model) {
        qpc::qpc_dictionary_set_bool(reply, "kSettingsModelAvailable", false);
        qpc::qpc_dictionary_set_string(reply, "kSettingsModelServiceCenterAddress", "");
    }
}

bool capabilityBool(SettingsModel& model, const char* key) {
    std::optional<plist::Value> v = model.copyCapability(key);
    return v && v->isBool() && v->boolValue();
}

void systemCapabilities(SettingsModel* model, const qpc_object_t& reply) {
    logLine("## server_FNKSettingsCopySystemCapabilities");
    qpc_object_t caps = qpc::qpc_dictionary_create();
    if (!caps) {
        logLine("FNKSettingsCopySystemCapabilities - failed to create capabilities dictionary!");
        logLine("FNKSettingsCopySystemCapabilties failed");
        qpc::qpc_dictionary_set_value(reply, "kSettingsModelSystemCapabilitiesDict", qpc::qpc_null_create());
        qpc::qpc_dictionary_set_int64(reply, "kSettingsModelError", kMachFailure);
        return;
    }
    const ProductCapabilities& product = getProductCapabilities();
    qpc::qpc_dictionary_set_bool(caps, "apn", product.fApnCapability);
    qpc::qpc_dictionary_set_bool(caps, "sim", product.fSimCapability);
    qpc::qpc_dictionary_set_bool(caps, "sim-phonebook", product.fSimPhonebookCapability);
    qpc::qpc_dictionary_set_bool(caps, "umts-device", product.fSupportsUmts);
    qpc::qpc_dictionary_set_bool(caps, "c2k-device", product.fSupportsCdma2000);
    qpc::qpc_dictionary_set_bool(caps, "cell-broadcast", product.fSupportsCellBroadcast);
    qpc::qpc_dictionary_set_bool(caps, "lte-device", product.fSupportsLte);
    qpc::qpc_dictionary_set_bool(caps, "ota-activation", product.fOtaActivationCapability);
    if (!model) return;

    bool callerId = capabilityBool(*model, "caller-id");
    bool callWaiting = capabilityBool(*model, "call-waiting");
    bool callForwarding = capabilityBool(*model, "call-forwarding");
    bool simultaneous = capabilityBool(*model, "kSimultaneousCallAndDataSupported");
    bool simultaneousNow = capabilityBool(*model, "kSimultaneousCallAndDataCurrentlySupported");
    bool agent = capabilityBool(*model, "kAgentCapability");
    std::string conference = "kConferenceCallTypeUnknown";
    if (std::optional<plist::Value> v = model->copyCapability("kConferenceCallType"); v && v->isString()) {
        conference = v->stringValue();
    }
    logLine("System Capabilities");
    logger().logf(fku::level::kInfo, "Caller ID                     : %s", boolText(callerId));
    logger().logf(fku::level::kInfo, "Call Waiting                  : %s", boolText(callWaiting));
    logger().logf(fku::level::kInfo, "Call Forward                  : %s", boolText(callForwarding));
    logger().logf(fku::level::kInfo, "Simult. Call & Data           : %s", boolText(simultaneous));
    logger().logf(fku::level::kInfo, "Simult. Call & Data (Current) : %s", boolText(simultaneousNow));
    logger().logf(fku::level::kInfo, "Conf Call Type                : %s", conference.c_str());
    logger().logf(fku::level::kInfo, "lte capability                : %s", boolText(agent));
    qpc::qpc_dictionary_set_bool(caps, "caller-id", callerId);
    qpc::qpc_dictionary_set_bool(caps, "call-waiting", callWaiting);
    qpc::qpc_dictionary_set_bool(caps, "call-forwarding", callForwarding);
    qpc::qpc_dictionary_set_bool(caps, "kSimultaneousCallAndDataSupported", simultaneous);
    qpc::qpc_dictionary_set_bool(caps, "kSimultaneousCallAndDataCurrentlySupported", simultaneousNow);
    qpc::qpc_dictionary_set_bool(caps, "kAgentCapability", agent);
    qpc::qpc_dictionary_set_string(caps, "kConferenceCallType", conference.c_str());
    qpc::qpc_dictionary_set_value(reply, "kSettingsModelSystemCapabilitiesDict", caps);
}

void basebandSettings(SettingsModel* model, const qpc_object_t& reply) {
    logLine("## server_FNKSettingsCopyBasebandSettings");
    if (!model) return;
    uint8_t* bytes = nullptr;
    size_t length = 0;
    model->copyBasebandSettings(&bytes, &length);
    if (!bytes) {
        qpc::qpc_dictionary_set_value(reply, "kSettingsModelBasebandSettingsDict", qpc::qpc_null_create());
        return;
    }
    // The parse copies everything it keeps, and the reply is built from that copy before the
    // model's buffer is given back: the reply goes out after this handler returns.
    kestros::Result<plist::Value> parsed = plist::decode(std::span<const uint8_t>(bytes, length));
    qpc_object_t dict;
    if (parsed) dict = qpc::fromPlist(*parsed);
    model->freeBasebandSettings(bytes, length);
    if (dict) qpc::qpc_dictionary_set_value(reply, "kSettingsModelBasebandSettingsDict", dict);
}

void unconditionalCallForwarding(SettingsModel* model, const qpc_object_t& reply) {
    logLine("## server_FNKIsUnconditionalCallForwardingActive");
    qpc::qpc_dictionary_set_bool(reply, "kSettingsModelActive", model && model->isUnconditionalCallForwardingActive());
}

void voiceMailInfo(const qpc_object_t& reply) {
    if (!hasRadioModels(kVoicemailGate)) return;
    qpc_object_t number;
    int64_t type = -1;
    if (std::optional<std::string> sim = copySimVoicemailPilotNumber()) {
        logLine("SIM Voice Mail Number overrided the pilot numbers");
        number = qpc::qpc_string_create(sim->c_str());
        type = 2;
    }
    if (!number && RoamingHandler::instance()->isRoaming(0)) {
        if (std::optional<plist::Value> v = carrierValue("RoamingVoicemailPilotNumber")) {
            number = qpc::fromPlist(*v);
            type = 1;
        }
    }
    if (!number) {
        if (std::optional<plist::Value> v = carrierValue("VoicemailPilotNumber")) {
            number = qpc::fromPlist(*v);
            if (std::optional<std::string> override = copyVoicemailPilotOverride()) {
                number = qpc::qpc_string_create(override->c_str());
            }
            type = 0;
        }
    }
    if (!number) {
        auto model = radioSettingsModel();
        QRMPhoneNumber vm;
        if (model && model->getVoicemailNumber(vm)) {
            std::string text = vm.digitsWithInternationalPrefix();
            if (!text.empty()) {
                number = qpc::qpc_string_create(text.c_str());
                type = 2;
            } else {
                logLine("No voicemail number");
            }
        }
    }
    if (number) qpc::qpc_dictionary_set_value(reply, "kSettingsModelNumber", number);
    qpc::qpc_dictionary_set_int64(reply, "kSettingsModelType", number ? type : -1);
}

void effectiveSimInfo(SettingsModel* model, const qpc_object_t& reply) {
    logLine("## server_FNKGetEffectiveSimInfo");
    qpc::qpc_dictionary_set_bool(reply, "kSettingsModelValid", false);
    if (!model) return;
    std::string label;
    QRMPhoneNumber number;
    bool found = false, editable = false, flag = false;
    model->getPhoneNumber(0, label, number, found, editable, flag);
    qpc::qpc_dictionary_set_bool(reply, "kSettingsModelValid", found);
    if (found) {
        qpc::qpc_dictionary_set_string(reply, "kSettingsEffectivePhoneNumber",
                                       number.digitsWithInternationalPrefix().c_str());
    }
}

// --- setProperty sub-requests ---

void setBasebandSettings(SettingsModel* model, const qpc_object_t& request) {
    logLine("## server_FNKSettingsSetBasebandSettings");
    if (!model) return;
    qpc_object_t value = qpc::qpc_dictionary_get_value(request, "kSettingsModelBasebandSettingsDict");
    if (!value) return;
    kestros::Result<plist::Value> converted = qpc::toPlist(value);
    if (!converted) return;
    kestros::Result<plist::Bytes> encoded = plist::encodeBinary(*converted);
    if (!encoded) return;
    model->setBasebandSettings(encoded->data(), encoded->size());
}

void saveCallForwarding(SettingsModel* model, const qpc_object_t& request) {
    logLine("## server_FNKSaveCallForwardingValue");
    if (!model) return;
    bool enabled = readBool(request, "kSettingsModelEnabled");
    std::optional<QRMPhoneNumber> number;
    if (readBool(request, "kSettingsModelSaveNumber")) number = QRMPhoneNumber(readString(request, "kSettingsModelNumber"));
    std::optional<uint8_t> seconds;
    if (readBool(request, "kSettingsModelCallFwdSaveTime")) {
        seconds = static_cast<uint8_t>(readInt32(request, "kSettingsModelTime") & 0xff);
    }
    model->saveCallForwarding(enabled, number ? &*number : nullptr, seconds ? &*seconds : nullptr,
                              readInt64(request, "kSettingsModelReason"), readUInt32(request, "kSettingsModelClss"));
}
}  // namespace

namespace settings_handlers {

void getProperty(const qpc_object_t& request, qpc_object_t& reply) {
    auto model = gatedSettingsModel();
    if (has(request, "kSettingsModelGetServiceCenterAddressValue")) serviceCenterAddress(model.get(), reply);
    if (has(request, "kSettingsModelCopySystemCapabilities")) systemCapabilities(model.get(), reply);
    if (has(request, "kSettingsModelCopyBasebandSettings")) basebandSettings(model.get(), reply);
    if (has(request, "kSettingsModelIsUnconditionalCallForwardingActive")) unconditionalCallForwarding(model.get(), reply);
    if (has(request, "kSettingsModelGetVoiceMailInfo")) voiceMailInfo(reply);
    if (has(request, "kSettingsModelGetEffectiveSimInfo")) effectiveSimInfo(model.get(), reply);
}

void getPhoneNumber(const qpc_object_t& request, qpc_object_t& reply) {
    logLine("## server_FNKGetPhoneNumber");
    qpc::qpc_dictionary_set_bool(reply, "kSettingsModelValid", false);
    auto model = gatedSettingsModel();
    if (!model) return;
    std::string label;
    QRMPhoneNumber number;
    bool found = false, editable = false, flag = false;
    bool valid = model->getPhoneNumber(readInt64(request, "kSettingsModelIndex"), label, number, found, editable, flag);
    qpc::qpc_dictionary_set_bool(reply, "kSettingsModelValid", valid);
    qpc::qpc_dictionary_set_bool(reply, "kSettingsModelFound", found);
    qpc::qpc_dictionary_set_bool(reply, "kSettingsModelEdit", editable);
    qpc::qpc_dictionary_set_string(reply, "kSettingsModelLabel", label.c_str());
    qpc::qpc_dictionary_set_string(reply, "kSettingsModelNumber", number.digitsWithInternationalPrefix().c_str());
}

void setProperty(const qpc_object_t& request) {
    auto model = gatedSettingsModel();
    SettingsModel* m = model.get();
    bool enabled = readBool(request, "kSettingsModelEnabled");
    uint32_t serviceClass = readUInt32(request, "kSettingsModelClss");

    if (has(request, "kSettingsModelSetBasebandSettings")) setBasebandSettings(m, request);
    if (has(request, "kSettingsModelSaveCallForwardingValue")) saveCallForwarding(m, request);
    if (has(request, "kSettingsModelSaveCallBarringValue")) {
        logLine("## server_SaveCallBarringValue");
        if (m) {
            bool e = enabled;
            m->saveCallBarring(e, readString(request, "kSettingsModelPin2"), readInt64(request, "kSettingsModelFacility"),
                               serviceClass);
        }
    }
    if (has(request, "kSettingsModelSaveFixedDialingValue")) {
        logLine("## server_SaveFixedDialingValue");
        if (m) {
            bool e = enabled;
            m->saveFixedDialing(e, readString(request, "kSettingsModelPin2"), serviceClass);
        }
    }
    if (has(request, "kSettingsModelSaveCallWaitingValue")) {
        logLine("## server_SaveCallWaitingValue");
        if (m) m->saveCallWaiting(enabled, serviceClass);
    }
    if (has(request, "kSettingsModelChangePinPassword")) {
        logLine("## server_FNKChangePinPassword");
        std::string oldPin = readString(request, "kSettingsModelOldPassword");
        std::string newPin = readString(request, "kSettingsModelNewPassword");
        if (auto service = getSharedSimModel()) changePinPassword(service.get(), oldPin, newPin);
    }
    if (has(request, "kSettingsModelChangePin2Password")) {
        logLine("## server_FNKChangePin2Password");
        // Neither the settings model nor the subscriber service offers a PIN2 change.
        std::string oldPin2 = readString(request, "kSettingsModelOldPassword");
        std::string newPin2 = readString(request, "kSettingsModelNewPassword");
        (void)oldPin2;
        (void)newPin2;
    }
    if (has(request, "kSettingsModelSaveSimLockValue")) {
        logLine("## server_FNKSaveSimLockValue");
        std::string pin = readString(request, "kSettingsModelPin");
        if (auto service = getSharedSimModel()) saveSimLockValue(service.get(), enabled, pin);
    }
    if (has(request, "kSettingsModelSaveCallingLineIdRestrictionValue")) {
        logLine("## server_FNKSaveCallingLineIdRestrictionValue");
        if (m) {
            int64_t value = readInt64(request, "kSettingsModelValue");
            m->saveCallingLineIdRestriction(value);
        }
    }
    if (has(request, "kSettingsModelSaveServiceCenterAddressValue")) {
        logLine("## server_FNKSaveServiceCenterAddressValue");
        QRMPhoneNumber number(readString(request, "kSettingsModelNumber"));
        if (m) m->saveServiceCenterAddress(number);
    }
}

void fetchCallForwardingValue(const qpc_object_t& request) {
    logLine("## server_FNKFetchCallForwardingValue");
    int64_t reason = readInt64(request, "kSettingsModelReason");
    logger().logf(fku::level::kInfo, "_FNKFetchCallForwardingValue for reason = %d", static_cast<int>(reason));
    if (auto m = gatedSettingsModel()) m->fetchCallForwarding(reason, readUInt32(request, "kSettingsModelClss"));
}

void fetchCallBarringValue(const qpc_object_t& request) {
    logLine("## server_FNKFetchCallBarringValue");
    if (auto m = gatedSettingsModel()) {
        m->fetchCallBarring(readString(request, "kSettingsModelPin2"), readInt64(request, "kSettingsModelFacility"),
                            readUInt32(request, "kSettingsModelClss"));
    }
}

void fetchFixedDialingValue(const qpc_object_t& request) {
    logLine("## server_FNKFetchFixedDialingValue");
    if (auto m = gatedSettingsModel()) {
        m->fetchFixedDialing(readString(request, "kSettingsModelPin"), readUInt32(request, "kSettingsModelClss"));
    }
}

void fetchCallWaitingValue(const qpc_object_t& request) {
    logLine("## server_FNKFetchCallWaitingValue");
    if (auto m = gatedSettingsModel()) m->fetchCallWaiting(readUInt32(request, "kSettingsModelClss"));
}

void fetchSimLockValue(const qpc_object_t&) {
    logLine("## server_FNKFetchSimLockValue");
    if (auto service = getSharedSimModel()) ::fetchSimLockValue(service.get());
}

void fetchLinePresentationValue(const qpc_object_t& request) {
    logLine("## server_FNKFetchConnectedLinePresentationValue");
    if (auto m = gatedSettingsModel()) m->fetchConnectedLinePresentation(readInt64(request, "kSettingsModelLinePresentation"));
}

void fetchConnectedLineIdRestrictionValue(const qpc_object_t&) {
    logLine("## server_FNKFetchConnectedLineIdRestrictionValue");
    if (auto m = gatedSettingsModel()) m->fetchConnectedLineIdRestriction();
}

void fetchCallingLineIdRestrictionValue(const qpc_object_t&) {
    logLine("## server_FNKFetchCallingLineIdRestrictionValue");
    if (auto m = gatedSettingsModel()) m->fetchCallingLineIdRestriction();
}

void fetchServiceCenterAddressValue(const qpc_object_t&) {
    logLine("## server_FNKFetchServiceCenterAddressValue");
    if (auto m = gatedSettingsModel()) m->fetchServiceCenterAddress();
}

}  // namespace settings_handlers

std::optional<std::string> copySimVoicemailPilotNumber() {
    std::optional<plist::Value> setting = carrierValue("OverrideVoiceMailWithSIMEntry");
    if (!setting) return std::nullopt;
    if (!isTrue(setting)) {
        logLine("Not overriding Voice Mail Pilot Number with SIM Entry");
        return std::nullopt;
    }
    logLine("Overriding Pilot Number with the number from the SIM Card if present");
    auto model = radioSettingsModel();
    QRMPhoneNumber number;
    if (!model || !model->getVoicemailNumber(number)) return std::nullopt;
    std::string text = number.digitsWithInternationalPrefix();
    logger().logf(fku::level::kInfo, "The Voice Mail number has been overrided by the SIM phone number %s", text.c_str());
    return text;
}

std::optional<std::string> copyVoicemailPilotOverride() {
    std::optional<plist::Value> setting = carrierValue("OverrideVMPilotNumberWhenOutsideHome");
    if (!setting) {
        logLine("OverrideVMPilotNumberWhenOutsideHome key was not found in the carrier bundle");
        return std::nullopt;
    }
    if (!isTrue(setting)) {
        logLine("OverrideVMPilotNumberWhenOutsideHome is either not boolean or set to false");
        return std::nullopt;
    }
    logLine("VoiceMail override key is present");
    if (!RoamingHandler::instance()->isRoaming(0)) return std::nullopt;
    logLine("User is not in home country");
    auto model = radioSettingsModel();
    if (!model) return std::nullopt;
    std::string label;
    QRMPhoneNumber number;
    bool found = false, editable = false, flag = false;
    if (!model->getPhoneNumber(0, label, number, found, editable, flag)) return std::nullopt;
    std::string text = number.digitsWithInternationalPrefix();
    logger().logf(fku::level::kInfo, "Retrieved the user's phone number: %s", text.c_str());
    return text;
}

void registerSettingsModelRequestHandlers(TVNQpcServer& server) {
    using namespace settings_handlers;
    using H = TVNQpcServer::Handler;
    using R = TVNQpcServer::ReplyHandler;
    TVNQpcServer::registerHandler(0, server, "kSettingsModelGetProperty", R(getProperty), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelGetPhoneNumber", R(getPhoneNumber), kQpcEntitlementIdentity);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelSetProperty", H(setProperty), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelFetchCallForwardingValue", H(fetchCallForwardingValue),
                                  kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelFetchCallBarringValue", H(fetchCallBarringValue),
                                  kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelFetchFixedDialingValue", H(fetchFixedDialingValue),
                                  kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelFetchCallWaitingValue", H(fetchCallWaitingValue),
                                  kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelFetchSimLockValue", H(settings_handlers::fetchSimLockValue), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelFetchLinePresentationValue", H(fetchLinePresentationValue),
                                  kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelFetchConnectedLineIdRestrictionValue",
                                  H(fetchConnectedLineIdRestrictionValue), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelFetchCallingLineIdRestrictionValue",
                                  H(fetchCallingLineIdRestrictionValue), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelFetchServiceCenterAddressValue",
                                  H(fetchServiceCenterAddressValue), kQpcEntitlementSpi);
}

static int s_settingsToken = TVNQpcServer::registerHandlerSetup(0, registerSettingsModelRequestHandlers);
