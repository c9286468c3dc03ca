#include "Telvane/Source/TVNQpcServer/Handlers/BatteryAndSmsHandlers.h"

#include <atomic>

#include "QRM/Modules/Common/BatteryMeasurementModel.h"
#include "QRM/Modules/Data/CFRunLoopEventSender.h"
#include "QRM/Modules/Nimbrel/NimbrelVVMCfg.h"
#include "QRM/Modules/SMS/SMSModel.h"
#include "QRM/Modules/SMS/VisualVoicemailModel.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/Handlers/RadioModuleAccess.h"
#include "Telvane/Source/TVNQpcServer/Handlers/SubscriberRequestArgs.h"

namespace qpc = kestros::qpc;
using namespace handlerargs;
using kestros::qpc::qpc_object_t;

namespace {
constexpr uint32_t kBatteryGate = 4;
constexpr uint32_t kSmsGate = 131072;
constexpr uint32_t kRadioGate = 4096;

// Made per use: the daemon's log server may be replaced (tests do).
fku::StaticLogger batteryLogger() { return makeStaticLogger(kQRMLogModuleReg); }
// Made per use: the daemon's log server may be replaced (tests do).
fku::StaticLogger smsLogger() { return makeStaticLogger(kQRMLogModuleSms); }
void batteryLog(const char* text) { batteryLogger().write(fku::level::kInfo, text); }
void smsLog(const char* text) { smsLogger().write(fku::level::kInfo, text); }

std::shared_ptr<BatteryMeasurementModel> batteryModel() {
    return hasRadioModels(kBatteryGate) ? radioBatteryMeasurementModel() : nullptr;
}

std::atomic<int> gInternalOverride{-1};

// Client-made cell broadcasts are test tools.
bool acceptsClientCellBroadcasts() {
    int o = gInternalOverride.load();
    return o < 0 ? IsInternalBuild() : o == 1;
}

// An absent SMS model counts like a failed gate.
std::shared_ptr<sms::Model> smsModel() { return hasRadioModels(kSmsGate) ? sms::Model::instance() : nullptr; }
}  // namespace

namespace battery_handlers {

void getProperty(const qpc_object_t& request, qpc_object_t& reply) {
    if (has(request, "kBatteryMeasurementModelBatteryCapacity")) {
        batteryLog(" ## server_FNKGetBatteryCapacity");
        if (auto m = batteryModel()) {
            qpc::qpc_dictionary_set_int64(reply, "kBatteryMeasurementModelBatteryCapacityValue", m->getBatteryCapacity());
            qpc::qpc_dictionary_set_bool(reply, "kBatteryMeasurementModelBatteryLow", m->isBatteryLow());
        } else {
            qpc::qpc_dictionary_set_value(reply, "kBatteryMeasurementModelBatteryCapacityValue", qpc::qpc_null_create());
            qpc::qpc_dictionary_set_bool(reply, "kBatteryMeasurementModelBatteryLow", false);
        }
    }
    if (has(request, "kBatteryMeasurementModelTemperature")) {
        batteryLog(" ## server_FNKGetTemperature");
        int32_t sensor = readInt32(request, "kBatteryMeasurementModelTemperatureSensor");
        bool valid = false;
        int32_t filtered = 0, raw = 0;
        if (auto m = batteryModel()) {
            int32_t f = 0, r = 0;
            if (m->getTemperature(sensor, f, r)) {
                valid = true;
                filtered = f;
                raw = r;
            }
        }
        qpc::qpc_dictionary_set_bool(reply, "kBatteryMeasurementModelValid", valid);
        qpc::qpc_dictionary_set_int64(reply, "kBatteryMeasurementModelTemperatureFiltered", filtered);
        qpc::qpc_dictionary_set_int64(reply, "kBatteryMeasurementModelTemperatureRaw", raw);
    }
}

void setProperty(const qpc_object_t& request) {
    if (has(request, "kBatteryMeasurementModelTemperatureFilter")) {
        batteryLog("## server_FNKSetTemperatureFilter");
        if (auto m = batteryModel()) {
            m->setTemperatureFilter(readInt64(request, "kBatteryMeasurementModelTemperatureSensor"),
                                    readInt32(request, "kBatteryMeasurementModelTemperatureDecay"));
        }
    }
    if (has(request, "kBatteryMeasurementModelMaxTemperature")) {
        batteryLog("## server_FNKSetMaxTemperature");
        if (auto m = batteryModel()) m->setMaxTemperature(readInt32(request, "kBatteryMeasurementModelTemperatureMax"));
    }
    if (has(request, "kBatteryMeasurementModelTemperatureUpdate")) {
        batteryLog("## server_FNKSetPeriodicTemperatureUpdate");
        if (auto m = batteryModel()) {
            m->setPeriodicTemperatureUpdate(readInt32(request, "kBatteryMeasurementModelTemperatureUpdateSeconds"));
        }
    }
}

}  // namespace battery_handlers

namespace sms_handlers {

void setCellBroadcastService(const qpc_object_t& request) {
    if (auto m = smsModel()) m->setCellBroadcastEnabled(readBool(request, "kSmsCellBroadcastEnabled"));
}

void getCellBroadcastService(const qpc_object_t&, qpc_object_t& reply) {
    if (auto m = smsModel()) qpc::qpc_dictionary_set_bool(reply, "kSmsCellBroadcastEnabled", m->isCellBroadcastEnabled());
}

void getCellBroadcastSettingForAlertType(const qpc_object_t& request, qpc_object_t& reply) {
    smsLog("Request to GET the CB setting");
    auto m = smsModel();
    if (!m) {
        qpc::qpc_dictionary_set_bool(reply, "kDidSucceed", false);
        return;
    }
    bool enabled = false;
    bool success = m->getCellBroadcastSetting(readOptionalString(request, "kSmsCellBroadcastAlertTypes"), enabled);
    if (success) qpc::qpc_dictionary_set_bool(reply, "kSmsCellBroadcastEnabled", enabled);
    qpc::qpc_dictionary_set_bool(reply, "kDidSucceed", success);
}

void setCellBroadcastSettingForAlertType(const qpc_object_t& request, qpc_object_t& reply) {
    qpc::qpc_dictionary_set_bool(reply, "kDidSucceed", false);
    bool enabled = readBool(request, "kSmsCellBroadcastEnabled");
    smsLog("Request to SET the CB setting");
    auto m = smsModel();
    if (!m) return;
    std::optional<std::string> type = readOptionalString(request, "kSmsCellBroadcastAlertTypes");
    bool success = m->setCellBroadcastSetting(type, enabled);
    qpc::qpc_dictionary_set_value(reply, "kSmsCellBroadcastAlertTypes",
                                  type ? qpc::qpc_string_create(type->c_str()) : qpc::qpc_null_create());
    qpc::qpc_dictionary_set_bool(reply, "kDidSucceed", success);
}

void copyCellBroadcastAlertTypes(const qpc_object_t&, qpc_object_t& reply) {
    smsLog("Request to get all cell broadcast types");
    auto m = smsModel();
    if (!m) return;
    qpc_object_t types = m->copyCellBroadcastAlertTypes();
    if (qpc::qpc_get_type(types) == qpc::QPC_TYPE_DICTIONARY) {
        qpc::qpc_dictionary_set_value(reply, "kSmsCellBroadcastAlertTypes", types);
    } else {
        qpc::qpc_dictionary_set_string(reply, "kSmsCellBroadcastAlertTypes", "Failed to create a dictionary");
    }
}

void getTestModeFunction(const qpc_object_t&, qpc_object_t& reply) {
    uint32_t mode = 0, options = 255;
    if (hasRadioModels(kRadioGate)) {
        uint32_t m = 0, o = 0;
        if (radioGetTestMode(m, o)) {
            mode = m;
            options = o;
        }
    }
    qpc::qpc_dictionary_set_int64(reply, "kSmsTestMode", mode);
    qpc::qpc_dictionary_set_int64(reply, "kSmsTestModeOptions", options);
}

void setTestModeFunction(const qpc_object_t& request) {
    if (!hasRadioModels(kRadioGate)) return;
    radioSetTestMode(static_cast<uint32_t>(readInt64(request, "kSmsTestMode")),
                     static_cast<uint32_t>(readInt64(request, "kSmsTestModeOptions")));
}

void setInternalBuildForTests(std::optional<bool> internal) { gInternalOverride = internal ? (*internal ? 1 : 0) : -1; }

void sendCellBroadcast(const qpc_object_t& request) {
    // Every registered client would show this text as a received broadcast (an emergency alert,
    // possibly): only test builds take it from a client.
    if (!acceptsClientCellBroadcasts()) {
        smsLog("Ignoring client-sent cell broadcast: not an internal build");
        return;
    }
    std::string header = "CB [1, 0, 131073]";
    if (header.size() > kCellBroadcastHeaderLimit) header.resize(kCellBroadcastHeaderLimit);
    std::string message = readString(request, "kSmsSendCellBroadcast");
    if (message.size() > kCellBroadcastMessageLimit) message.resize(kCellBroadcastMessageLimit);
    CFRunLoopEventSender::post(kFNKEventSMSMessageCellBroadcastReceived, 0, nullptr, std::nullopt, header, "", message);
}

void setSmsTestingMode(const qpc_object_t& request, qpc_object_t&) {
    if (auto m = smsModel()) m->setSmsTestingMode(readBool(request, "kSetSMSTestingMode"));
}

void injectCellBroadcastMessage(const qpc_object_t& request) {
    if (!acceptsClientCellBroadcasts()) {
        smsLog("Ignoring injected cell broadcast: not an internal build");
        return;
    }
    if (auto m = smsModel()) m->injectCellBroadcast(readString(request, "kInjectCellBroadcastMessage"));
}

void getVoicemailCount(const qpc_object_t&, qpc_object_t& reply) {
    bool available = false;
    int32_t count = 0;
    auto vvm = getVisualVoicemailModel();
    auto replyUrl = [&reply, &vvm] {
        if (!vvm) return;
        std::string url = vvm->copyVoicemailUrl();
        if (!url.empty()) qpc::qpc_dictionary_set_string(reply, "kVoicemailUrl", url.c_str());
    };
    if (smsModel()) {
        replyUrl();
        if (vvm) {
            available = vvm->isVoicemailAvailable();
            count = available && vvm->hasVoicemailCount() ? vvm->getVoicemailCount() : 0;
        }
    } else {
        smsLog("sGetVoicemailCount: kSmsModel is not supported, check Nimbrel transport");
        auto cfg = NimbrelVVMCfg::instance();
        int32_t n = cfg ? cfg->getVoicemailCount() : 0;
        if (n != 0) {
            replyUrl();
            available = true;
            count = n;
        }
    }
    qpc::qpc_dictionary_set_bool(reply, "kVoicemailAvailable", available);
    qpc::qpc_dictionary_set_int64(reply, "kVoicemailCount", count);
    smsLogger().logf(fku::level::kInfo, "sGetVoicemailCount: available:%s, cnt:%d", available ? "true" : "false", count);
}

}  // namespace sms_handlers

void registerBatteryMeasurementRequestHandlers(TVNQpcServer& server) {
    TVNQpcServer::registerHandler(0, server, "kBatteryMeasurementModelGetProperty",
                                  TVNQpcServer::ReplyHandler(battery_handlers::getProperty), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kBatteryMeasurementModelSetProperty",
                                  TVNQpcServer::Handler(battery_handlers::setProperty), kQpcEntitlementSpi);
}

void registerSmsRequestHandlers(TVNQpcServer& server) {
    using namespace sms_handlers;
    using H = TVNQpcServer::Handler;
    using R = TVNQpcServer::ReplyHandler;
    TVNQpcServer::registerHandler(0, server, "kSmsSetCellBroadcastService", H(setCellBroadcastService), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSmsGetCellBroadcastService", R(getCellBroadcastService), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSmsGetCellBroadcastSettingForAlertType",
                                  R(getCellBroadcastSettingForAlertType), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSmsSetCellBroadcastSettingForAlertType",
                                  R(setCellBroadcastSettingForAlertType), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSmsCopyCellBroadcastAlertTypes", R(copyCellBroadcastAlertTypes),
                                  kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSmsGetTestModeFunction", R(getTestModeFunction), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSmsSetTestModeFunction", H(setTestModeFunction), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSmsSendCellBroadcast", H(sendCellBroadcast), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSetSMSTestingMode", R(setSmsTestingMode), kQpcEntitlementInternal);
    TVNQpcServer::registerHandler(0, server, "kInjectCellBroadcastMessage", H(injectCellBroadcastMessage),
                                  kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kGetVoicemailCount", R(getVoicemailCount), kQpcEntitlementSpi);
}

static int s_batteryToken = TVNQpcServer::registerHandlerSetup(0, registerBatteryMeasurementRequestHandlers);
static int s_smsToken = TVNQpcServer::registerHandlerSetup(0, registerSmsRequestHandlers);
