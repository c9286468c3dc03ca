#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataHandlers.h"

#include <string>
#include <vector>

#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Modules/Data/CellularDataPlanManager.h"
#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Modules/Data/PacketDataAssertions.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "QRM/Modules/Data/QpcAssertionServer.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "QRM/Modules/Nimbrel/NimbrelVVMCfg.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/DataService/DataConnectionServiceType.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "Telvane/Source/TVNQpcServer/Handlers/DataRadioAccess.h"
#include "Telvane/Source/TVNQpcServer/Handlers/DataRequestArgs.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"

namespace packetdata {
namespace {

using namespace kestros::qpc;
using dataargs::getBoolean;
using dataargs::getInteger;
using dataargs::has;

constexpr const char* kContextIdKey = "kPacketContextIdentifer";  // the wire spells it so
constexpr const char* kServiceTypeKey = "kPacketServiceType";
constexpr const char* kStatusKey = "kPacketStatus";
constexpr const char* kFamilyKey = "kPacketDataFamily";
constexpr const char* kQosInfoKey = "kQOSInfo";
constexpr const char* kAssertionNameKey = "kAssertionName";
constexpr const char* kDidSucceedKey = "kDidSucceed";

// Made per use: the log server is replaced when the daemon (or a test) restarts it.
fku::StaticLogger logger() { return makeStaticLogger("qpc"); }

void info(const char* text) { logger().log(fku::level::kInfo, "{}", text); }

int32_t contextCount() { return getProductCapabilities().fPdpContextCount; }

bool contextInRange(int64_t id) { return id >= 0 && id < contextCount(); }

std::string clientName(const qpc_object_t& request) {
    std::string name = TVNQpcServer::getClientNameForMessage(request);
    return name.empty() ? "<unknown>" : name;
}

std::string reasonFor(const qpc_object_t& request, const char* requestName) {
    return "Client [" + clientName(request) + "] via qpc:" + requestName;
}

// Queues the holding for the requesting connection; the reply does not wait for it. False when
// nothing could be queued: no server, or no kind of that name was registered.
bool takeAssertion(const qpc_object_t& request, const std::string& kind, const std::string& holderName) {
    auto server = TVNQpcServer::instance();
    if (!server || !isPacketDataAssertionRegistered(kind)) {
        logger().logf(fku::level::kNotice, "No assertion kind '%s' is registered; %s holds nothing", kind.c_str(),
                      holderName.c_str());
        return false;
    }
    server->addClientAssertion(kind, qpc_dictionary_get_remote_connection(request), holderName);
    return true;
}

// "kDidSucceed" when the holding was queued, else "kPosixError" 19 (no such service).
void answerTaken(qpc_object_t& reply, bool taken) {
    if (taken) qpc_dictionary_set_bool(reply, kDidSucceedKey, true);
    else qpc_dictionary_set_int64(reply, "kPosixError", 19);
}

std::string assertionName(const qpc_object_t& request, const char* fallback) {
    return dataargs::getString(request, kAssertionNameKey).value_or(fallback);
}

std::optional<kestros::plist::Value> carrierValue(const char* key) {
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    return settings->copyValue(kCarrierBundleDomain, key, std::nullopt, false);
}

bool isPrimaryDevice() { return !getProductCapabilities().fPhoneServicesSecondary; }

int64_t cellularAccountResetAllowed() {
    bool errorFlag = false;
    if (auto manager = getCellularDataPlanManager()) {
        errorFlag = manager->getLastActivationError();
    } else {
        auto service = getPacketDataService();
        errorFlag = service && service->getLastInternetActivateError() != 0;
        logger().logf(fku::level::kInfo, "%s: Querying data plan expired from lastActivateError: %d",
                      "kPacketGetProperty", errorFlag ? 1 : 0);
    }
    if (isNotOnCDMARadio() && !useAPNValuesFromOMADM()) return 0;
    if (isPrimaryDevice() || !errorFlag) return 0;
    auto registration = getSharedRegistrationModel();
    if (!registration) return 0;
    return isRegistered(static_cast<RegistrationStatus>(registration->getRegistrationStatus())) ? 1 : 0;
}

void switchContextById(const qpc_object_t& request, bool withFamily, const char* requestName,
                       const char* invalidFormat) {
    if (!hasRadioModels(kModelPacketData)) return;
    std::optional<int64_t> id = getInteger(request, kContextIdKey);
    if (!id) return;
    if (!contextInRange(*id)) {
        logger().logf(fku::level::kInfo, invalidFormat, static_cast<int>(*id));
        return;
    }
    bool activate = getInteger(request, kStatusKey, 0) != 0;
    uint32_t family = withFamily ? static_cast<uint32_t>(getInteger(request, kFamilyKey, 0)) : 0;
    if (withFamily) logger().logf(fku::level::kInfo, "Calling setContextActiveById, protocols 0x%x", family);
    if (auto service = getPacketDataService()) {
        service->setContextActiveById(static_cast<int32_t>(*id), activate, family, reasonFor(request, requestName));
    }
}

void switchConnection(const qpc_object_t& request, bool withFamily, const char* requestName) {
    if (!hasRadioModels(kModelPacketData)) return;
    uint32_t type = static_cast<uint32_t>(getInteger(request, kServiceTypeKey, 0));
    bool activate = getInteger(request, kStatusKey, 0) != 0;
    uint32_t family = withFamily ? static_cast<uint32_t>(getInteger(request, kFamilyKey, 0)) : 0;
    if (withFamily) {
        logger().logf(fku::level::kInfo, "Calling server_FNKSetPacketProtocolActiveByType, protocols 0x%x", family);
    } else {
        logger().logf(fku::level::kInfo, "Calling server_FNKSetPacketContextActiveByType() = %d", activate ? 1 : 0);
    }
    if (auto service = getPacketDataService()) {
        service->setConnectionActive(type, activate, family, reasonFor(request, requestName));
    }
}

void setCellularDataDisallowed(bool value) {
    if (!hasRadioModels()) return;
    info("Calling server_FNKSetCellularDataIsDisallowed()");
    if (value == DataBlocked()) return;
    storeDataBlocked(value);
    event::data::recalculateConnectionAvailability.fire(false, "Data Block change");
    auto service = getPacketDataService();
    if (!service) return;
    if (!value) {
        service->setInterfaceAvailability(true, InterfaceAvailabilitySource::kDataDisabledButton);
        service->reInitThrottleTimer("due to kCellularDataDisallow", -1, true);
    } else {
        service->setInterfaceAvailability(false, InterfaceAvailabilitySource::kDataDisabledButton);
        service->deactivateAllContexts(kDataContextDeactivateCellularDataOff, true);
    }
}

}  // namespace

void getProperty(const qpc_object_t& request, qpc_object_t& reply) {
    if (has(request, "kPacketContextCount")) {
        uint64_t count = hasRadioModels(kModelPacketData) ? static_cast<uint64_t>(std::max(contextCount(), 0)) : 0;
        logger().logf(fku::level::kInfo, "Getting %s of type %s with result %lu", "kPacketGetProperty",
                      "kPacketContextCount", static_cast<unsigned long>(count));
        qpc_dictionary_set_int64(reply, "kPacketContextCount", static_cast<int64_t>(count));
    } else if (has(request, "kPacketDormancy")) {
        bool v = hasRadioModels(kModelRadio) && dataradio::isFastDormancySupportEnabled();
        qpc_dictionary_set_int64(reply, "kPacketDormancy", v ? 1 : 0);
    } else if (has(request, "kEnableCellularData")) {
        info("Calling server_FNKGetCellularDataIsEnabled()");
        bool v = hasRadioModels(kModelRadio) && dataradio::getCellularDataIsEnabledByUser();
        qpc_dictionary_set_int64(reply, "kEnableCellularData", v ? 1 : 0);
    } else if (has(request, "kCellularDataHideIndicator")) {
        info("Calling server_FNKServerConnectionHideDataIndicator()");
        auto manager = hasRadioModels(kModelRadio) ? getCellularDataPlanManager() : nullptr;
        qpc_dictionary_set_int64(reply, "kCellularDataHideIndicator", manager && manager->hideDataIndicator() ? 1 : 0);
    } else if (has(request, "kCellularDataHideRatIndicator")) {
        info("Calling server_FNKServerConnectionHideRatIndicator()");
        auto manager = hasRadioModels(kModelRadio) ? getCellularDataPlanManager() : nullptr;
        qpc_dictionary_set_int64(reply, "kCellularDataHideRatIndicator", manager && manager->hideRatIndicator() ? 1 : 0);
    } else if (has(request, "kCellularDataDisallow")) {
        bool v = false;
        if (hasRadioModels()) {
            info("Calling server_FNKGetCellularDataIsDisallowed()");
            v = DataBlocked();
        }
        qpc_dictionary_set_int64(reply, "kCellularDataDisallow", v ? 1 : 0);
    } else if (has(request, "kDataRoaming")) {
        int64_t v = 0;
        if (hasRadioModels(kModelPacketDataRegistration)) {
            RoamingHandler::instance();
            v = 1;
        }
        qpc_dictionary_set_int64(reply, "kDataRoaming", v);
    } else if (has(request, "kTetheringEditing")) {
        int64_t v = 0;
        if (hasRadioModels(kModelTetheringEditing)) {
            info("Calling server_FNKIsTetheringEditingSupported()");
            // The mandatory-verify SIM list is not kept on this device.
            v = 0;
        }
        qpc_dictionary_set_int64(reply, "kTetheringEditing", v);
    } else if (has(request, "kCellularAccountReset")) {
        int64_t v = 0;
        if (hasRadioModels(kModelPacketDataRegistration)) {
            info("Calling server_FNKGetResetCellularAccountSettingsIsAllowed()");
            v = cellularAccountResetAllowed();
        }
        qpc_dictionary_set_int64(reply, "kCellularAccountReset", v);
    } else if (has(request, "kMTU")) {
        int64_t v = 0;
        if (hasRadioModels(kModelPacketData)) {
            if (KernixPDPManager* manager = getPDPManager(0)) v = manager->getMTU();
        }
        qpc_dictionary_set_int64(reply, "kMTU", v);
    } else if (has(request, "kEULocalBreakOutAvailable")) {
        qpc_dictionary_set_bool(reply, "kEULocalBreakOutAvailable", EULBO_APN_Storage::instance().isAvailable());
    } else if (has(request, "kEULocalBreakOutEnabled")) {
        qpc_dictionary_set_bool(reply, "kEULocalBreakOutEnabled", EULBO_APN_Storage::instance().isEnabled());
    }
}

void setProperty(const qpc_object_t& request) {
    if (has(request, "kPacketForceDormancy")) {
        if (!hasRadioModels(kModelRadio)) return;
        info("client request to force dormancy");
        dataradio::forceFastDormancyAfterDelay();
    } else if (has(request, "kPacketDormancy")) {
        if (!hasRadioModels(kModelRadio)) return;
        bool v = getBoolean(request, "kPacketDormancy").value_or(false);
        logger().logf(fku::level::kInfo, "client request to enable dormancy %s", v ? "TRUE" : "FALSE");
        dataradio::enableFastDormancySupport(v, true);
    } else if (has(request, "kEnableCellularData")) {
        if (!hasRadioModels(kModelCellularDataSwitch)) return;
        info("Calling server_FNKSetCellularDataIsEnabled()");
        bool v = (getInteger(request, "kEnableCellularData", 0) & 0xff) != 0;
        if (v == dataradio::getCellularDataIsEnabledByUser()) return;
        if (auto service = getPacketDataService()) {
            service->setInterfaceAvailability(false, InterfaceAvailabilitySource::kDataEnabled);
        }
        dataradio::setCellularDataIsEnabled(v, true);
        handleCellularDataPreferenceChanged(v ? 1 : 0);
    } else if (has(request, "kCellularDataDisallow")) {
        setCellularDataDisallowed(getBoolean(request, "kCellularDataDisallow").value_or(false));
    } else if (has(request, "kDataRoaming")) {
        if (!hasRadioModels(kModelPacketDataRegistration)) return;
        RoamingHandler::instance()->setDataRoaming(getBoolean(request, "kDataRoaming").value_or(false));
    } else if (has(request, "kEULocalBreakOutEnabled")) {
        bool v = getBoolean(request, "kEULocalBreakOutEnabled").value_or(false);
        logger().logf(fku::level::kInfo, "client request: EU LBO set to %s", v ? "TRUE" : "FALSE");
        if (EULBO_APN_Storage::instance().setEnabled(v)) {
            ResetAllPacketHandlersAPNs(kEULocalBreakOutEnabled, true, -1, false);
        }
    }
}

void vvmEventPush(const qpc_object_t& request) {
    int32_t count = static_cast<int32_t>(getInteger(request, "kVVMEventPushCount", 1));
    if (auto cfg = NimbrelVVMCfg::instance()) cfg->manualVVMEventPush(count);
}

void nimbrelAccountReset(const qpc_object_t&) {
    if (auto services = PhoneServicesInterface::instance()) services->handleNimbrelAccountReset();
}

void contextName(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels(kModelPacketData)) return;
    int64_t id = getInteger(request, kContextIdKey, -1);
    if (has(request, kServiceTypeKey)) {
        if (auto service = getPacketDataService()) {
            id = service->getIdByMask(static_cast<uint32_t>(getInteger(request, kServiceTypeKey, 0)));
        }
    }
    std::string name;
    if (id > INT32_MAX || !makePdpInterfaceName(static_cast<int32_t>(id < INT32_MIN ? -1 : id), name)) {
        logger().logf(fku::level::kInfo, " Getting PDP Context %d name not possible returning name is invalid",
                      static_cast<int>(id));
        return;
    }
    logger().logf(fku::level::kInfo, "%s: %s PDP Context %d name is %s", "kPacketContextName", kContextIdKey,
                  static_cast<int>(id), name.c_str());
    qpc_dictionary_set_string(reply, "kPacketContextName", name.c_str());
}

void setActiveById(const qpc_object_t& request) {
    info("CALL TO OBSOLETE API PacketSetActiveById");
    switchContextById(request, false, "kPacketSetActiveById", "Invalid PDP Context %d specified");
}

void setProtocolActiveByInterface(const qpc_object_t& request) {
    info("CALL TO OBSOLETE API PacketSetProtocolActiveByInterface");
    switchContextById(request, true, "kPacketSetProtocolActiveByInterface",
                      "server_FNKSetPacketProtocolActiveByInterface: Invalid PDP Context %d specified");
}

void setActiveByService(const qpc_object_t& request) {
    switchConnection(request, false, "kPacketSetActiveByService");
}

void setProtocolActiveByService(const qpc_object_t& request) {
    switchConnection(request, true, "kPacketSetProtocolActiveByService");
}

void getActiveById(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels(kModelPacketData)) return;
    std::optional<int64_t> id = getInteger(request, kContextIdKey);
    if (!id) return;
    info("Calling server_FNKGetPacketContextActive()");
    bool active = false;
    if (auto service = getPacketDataService()) {
        active = *id >= INT32_MIN && *id <= INT32_MAX && service->getActiveById(static_cast<int32_t>(*id));
    }
    qpc_dictionary_set_int64(reply, kStatusKey, active ? 1 : 0);
}

void getActiveByService(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels(kModelPacketData)) return;
    int32_t id = -1;
    bool active = false;
    int32_t type = kDataContextUnknown;
    if (auto service = getPacketDataService()) {
        service->getActiveAndIdByMask(static_cast<uint32_t>(getInteger(request, kServiceTypeKey, 0)), id, active, type);
    }
    logger().logf(fku::level::kInfo, "Calling server_FNKGetPacketContextActiveByType(): context id is %d", id);
    qpc_dictionary_set_int64(reply, kContextIdKey, id);
    qpc_dictionary_set_int64(reply, kStatusKey, active ? 1 : 0);
    qpc_dictionary_set_int64(reply, "kPacketContextType", type);
}

void getDataServiceAvailability(const qpc_object_t&, qpc_object_t& reply) {
    if (!hasRadioModels(kModelPacketData)) return;
    info("Calling server_FNKServerConnectionGetDataServiceAvailability");
    qpc_object_t services = qpc_array_create();
    if (auto service = getPacketDataService()) {
        std::vector<bool> available = service->getServiceAvailability();
        for (size_t i = 0; i < available.size(); ++i) {
            if (!available[i]) continue;
            qpc_array_append_value(services,
                                   qpc_string_create(kFNKDataConnectionServiceTypeFromIndex(static_cast<unsigned>(i))));
        }
    }
    qpc_object_t dict = qpc_dictionary_create();
    qpc_dictionary_set_value(dict, "kFNKRegistrationDataConnectionServices", services);
    qpc_dictionary_set_value(reply, "kDataServiceAvailability", dict);
}

void dataServiceOverPublicInternet(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels(kModelPacketData)) {
        qpc_dictionary_set_bool(reply, "kDataServiceOverPublicInternet", true);
        return;
    }
    int64_t type = getInteger(request, kServiceTypeKey, 0);
    int64_t mask = 0;
    if (auto v = carrierValue("AllowedServicesTypeMaskOnInternet"); v && v->isNumber()) mask = v->asInt64();
    bool result = (type & mask) != 0;
    logger().logf(fku::level::kInfo, "Calling _FNKServerConnectionIsServiceOverPublicInternet for %d, with result %d",
                  static_cast<int>(type), result ? 1 : 0);
    qpc_dictionary_set_bool(reply, "kDataServiceOverPublicInternet", result);
}

void nattKeepAliveOverCell(const qpc_object_t&, qpc_object_t& reply) {
    int64_t interval = kNATTKeepAliveDefault;
    if (hasRadioModels(kModelPacketData)) {
        if (auto v = carrierValue("NATTKeepAliveIntervalOverCell"); v && v->isNumber() && v->asInt64() >= 0) {
            interval = v->asInt64();
        }
        logger().logf(fku::level::kInfo, "Calling _FNKServerConnectionGetNATTKeepAliveOverCell,  with result %d",
                      static_cast<int>(interval));
    }
    qpc_dictionary_set_int64(reply, "kNATTKeepAliveOverCell", interval);
}

void getInterfaceFamilyStatus(const qpc_object_t& request, qpc_object_t& reply) {
    int64_t activeFamily = -1;
    int64_t availableFamily = -1;
    if (hasRadioModels(kModelPacketData)) {
        activeFamily = 0;
        availableFamily = 0;
        int32_t id = static_cast<int32_t>(getInteger(request, kContextIdKey, 0));
        if (auto service = getPacketDataService()) {
            activeFamily = service->getActiveFamilyById(id);
            availableFamily = service->getAvailableFamilyById(id);
        }
    }
    qpc_dictionary_set_int64(reply, "kPacketDataFamilyActive", activeFamily);
    qpc_dictionary_set_int64(reply, "kPacketDataFamilyAvailable", availableFamily);
}

void statisticsById(const qpc_object_t& request, qpc_object_t& reply) {
    KernixPDPManager::Statistics stats;
    if (hasRadioModels(kModelPacketData)) {
        info("Calling server_FNKGetPacketContextStatistics()");
        getPacketContextStatistics(static_cast<int32_t>(getInteger(request, kContextIdKey, 0)), stats);
    }
    qpc_dictionary_set_int64(reply, "kPacketDataUplinkPackets", static_cast<int64_t>(stats.uplinkPackets));
    qpc_dictionary_set_int64(reply, "kPacketDataDownlinkPackets", static_cast<int64_t>(stats.downlinkPackets));
    qpc_dictionary_set_int64(reply, "kPacketDataUplinkBytes", static_cast<int64_t>(stats.uplinkBytes));
    qpc_dictionary_set_int64(reply, "kPacketDataDownlinkBytes", static_cast<int64_t>(stats.downlinkBytes));
}

void resetStatisticsById(const qpc_object_t& request) {
    if (!hasRadioModels(kModelPacketData)) return;
    int64_t id = getInteger(request, kContextIdKey, 0);
    KernixPDPManager* manager = contextInRange(id) ? getPDPManager(static_cast<int32_t>(id)) : nullptr;
    if (!manager) {
        logger().logf(fku::level::kInfo, "Invalid PDP Context %d specified", static_cast<int>(id));
        return;
    }
    manager->resetStatistics();
}

void resetSettingsById(const qpc_object_t& request) {
    if (!hasRadioModels(kModelPacketData)) return;
    int64_t id = getInteger(request, kContextIdKey, 0);
    if (id == -1) APNStorage::refreshAll(KernixPDPConfig::instance(), 0);
    info("Telvane told to reset the settings for APN");
    if (id != -1 && id != 0) return;
    ResetAllPacketHandlersAPNs(kSettingsbyId, id == -1, -1, false);
    if (auto service = getPacketDataService()) {
        service->deactivateAllContexts(kDataContextDeactivateResetSettingsByID, false);
    }
}

// The client connection a QoS slot belongs to.
std::string qosOwner(const qpc_connection_t& client) {
    return std::to_string(qpc_connection_get_pid(client)) + ":" +
           std::to_string(reinterpret_cast<uintptr_t>(client.get()));
}

void qosRequest(const qpc_object_t& request, qpc_object_t& reply) {
    int64_t index = -1;
    if (hasRadioModels(kModelPacketData)) {
        if (auto info = dataargs::getPlist(request, kQosInfoKey, QPC_TYPE_DICTIONARY)) {
            logger().log(fku::level::kInfo, "server_FNKRequestQos");
            if (auto service = getPacketDataService()) {
                qpc_connection_t client = qpc_dictionary_get_remote_connection(request);
                const std::string owner = qosOwner(client);
                service->requestQosForOwner(owner, kDataConnectionMaskInternet, *info, index);
                // A client that goes away frees the flows it set up.
                if (index >= 0) {
                    TVNQpcServer::addInvalidationCallback(client, [owner](const qpc_connection_t&) {
                        if (auto data = getPacketDataService()) data->releaseQosOwnedBy(owner);
                    });
                }
            }
        }
    }
    qpc_dictionary_set_int64(reply, "kQOSRequest", index);
}

void qosRelease(const qpc_object_t& request) {
    if (!hasRadioModels(kModelPacketData)) return;
    std::optional<int64_t> index = getInteger(request, kQosInfoKey);
    if (!index) return;
    info("server_FNKReleaseQos");
    if (auto service = getPacketDataService()) {
        service->releaseQosForOwner(qosOwner(qpc_dictionary_get_remote_connection(request)), static_cast<uint64_t>(*index));
    }
}

void packetFilter(const qpc_object_t& request) {
    if (!hasRadioModels(kModelPacketData)) return;
    std::optional<int64_t> status = getInteger(request, "kPacketFilterStatus");
    std::optional<kestros::plist::Value> filter = dataargs::getPlist(request, kQosInfoKey, QPC_TYPE_DICTIONARY);
    if (!status || !filter) return;
    info("server_FNKSetPacketNotificationFilter");
    if (auto service = getPacketDataService()) {
        service->setPacketNotificationFilter(kDataConnectionMaskInternet, *status != 0, *filter);
    }
}

void dropIPPackets(const qpc_object_t& request) {
    if (!hasRadioModels(kModelPacketData)) return;
    if (!has(request, kQosInfoKey)) return;
    info("server_FNKDropIPPackets");
    kestros::plist::Value packets = dataargs::getPlist(request, kQosInfoKey, QPC_TYPE_ARRAY)
                                        .value_or(kestros::plist::Value::array(std::vector<kestros::plist::Value>{}));
    if (auto service = getPacketDataService()) service->dropIPPackets(kDataConnectionMaskInternet, packets);
}

void updateQualityOfService(const qpc_object_t& request) {
    if (!hasRadioModels(kModelPacketData)) return;
    bool indicator = getInteger(request, "kQosIndicator", 0) != 0;
    uint32_t family = static_cast<uint32_t>(getInteger(request, kFamilyKey, 0));
    logger().logf(fku::level::kInfo, "Calling setQuality, protocols 0x%x", family);
    if (auto service = getPacketDataService()) service->setQuality(kDataConnectionMaskInternet, indicator, family);
}

void getDataStatus(const qpc_object_t& request, qpc_object_t& reply) {
    std::optional<int64_t> id = getInteger(request, kContextIdKey);
    if (!id) return;
    qpc_object_t values = qpc_array_create();
    if (hasRadioModels(kModelPacketDataRegistration)) {
        info("Calling server_FNKGetDataStatus()");
        if (auto service = getPacketDataService()) {
            int64_t buffer[kMaxDataStatusValues] = {};
            size_t count = std::min(service->getDataStatus(static_cast<int32_t>(*id), buffer, kMaxDataStatusValues),
                                    kMaxDataStatusValues);
            for (size_t i = 0; i < count; ++i) qpc_array_append_value(values, qpc_int64_create(buffer[i]));
        }
    }
    qpc_dictionary_set_value(reply, "kGetDataStatusInfo", values);
}

void copyAssertion(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels()) return;
    std::optional<int64_t> id = getInteger(request, kContextIdKey);
    if (!id) return;
    if (!contextInRange(*id)) {
        qpc_dictionary_set_int64(reply, "kPosixError", 22);
        return;
    }
    std::vector<std::string> names;
    QpcAssertionServer::copyAssertionNames(names, static_cast<int32_t>(*id));
    qpc_object_t array = qpc_array_create();
    for (const std::string& name : names) qpc_array_append_value(array, qpc_string_create(name.c_str()));
    qpc_dictionary_set_value(reply, "kPacketCopyAssertion", array);
}

void createTetheringAssertion(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels(kModelPacketData) || !getProductCapabilities().fSupportsTethering) return;
    std::string name = assertionName(request, "<unknown>");
    logger().logf(fku::level::kInfo, "%s is adding a tethering assertion of type %d for PDP context %d", name.c_str(),
                  static_cast<int>(getInteger(request, kServiceTypeKey, 0)),
                  static_cast<int>(getInteger(request, kContextIdKey, 0)));
    answerTaken(reply, takeAssertion(request, TetheringAssertion::kName, name));
}

void createDormancySuspendAssertion(const qpc_object_t& request) {
    if (!hasRadioModels(kModelPacketData)) return;
    std::string name = assertionName(request, "<unknown>");
    logger().logf(fku::level::kInfo, "%s is adding a fast dormancy suspend assertion", name.c_str());
    takeAssertion(request, SuspendDormancyAssertion::kName, name);
}

void createOTAActivationAssertion(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels(kModelPacketData) || !getProductCapabilities().fOtaActivationCapability) return;
    std::string name = assertionName(request, "<unknown>");
    logger().logf(fku::level::kInfo, "%s is adding an OTA activation assertion", name.c_str());
    answerTaken(reply, takeAssertion(request, OTAActivationAssertion::kName, name));
}

void createPDPAssertion(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels(kModelPacketData)) return;
    int64_t id = getInteger(request, kContextIdKey, 0);
    if (!contextInRange(id)) {
        logger().logf(fku::level::kInfo, "Invalid PDP Context %d specified", static_cast<int>(id));
        return;
    }
    std::string name = assertionName(request, "<unknown>");
    logger().logf(fku::level::kInfo, "%s is forcing PDP context %d to be maintained", name.c_str(), static_cast<int>(id));
    answerTaken(reply, takeAssertion(request, PDPAssertion::nameForContext(static_cast<int32_t>(id)), name));
}

void createVVMAssertion(const qpc_object_t& request, qpc_object_t& reply) {
    std::shared_ptr<VVMAssertion> vvm = getVVMAssertion();
    if (!vvm || !vvm->isAllowed()) {
        qpc_dictionary_set_int64(reply, "kPosixError", 45);
        return;
    }
    if (!takeAssertion(request, VVMAssertion::kName, assertionName(request, "<unknown>"))) {
        qpc_dictionary_set_int64(reply, "kPosixError", 19);
    }
}

void canCreateVVMAssertion(const qpc_object_t&, qpc_object_t& reply) {
    std::shared_ptr<VVMAssertion> vvm = getVVMAssertion();
    qpc_dictionary_set_bool(reply, "kEnabled", vvm && vvm->isAllowed());
}

void createDataActivationPopupAssertion(const qpc_object_t& request, qpc_object_t& reply) {
    std::string name = assertionName(request, "<unknown>");
    qpc_object_t categories =
        qpc_dictionary_get_value_of_type(request, "kPacketCreateDataActivationPopupAssertionCategories", QPC_TYPE_ARRAY);
    if (categories) {
        std::string joined;
        for (size_t i = 0; i < qpc_array_get_count(categories); ++i) {
            qpc_object_t item = qpc_array_get_value(categories, i);
            if (qpc_get_type(item) == QPC_TYPE_STRING) joined += qpc_string_get_string_ptr(item);
        }
        logger().logf(fku::level::kInfo, "%s is adding an Data Activation assertion for category %s\n", name.c_str(),
                      joined.c_str());
    } else {
        logger().logf(fku::level::kInfo, "%s is adding an Data Activation assertion\n", name.c_str());
    }
    answerTaken(reply, takeAssertion(request, DataActivationPopupAssertion::kName, name));
}

void createHighSpeedCellularDataAssertion(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels(kModelPacketData)) return;
    std::string name = assertionName(request, "Unknown client");
    logger().logf(fku::level::kInfo, "%s is adding a high speed cellular data assertion", name.c_str());
    answerTaken(reply, takeAssertion(request, HighSpeedCellularDataAssertion::kName, name));
}

void createHighPriorityCellularDataAssertion(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels(kModelPacketData)) return;
    std::string name = assertionName(request, "Unknown client");
    logger().logf(fku::level::kInfo, "%s is adding a high priority cellular data assertion", name.c_str());
    answerTaken(reply, takeAssertion(request, HighPriorityCellularDataAssertion::kName, name));
}

void registerPacketDataRequestHandlers(TVNQpcServer& server) {
    using H = TVNQpcServer::Handler;
    using R = TVNQpcServer::ReplyHandler;
    // Requests that switch contexts, shape traffic or keep a context up change the data path for
    // every client: they need "spi", the entitlement the property writes already need.
    constexpr int32_t kChange = kQpcEntitlementSpi;
    constexpr int32_t kPublic = kQpcEntitlementPublic;
    constexpr int32_t kSpi = kQpcEntitlementSpi;
    TVNQpcServer::registerHandler(0, server, "kPacketGetProperty", R(getProperty), kPublic);
    TVNQpcServer::registerHandler(0, server, "kVVMEventPush", H(vvmEventPush), kSpi);
    TVNQpcServer::registerHandler(0, server, "kNimbrelAccountReset", H(nimbrelAccountReset), kSpi);
    TVNQpcServer::registerHandler(0, server, "kPacketContextName", R(contextName), kPublic);
    TVNQpcServer::registerHandler(0, server, "kPacketSetActiveById", H(setActiveById), kChange);
    TVNQpcServer::registerHandler(0, server, "kPacketGetActiveById", R(getActiveById), kPublic);
    TVNQpcServer::registerHandler(0, server, "kPacketSetActiveByService", H(setActiveByService), kChange);
    TVNQpcServer::registerHandler(0, server, "kPacketGetActiveByService", R(getActiveByService), kPublic);
    TVNQpcServer::registerHandler(0, server, "kPacketSetProtocolActiveByInterface", H(setProtocolActiveByInterface), kChange);
    TVNQpcServer::registerHandler(0, server, "kPacketSetProtocolActiveByService", H(setProtocolActiveByService), kChange);
    TVNQpcServer::registerHandler(0, server, "kGetDataServiceAvailability", R(getDataServiceAvailability), kPublic);
    TVNQpcServer::registerHandler(0, server, "kDataServiceOverPublicInternet", R(dataServiceOverPublicInternet), kPublic);
    TVNQpcServer::registerHandler(0, server, "kNATTKeepAliveOverCell", R(nattKeepAliveOverCell), kPublic);
    TVNQpcServer::registerHandler(0, server, "kPacketGetInterfaceFamilyStatus", R(getInterfaceFamilyStatus), kPublic);
    TVNQpcServer::registerHandler(0, server, "kPacketStatisticsByID", R(statisticsById), kSpi);
    TVNQpcServer::registerHandler(0, server, "kPacketResetStatisticsByID", H(resetStatisticsById), kSpi);
    TVNQpcServer::registerHandler(0, server, "kPacketResetSettingsByID", H(resetSettingsById), kSpi);
    TVNQpcServer::registerHandler(0, server, "kPacketSetProperty", H(setProperty), kSpi);
    TVNQpcServer::registerHandler(0, server, "kQOSRequest", R(qosRequest), kChange);
    TVNQpcServer::registerHandler(0, server, "kPacketCreateTetheringAssertion", R(createTetheringAssertion), kSpi);
    TVNQpcServer::registerHandler(0, server, "kPacketCreateDormancySuspendAssertion", H(createDormancySuspendAssertion), kSpi);
    TVNQpcServer::registerHandler(0, server, "kPacketCreateOTAActivationAssertion", R(createOTAActivationAssertion), kSpi);
    TVNQpcServer::registerHandler(0, server, "kPacketCreatePDPAssertion", R(createPDPAssertion), kChange);
    TVNQpcServer::registerHandler(0, server, "kPacketCreateVVMAssertion", R(createVVMAssertion), kSpi);
    TVNQpcServer::registerHandler(0, server, "kPacketCanCreateVVMAssertion", R(canCreateVVMAssertion), kSpi);
    TVNQpcServer::registerHandler(0, server, "kPacketCreateDataActivationPopupAssertion",
                                  R(createDataActivationPopupAssertion), kSpi);
    TVNQpcServer::registerHandler(0, server, "kQOSRelease", H(qosRelease), kChange);
    TVNQpcServer::registerHandler(0, server, "kPacketFilter", H(packetFilter), kChange);
    TVNQpcServer::registerHandler(0, server, "kDropIPPackets", H(dropIPPackets), kChange);
    TVNQpcServer::registerHandler(0, server, "kGetDataStatus", R(getDataStatus), kPublic);
    TVNQpcServer::registerHandler(0, server, "kPacketCopyAssertion", R(copyAssertion), kQpcEntitlementDataAssertion);
    TVNQpcServer::registerHandler(0, server, "kPacketCreateHighSpeedCellularDataAssertion",
                                  R(createHighSpeedCellularDataAssertion), kSpi);
    TVNQpcServer::registerHandler(0, server, "kPacketCreateHighPriorityCellularDataAssertion",
                                  R(createHighPriorityCellularDataAssertion), kSpi);
    TVNQpcServer::registerHandler(0, server, "kUpdateQualityOfService", H(updateQualityOfService), kChange);
}

}  // namespace packetdata

namespace {
const int s_packetDataToken = TVNQpcServer::registerHandlerSetup(0, packetdata::registerPacketDataRequestHandlers);
}  // namespace
