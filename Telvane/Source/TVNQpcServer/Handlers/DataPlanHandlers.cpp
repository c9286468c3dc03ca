#include "Telvane/Source/TVNQpcServer/Handlers/DataPlanHandlers.h"

#include "QRM/Modules/Data/CellularDataPlanManager.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/Handlers/DataRadioAccess.h"
#include "Telvane/Source/TVNQpcServer/Handlers/DataRequestArgs.h"

namespace dataplan {
namespace {

using namespace kestros::qpc;

// Made per use: the log server is replaced when the daemon (or a test) restarts it.
fku::StaticLogger logger() { return makeStaticLogger("cdp"); }

}  // namespace

void setProperty(const qpc_object_t& request) {
    if (!hasRadioModels(kModelRegistration)) return;
    if (!dataargs::has(request, "kCDPAccountUpdate")) return;
    bool success = dataargs::getBoolean(request, "kCDPAccountUpdate").value_or(false);
    logger().logf(fku::level::kInfo, "Cellular data plan was updated. Successful? %s", success ? "yes" : "no");
    if (auto manager = getCellularDataPlanManager()) manager->accountUpdated(success);
}

void getProperty(const qpc_object_t& request, qpc_object_t& reply) {
    if (dataargs::has(request, "kCDPAccountNew")) {
        bool isNew = false;
        if (hasRadioModels(kModelRegistrationAndSim)) {
            isNew = dataradio::hasCellularDataBeenUsedForSubscriberIDs(dataradio::getSubscriberID());
        }
        qpc_dictionary_set_bool(reply, "kCDPAccountNew", isNew);
        return;
    }
    if (dataargs::has(request, "kCDPAccountURL")) {
        if (!hasRadioModels(kModelAccountURL)) return;
        auto manager = getCellularDataPlanManager();
        if (!manager) return;
        if (std::optional<std::string> url = manager->copyAccountURL()) {
            qpc_dictionary_set_string(reply, "kCDPAccountURL", url->c_str());
        }
    }
}

void deviceInfo(const qpc_object_t&, qpc_object_t& reply) {
    if (!hasRadioModels(kModelRegistration)) return;
    std::optional<kestros::plist::Value> info = dataradio::copyCellularDataPlanDeviceInfo();
    if (info && info->isDictionary()) {
        dataargs::setPlist(reply, "kCDPDeviceInfo", *info);
    } else {
        qpc_dictionary_set_value(reply, "kCDPDeviceInfo", qpc_null_create());
    }
}

void setWebsheetVisibility(const qpc_object_t& request) {
    if (!hasRadioModels(kModelRegistration)) return;
    std::optional<int64_t> value = dataargs::getInteger(request, "kCDPSetWebsheetVisibility");
    if (!value) {
        std::optional<bool> flag = dataargs::getBoolean(request, "kCDPSetWebsheetVisibility");
        if (!flag) return;
        value = *flag ? 1 : 0;
    }
    int lowByte = static_cast<int>(*value & 0xff);
    logger().logf(fku::level::kInfo, "QPC SetDataPlanWebSheetVisibility %d", lowByte);
    if (auto manager = getCellularDataPlanManager()) manager->setWebSheetVisible(lowByte != 0);
}

void registerDataPlanRequestHandlers(TVNQpcServer& server) {
    using H = TVNQpcServer::Handler;
    using R = TVNQpcServer::ReplyHandler;
    TVNQpcServer::registerHandler(0, server, "kCDPSetProperty", H(setProperty), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kCDPGetProperty", R(getProperty), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kCDPDeviceInfo", R(deviceInfo), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kCDPSetWebsheetVisibility", H(setWebsheetVisibility), kQpcEntitlementSpi);
}

}  // namespace dataplan

namespace {
const int s_dataPlanToken = TVNQpcServer::registerHandlerSetup(0, dataplan::registerDataPlanRequestHandlers);
}  // namespace
