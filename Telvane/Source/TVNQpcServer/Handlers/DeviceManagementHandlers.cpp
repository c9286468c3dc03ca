#include "Telvane/Source/TVNQpcServer/Handlers/DeviceManagementHandlers.h"

#include "QRM/Modules/Common/BasebandSettingsModel.h"
#include "QRM/Modules/Data/CellularDataPlanManager.h"
#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/DeviceManagement/DMManager.h"
#include "Telvane/Source/TVNQpcServer/Handlers/DataRequestArgs.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"
#include "kestros/prefs/Preferences.h"

namespace devicemanagement {
namespace {

using namespace kestros::qpc;
using kestros::plist::Value;

constexpr const char* kDeviceSpecificDomain = "com.quillon.telvane.device_specific_nobackup";
constexpr const char* kAttachApnResetFromIpcu = "Resetting baseband after attach APN update from IPCU";

// Made per use: the log server is replaced when the daemon (or a test) restarts it.
fku::StaticLogger logger() { return makeStaticLogger("dm"); }

void info(const char* text) { logger().log(fku::level::kInfo, "{}", text); }

struct DMFileEntry {
    const char* key;
    int fileType;
    const char* logLine;
};
const DMFileEntry kDMFiles[] = {
    {"kFNKDeviceManagementFileTypeDeviceConfiguration", 2, "Sending DM file to Baseband"},
    {"kFNKDeviceManagementFileTypePRL", 3, "Sending PRL file to Baseband"},
    {"kFNKDeviceManagementFileTypeCSIMProv", 4, "Sending CSIM provisioning object to Baseband"},
    {"kFNKDeviceManagementFileTypeCSIMCoverage", 5, "Sending CSIM coverage object to Baseband"},
};

Value attachApnSettings(const Value& apn) {
    return Value::dictionary({{"AttachAPN", Value::dictionary({{"3GPP", apn}, {"3GPP2", apn}})}});
}

void resetNaiSelection() {
    if (isNAISelectionAllowed()) getNAISelection().setNAISelection(getNAIDefault());
}

const char* featurePreferenceKey(const std::string& feature) {
    if (feature == "kFNKAutomaticSMS") return "DisallowAutomaticSMS";
    if (feature == "kFNKCarrierEntitlements") return "DisallowCarrierEntitlements";
    return nullptr;
}

// kMachError for a missing (15) or non-dictionary (4) argument; the dictionary otherwise.
std::optional<Value> requireDictionary(const qpc_object_t& request, qpc_object_t& reply, const char* key,
                                       const char* missingLog, const char* invalidLog) {
    qpc_object_t v = qpc_dictionary_get_value(request, key);
    if (!v) {
        info(missingLog);
        qpc_dictionary_set_int64(reply, "kMachError", kMachErrorInvalidName);
        return std::nullopt;
    }
    std::optional<Value> dict = dataargs::getPlist(request, key, QPC_TYPE_DICTIONARY);
    if (!dict) {
        info(invalidLog);
        qpc_dictionary_set_int64(reply, "kMachError", kMachErrorInvalidArgument);
        return std::nullopt;
    }
    return dict;
}

}  // namespace

std::vector<std::string> splitImsCredentials(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end = list.find(';'); end != std::string::npos; end = list.find(';', start)) {
        out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

void update(const qpc_object_t& request, qpc_object_t&) {
    if (!usingOMADM()) {
        info("OMADM is not supported, ignore");
        return;
    }
    qpc_object_t status = qpc_dictionary_get_value_of_type(request, "kDeviceManagementStatus", QPC_TYPE_DICTIONARY);
    if (!status) {
        info("Invalid Device Management Status");
        return;
    }
    std::string statusText = dataargs::getString(status, "kFNKDeviceManagementStatus").value_or("");
    if (statusText != "kFNKDeviceManagementStatusOK") {
        logger().logf(fku::level::kInfo, "DM status is %s", statusText.c_str());
        if (auto dm = DMManager::instance()) dm->sessionComplete(0);
        if (auto manager = getCellularDataPlanManager()) manager->handleDMStatus(statusText);
        int64_t code = dataargs::getInteger(status, "kFNKDeviceManagementErrorCode", 0);
        logger().logf(fku::level::kInfo, "DM Error Code: 0x%04x", static_cast<unsigned>(code & 0xffff));
        return;
    }
    info("DM status OK");
    std::shared_ptr<BasebandSettingsModel> settings = getSettingsModel();
    int fileCount = 0;
    for (const DMFileEntry& entry : kDMFiles) {
        std::optional<std::string> file = dataargs::getString(status, entry.key);
        if (!file) continue;
        info(entry.logLine);
        if (auto dm = DMManager::instance()) dm->addExpectedFileType(entry.fileType, *file);
        if (settings) settings->queueDMFile(entry.fileType, std::vector<uint8_t>(file->begin(), file->end()));
        ++fileCount;
    }

    if (std::optional<Value> apns = dataargs::getPlist(status, "kFNKDeviceManagementAPNList", QPC_TYPE_ARRAY)) {
        logger().logf(fku::level::kInfo, "Received APN list (%d items)", static_cast<int>(apns->size()));
        if (auto dm = DMManager::instance()) dm->handleOMAAPNArray(*apns);
        ResetAllPacketHandlersAPNs(kDeviceManagementUpdate, true, -1, false);
        auto dm = DMManager::instance();
        if (std::optional<Value> attachApn = dm ? dm->copyAttachAPN() : std::nullopt; attachApn && settings) {
            int32_t generation = settings->getAttachAPNGeneration();
            settings->setAttachAPNSettings(attachApnSettings(*attachApn), 0);
            std::weak_ptr<BasebandSettingsModel> weak = settings;
            settings->whenAttachAPNApplied([weak, generation, fileCount] {
                auto model = weak.lock();
                if (!model || model->getAttachAPNGeneration() == generation) return;
                info("on kDeviceManagementUpdate: attach APN settings were pushed - reset baseband required\n");
                if (fileCount != 0) return;
                info("on kDeviceManagementUpdate: attach APN settings were pushed - resetting baseband\n");
                event::global::resetRequest.fire("Resetting baseband after attach attach APN update from OMADM");
            });
        }
    } else {
        info("No APN list provided");
    }

    if (std::optional<std::string> list = dataargs::getString(status, "kFNKDeviceManagementIMSCredentialsList")) {
        std::vector<std::string> credentials = splitImsCredentials(*list);
        // Only the count: the credentials are secrets.
        logger().logf(fku::level::kInfo, "Received %zu IMS credentials", credentials.size());
        std::vector<Value> values;
        values.reserve(credentials.size());
        for (std::string& c : credentials) values.emplace_back(std::move(c));
        if (auto dm = DMManager::instance()) dm->storeTreeValue("IMSCredentials", Value::array(std::move(values)));
    } else {
        info("No IMS credentials provided");
    }

    if (fileCount > 0) {
        logger().logf(fku::level::kInfo, "Sending %d lined up files", fileCount);
        if (settings) settings->sendQueuedDMFiles();
    } else {
        info("No files to send, completing session");
        if (auto dm = DMManager::instance()) dm->sessionComplete(1);
    }
}

void loadManagedCellularProfile(const qpc_object_t& request, qpc_object_t& reply) {
    std::optional<Value> profile = requireDictionary(request, reply, "kManagedCellularProfileDict",
                                                     "No kManagedCellularProfileDict", "Invalid kManagedCellularProfileDict");
    if (!profile) return;
    IPCU_CellProfile& cell = IPCU_CellProfile::instance();
    if (!cell.loadProfile(*profile)) return;
    std::shared_ptr<BasebandSettingsModel> settings = getSettingsModel();
    if (std::optional<Value> attachApn = cell.copyAttachAPN(); attachApn && settings) {
        int32_t generation = settings->getAttachAPNGeneration();
        settings->setAttachAPNSettings(attachApnSettings(*attachApn), 2);
        std::weak_ptr<BasebandSettingsModel> weak = settings;
        settings->whenAttachAPNApplied([weak, generation] {
            auto model = weak.lock();
            if (!model || model->getAttachAPNGeneration() == generation) return;
            info("on kLoadManagedCellularProfile: attach APN settings were pushed - reset baseband\n");
            event::global::resetRequest.fire(kAttachApnResetFromIpcu);
        });
    }
    resetNaiSelection();
    ResetAllPacketHandlersAPNs(kDeviceManagementCellularProfile, true, -1, false);
}

void unloadManagedCellularProfile(const qpc_object_t&, qpc_object_t&) {
    auto finish = [] {
        IPCU_CellProfile::instance().unloadProfile();
        resetNaiSelection();
        ResetAllPacketHandlersAPNs(kDeviceManagementCellularProfile, true, -1, false);
        if (auto service = getPacketDataService()) {
            service->deactivateAllContexts(kDataContextDeactivateRemovedCellularProfile, false);
        }
    };
    std::shared_ptr<BasebandSettingsModel> settings = getSettingsModel();
    if (!settings) {
        // Without a baseband settings model nothing is pushed; the profile goes at once.
        finish();
        return;
    }
    int32_t generation = settings->getAttachAPNGeneration();
    settings->setAttachAPNSettings(std::nullopt, 2);
    std::weak_ptr<BasebandSettingsModel> weak = settings;
    settings->whenAttachAPNApplied([weak, generation, finish] {
        auto model = weak.lock();
        if (model && model->getAttachAPNGeneration() != generation) {
            info("on kUnloadManagedCellularProfile: attach APN settings were pushed - reset baseband required\n");
            event::global::resetRequest.fire(kAttachApnResetFromIpcu);
        }
        finish();
    });
}

void getManagedCellularProfile(const qpc_object_t&, qpc_object_t& reply) {
    std::optional<Value> profile = IPCU_CellProfile::instance().copyProfile();
    if (profile && profile->isDictionary()) dataargs::setPlist(reply, "kManagedCellularProfileDict", *profile);
}

void setUIConfiguredApns(const qpc_object_t& request, qpc_object_t& reply) {
    std::optional<Value> apns = requireDictionary(request, reply, "kUIApnsDict", "No kUIApnsDict", "Invalid kUIApnsDict");
    if (!apns) return;
    if (!UI_APN_Storage::instance().setApns(apns)) return;
    ResetAllPacketHandlersAPNs(kDeviceManagementModifiedApn, true, -1, false);
    if (auto service = getPacketDataService()) service->deactivateAllContexts(kDataContextDeactivateModifyAPNOnUI, false);
}

void getUIConfiguredApns(const qpc_object_t&, qpc_object_t& reply) {
    std::optional<Value> apns = UI_APN_Storage::instance().copyApns();
    if (apns && apns->isDictionary()) dataargs::setPlist(reply, "kUIApnsDict", *apns);
}

void resetUIConfiguredApns(const qpc_object_t&, qpc_object_t&) {
    if (!UI_APN_Storage::instance().setApns(std::nullopt)) return;
    ResetAllPacketHandlersAPNs(kDeviceManagementResetApn, true, -1, false);
    if (auto service = getPacketDataService()) service->deactivateAllContexts(kDataContextDeactivateResetAPNOnUI, false);
}

void setDisallowTelephonyFeature(const qpc_object_t& request) {
    std::optional<std::string> feature = dataargs::getString(request, "kTelephonyFeature");
    if (!feature || !dataargs::has(request, "kDisallow")) return;
    if (!IsInternalBuild() && !IsCarrierBuild()) return;
    const char* key = featurePreferenceKey(*feature);
    if (!key) return;
    bool disallow = dataargs::getBoolean(request, "kDisallow").value_or(false);
    kestros::prefs::setValue(key, Value(disallow), kDeviceSpecificDomain, kestros::prefs::kCurrentUser,
                             kestros::prefs::kAnyHost);
    kestros::prefs::synchronize(kDeviceSpecificDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
}

void getDisallowTelephonyFeature(const qpc_object_t& request, qpc_object_t& reply) {
    std::optional<std::string> feature = dataargs::getString(request, "kTelephonyFeature");
    if (!feature) return;
    bool disallow = false;
    const char* key = featurePreferenceKey(*feature);
    if (key && (IsInternalBuild() || IsCarrierBuild())) {
        std::optional<Value> v = kestros::prefs::copyValue(key, kDeviceSpecificDomain, kestros::prefs::kCurrentUser,
                                                           kestros::prefs::kAnyHost);
        disallow = v && v->isBool() && v->boolValue();
    }
    qpc_dictionary_set_bool(reply, "kDisallow", disallow);
}

void registerDeviceManagementRequestHandlers(TVNQpcServer& server) {
    using H = TVNQpcServer::Handler;
    using R = TVNQpcServer::ReplyHandler;
    TVNQpcServer::registerHandler(0, server, "kDeviceManagementUpdate", R(update), kQpcEntitlementDm);
    TVNQpcServer::registerHandler(0, server, "kLoadManagedCellularProfile", R(loadManagedCellularProfile), kQpcEntitlementDm);
    TVNQpcServer::registerHandler(0, server, "kUnloadManagedCellularProfile", R(unloadManagedCellularProfile),
                                  kQpcEntitlementDm);
    TVNQpcServer::registerHandler(0, server, "kGetManagedCellularProfile", R(getManagedCellularProfile), kQpcEntitlementDm);
    TVNQpcServer::registerHandler(0, server, "kSetUIConfiguredApns", R(setUIConfiguredApns), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kGetUIConfiguredApns", R(getUIConfiguredApns), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kResetUIConfiguredApns", R(resetUIConfiguredApns), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kSetDisallowTelephonyFeature", H(setDisallowTelephonyFeature),
                                  kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kGetDisallowTelephonyFeature", R(getDisallowTelephonyFeature),
                                  kQpcEntitlementSpi);
}

}  // namespace devicemanagement

namespace {
const int s_deviceManagementToken =
    TVNQpcServer::registerHandlerSetup(0, devicemanagement::registerDeviceManagementRequestHandlers);
}  // namespace
