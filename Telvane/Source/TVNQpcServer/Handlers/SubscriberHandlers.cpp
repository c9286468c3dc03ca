#include "Telvane/Source/TVNQpcServer/Handlers/SubscriberHandlers.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "QRM/Modules/Registration/GroovalProfileService.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Subscriber/SimModel.h"
#include "QRM/Modules/Subscriber/SubscriberUtility.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierServices/ServerUpdater.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/Handlers/RadioModuleAccess.h"
#include "Telvane/Source/TVNQpcServer/Handlers/SimModelAccessors.h"
#include "Telvane/Source/TVNQpcServer/Handlers/SubscriberRequestArgs.h"
#include "kestros/fku/AutoReply.h"
#include "kestros/qpc/Convert.h"

namespace qpc = kestros::qpc;
using namespace handlerargs;
using kestros::qpc::qpc_object_t;

namespace {
constexpr uint32_t kSimModelGate = 32768;
constexpr uint32_t kRadioGate = 4096;
constexpr int64_t kPosixNoSuchService = 19;
constexpr int64_t kPosixInvalidArgument = 22;
constexpr int64_t kPosixNotSupported = 45;

// Made per use: the daemon's log server may be replaced (tests do).
fku::StaticLogger logger() { return makeStaticLogger(kQRMLogModuleSubscr); }
void logLine(const char* text) { logger().write(fku::level::kInfo, text); }

// The radio module's SIM model behind the SIM-model gate; null when either is missing.
std::shared_ptr<SimModel> gatedSimModel() { return hasRadioModels(kSimModelGate) ? radioSimModel() : nullptr; }

// Parameter numbers and their client keys; one table for both directions.
constexpr const char* kAuthParameterKeys[] = {
    "kFNKSimSupportUICCAuthenticationRandKey",     "kFNKSimSupportUICCAuthenticationAutnKey",
    "kFNKSimSupportUICCAuthenticationNafIdKey",    "kFNKSimSupportUICCAuthenticationSresKey",
    "kFNKSimSupportUICCAuthenticationKcKey",       "kFNKSimSupportUICCAuthenticationResKey",
    "kFNKSimSupportUICCAuthenticationCkKey",       "kFNKSimSupportUICCAuthenticationIkKey",
    "kFNKSimSupportUICCAuthenticationKsExtNafKey", "kFNKSimSupportUICCAuthenticationAutsKey",
};
constexpr int32_t kAuthParameterCount = static_cast<int32_t>(std::size(kAuthParameterKeys));

std::optional<int32_t> authParameterNumber(const char* key) {
    for (int32_t i = 0; i < kAuthParameterCount; ++i) {
        if (std::string_view(kAuthParameterKeys[i]) == key) return i;
    }
    return std::nullopt;
}

const char* authParameterKey(int32_t number) {
    return number >= 0 && number < kAuthParameterCount ? kAuthParameterKeys[number] : nullptr;
}

constexpr const char* kTypeKey = "kFNKSimSupportUICCAuthenticationTypeKey";
constexpr const char* kSresKey = "kFNKSimSupportSIMAuthenticationSres";
constexpr const char* kKcKey = "kFNKSimSupportSIMAuthenticationKc";

void setPosixError(const qpc_object_t& reply, int64_t code) {
    qpc::qpc_dictionary_set_int64(reply, "kPosixError", code);
}

std::string hexText(const GroovalId& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xf]);
    }
    return text;
}

// Adds the embedded SIM's identities to the mobile-equipment information.
void addEmbeddedSimEquipmentInfo(const qpc_object_t& info) {
    auto service = getGroovalProfileService();
    if (!service) return;
    GroovalEquipmentInfo equipment;
    groovalQuery(equipment, service, mapTriState(getProductCapabilities().fEquipmentInfoSimInstance));
    if (equipment.eid) qpc::qpc_dictionary_set_string(info, "kFNKMobileEquipmentInfoCSN", hexText(*equipment.eid).c_str());
    if (equipment.text) qpc::qpc_dictionary_set_string(info, "kFNKMobileEquipmentInfoBaseVersion", equipment.text->c_str());
    if (equipment.first) {
        qpc::qpc_dictionary_set_string(info, "kFNKMobileEquipmentInfoBaseId", equipment.first->name.c_str());
        qpc::qpc_dictionary_set_string(info, "kFNKMobileEquipmentInfoBaseProfile", hexText(equipment.first->id).c_str());
    }
}
}  // namespace

namespace subscriber_handlers {

std::vector<uint8_t> makeEapSimRand(const std::vector<uint8_t>& challenge) {
    size_t n = std::min(challenge.size(), getMaxAuthChallengeLength());
    std::vector<uint8_t> rand(challenge.begin(), challenge.begin() + static_cast<std::ptrdiff_t>(n));
    rand.insert(rand.end(), 4, 0);
    return rand;
}

void getSimState(const qpc_object_t&, qpc_object_t& reply) {
    int64_t status = 8;
    if (auto sim = gatedSimModel()) status = getSimStatusCode(sim.get());
    qpc::qpc_dictionary_set_int64(reply, "kSubscriberSimState", status);
}

void getSimTrayStatus(const qpc_object_t&, qpc_object_t& reply) {
    auto service = getSharedSimModel();
    qpc::qpc_dictionary_set_int64(reply, "kSubscriberSimTrayStatus", service ? service->getSimTrayStatus() : 0);
}

void getMobileEquipmentInfo(const qpc_object_t&, qpc_object_t& reply) {
    qpc_object_t info;
    if (hasRadioModels(kRadioGate)) {
        if (QRMRadioModule* module = handlerRadioModule()) {
            std::optional<kestros::plist::Value> value = module->copyMobileEquipmentInfo();
            if (value && value->isDictionary()) info = qpc::fromPlist(*value);
        }
    }
    if (!info) return;
    addEmbeddedSimEquipmentInfo(info);
    qpc::qpc_dictionary_set_value(reply, "kSubscriberInfoDictionary", info);
}

void getFirmwareUpdateData(const qpc_object_t&, qpc_object_t& reply) {
    int32_t kind = getProductCapabilities().fFirmwareUpdateSimInstance;
    if (kind == 0) return;
    auto service = getGroovalProfileService();
    if (!service) return;
    // The answer comes later: the reply leaves the server's hands (it sends nothing now) and
    // goes out once, when the completion is done with it.
    auto holder = std::make_shared<fku::qpc::auto_reply>(fku::qpc::auto_reply::adopt(reply));
    reply = nullptr;
    groovalGetFirmwareUpdateInfo(*service, mapTriState(kind), [holder](bool success, bool) {
        if (!success) {
            logLine("Get Grooval FW Update Info error");
            holder->setInt64("kError", kPosixInvalidArgument);
        }
        holder->send();
    });
}

void getIdentityProperty(const qpc_object_t& request, qpc_object_t& reply) {
    auto sim = gatedSimModel();
    if (!sim) return;
    if (has(request, "kSubscriberImsi")) {
        std::string imsi;
        getImsi(sim.get(), imsi);
        qpc::qpc_dictionary_set_string(reply, "kSubscriberImsi", imsi.c_str());
    }
    if (has(request, "kSubscriberIccid")) {
        std::string iccid;
        getIccid(sim.get(), iccid);
        qpc::qpc_dictionary_set_string(reply, "kSubscriberIccid", iccid.c_str());
    }
    uint8_t buffer[32];
    size_t length = sizeof buffer;
    if (has(request, "kSubscriberGid1") && copyGid1(sim.get(), buffer, length)) {
        qpc::qpc_dictionary_set_data(reply, "kSubscriberGid1", buffer, length);
    }
    length = sizeof buffer;
    if (has(request, "kSubscriberGid2") && copyGid2(sim.get(), buffer, length)) {
        qpc::qpc_dictionary_set_data(reply, "kSubscriberGid2", buffer, length);
    }
}

void getPublicProperty(const qpc_object_t& request, qpc_object_t& reply) {
    if (!has(request, "kSubscriberMnc") || !hasRadioModels(kRadioGate)) return;
    qpc::qpc_dictionary_set_string(reply, "kSubscriberMnc", SubscriberUtility::instance()->getHomeMnc().c_str());
}

void getProperty(const qpc_object_t& request, qpc_object_t& reply) {
    if (auto sim = gatedSimModel()) {
        if (has(request, "kSubscriberPinRetryCount")) {
            qpc::qpc_dictionary_set_int64(reply, "kSubscriberPinRetryCount", getPinRetryCount(sim.get()));
        }
        if (has(request, "kSubscriberPukRetryCount")) {
            qpc::qpc_dictionary_set_int64(reply, "kSubscriberPukRetryCount", getPukRetryCount(sim.get()));
        }
        // The last SRES and Kc are authentication results: only clients that may authenticate
        // read them, not every holder of the general entitlement.
        if (has(request, "kSubscriberAuthInfo") && senderHoldsEntitlement(request, kQpcEntitlementSimAuthentication)) {
            std::vector<uint8_t> rand, sres, kc;
            if (copyAuthInfo(sim.get(), rand, sres, kc)) {
                qpc_object_t dict = qpc::qpc_dictionary_create();
                setData(dict, kSresKey, sres);
                setData(dict, kKcKey, kc);
                qpc::qpc_dictionary_set_value(reply, "kSubscriberAuthInfo", dict);
            }
        }
    }
    if (has(request, "kSubscriberMcc") && hasRadioModels(kRadioGate)) {
        qpc::qpc_dictionary_set_string(reply, "kSubscriberMcc", SubscriberUtility::instance()->getHomeMcc().c_str());
    }
    if (has(request, "kSubscriberLastKnownMcc") && hasRadioModels(kRadioGate)) {
        qpc::qpc_dictionary_set_string(reply, "kSubscriberLastKnownMcc",
                                       SubscriberUtility::instance()->getLastKnownHomeMcc().c_str());
    }
    if (has(request, "kSubscriberNetworkSelectionMenuAvailable") && hasRadioModels(kSimModelGate)) {
        qpc::qpc_dictionary_set_bool(reply, "kSubscriberNetworkSelectionMenuAvailable", isNetworkSelectionMenuEnabled());
    }
}

void pinUnlock(const qpc_object_t& request) {
    std::string pin = readString(request, "kSubscriberPin");
    if (auto sim = gatedSimModel()) verifyPin(sim.get(), pin);
}

void pukUnlock(const qpc_object_t& request) {
    std::string newPin = readString(request, "kSubscriberPin");
    std::string puk = readString(request, "kSubscriberPuk");
    if (auto sim = gatedSimModel()) unblockPin(sim.get(), puk, newPin);
}

void activityUrl(const qpc_object_t& request) {
    std::string url = readString(request, "kSubscriberActivityUrl");
    if (hasRadioModels(kRadioGate)) ServerUpdater::instance()->saveActivityReportUrl(url);
}

void authenticate(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels(kSimModelGate)) return;
    std::optional<std::vector<uint8_t>> challenge = readData(request, "kSubscriberAuthChallenge");
    if (!challenge) return;
    SimAuthRequest record;
    record.challenge = *challenge;
    record.rand = makeEapSimRand(*challenge);
    record.connection = qpc::qpc_dictionary_get_remote_connection(request);

    auto service = getSharedSimModel();
    if (!service) {
        logLine("Subscriber service is not running");
        setPosixError(reply, kPosixNoSuchService);
        return;
    }
    qpc::qpc_connection_t connection = record.connection;
    std::vector<uint8_t> rand = record.rand;
    service->authenticateSim("qpc", rand, record, [connection](const SimAuthParameters& result) {
        auto sres = result.find(kSimAuthParamSres);
        auto kc = result.find(kSimAuthParamKc);
        if (sres != result.end() && kc != result.end()) {
            logLine("EAP-SIM result success");
            qpc_object_t dict = qpc::qpc_dictionary_create();
            setData(dict, kSresKey, sres->second);
            setData(dict, kKcKey, kc->second);
            TVNQpcServer::sendNotificationToClient(connection, kFNKEventSIMAuthenticationInfo, dict, nullptr);
        } else {
            logger().logf(fku::level::kInfo, "EAP-SIM result missing info: (sres=%d, kc=%d)", sres != result.end() ? 1 : 0,
                          kc != result.end() ? 1 : 0);
            TVNQpcServer::sendNotificationToClient(connection, kFNKEventSIMAuthenticateFailed, nullptr, nullptr);
        }
    });
}

void uiccAuthenticationInfo(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels(kSimModelGate)) {
        setPosixError(reply, kPosixNotSupported);
        return;
    }
    qpc_object_t info = qpc::qpc_dictionary_get_value_of_type(request, "kUICCAuthenticationInfo", qpc::QPC_TYPE_DICTIONARY);
    if (!info) {
        logLine("No UIM authentication info present");
        setPosixError(reply, kPosixInvalidArgument);
        return;
    }
    qpc::qpc_connection_t connection = qpc::qpc_dictionary_get_remote_connection(request);
    if (qpc::qpc_get_type(connection) != qpc::QPC_TYPE_CONNECTION) {
        logLine("Unable to cache remote connection");
        return;
    }
    auto service = getSharedSimModel();
    if (!service) {
        logLine("Subscriber service is not running");
        setPosixError(reply, kPosixNoSuchService);
        return;
    }
    const char* typeText = qpc::qpc_dictionary_get_string(info, kTypeKey);
    if (!typeText) {
        logLine("No authentication type specified");
        setPosixError(reply, kPosixInvalidArgument);
        return;
    }
    SimAuthType type;
    if (std::string_view(typeText) == "kFNKSimSupportUICCAuthenticationTypeEAPSIM") {
        type = kEAP_SIM;
    } else if (std::string_view(typeText) == "kFNKSimSupportUICCAuthenticationTypeEAPAKA") {
        type = kEAP_AKA;
    } else {
        setPosixError(reply, kPosixInvalidArgument);
        return;
    }
    SimAuthParameters parameters;
    qpc::qpc_dictionary_apply(info, [&parameters](const char* key, const qpc_object_t& value) {
        std::optional<int32_t> number = authParameterNumber(key);
        if (!number) {
            logLine("Unable to convert auth info type");
            return true;
        }
        std::vector<uint8_t> bytes;
        if (qpc::qpc_get_type(value) == qpc::QPC_TYPE_DATA) {
            const auto* p = static_cast<const uint8_t*>(qpc::qpc_data_get_bytes_ptr(value));
            bytes.assign(p, p + qpc::qpc_data_get_length(value));
        }
        parameters[*number] = std::move(bytes);
        return true;
    });
    service->authenticateUicc("qpc", type, parameters, [connection](const SimAuthParameters& result) {
        qpc_object_t dict = qpc::qpc_dictionary_create();
        for (const auto& [number, bytes] : result) {
            const char* key = authParameterKey(number);
            if (!key) {
                logLine("Unable to find client key for auth info");
                continue;
            }
            setData(dict, key, bytes);
        }
        TVNQpcServer::sendNotificationToClient(connection, kFNKEventUIMAuthenticationInfo, dict, nullptr);
    });
}

}  // namespace subscriber_handlers

void registerSubscriberRequestHandlers(TVNQpcServer& server) {
    using namespace subscriber_handlers;
    using H = TVNQpcServer::Handler;
    using R = TVNQpcServer::ReplyHandler;
    TVNQpcServer::registerHandler(0, server, "kSubscriberGetSimState", R(getSimState), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSubscriberGetSimTrayStatus", R(getSimTrayStatus), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSubscriberGetMobileEquipmentInfo", R(getMobileEquipmentInfo),
                                  kQpcEntitlementIdentity);
    TVNQpcServer::registerHandler(0, server, "kSubscriberGetFirmwareUpdateData", R(getFirmwareUpdateData),
                                  kQpcEntitlementIdentity);
    TVNQpcServer::registerHandler(0, server, "kSubscriberGetIdentityProperty", R(getIdentityProperty),
                                  kQpcEntitlementIdentity);
    TVNQpcServer::registerHandler(0, server, "kSubscriberGetPublicProperty", R(getPublicProperty), kQpcEntitlementPublic);
    TVNQpcServer::registerHandler(0, server, "kSubscriberGetProperty", R(getProperty), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSubscriberPinUnlock", H(pinUnlock), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSubscriberPukUnlock", H(pukUnlock), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSubscriberActivityUrl", H(activityUrl), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSubscriberAuthenticate", R(authenticate),
                                  kQpcEntitlementSimAuthentication);
    TVNQpcServer::registerHandler(0, server, "kUICCAuthenticationInfo", R(uiccAuthenticationInfo),
                                  kQpcEntitlementSimAuthentication);
}

static int s_subscriberToken = TVNQpcServer::registerHandlerSetup(0, registerSubscriberRequestHandlers);
