#include "Telvane/Source/TVNQpcServer/Handlers/SettingsEraseHandlers.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

#include "QRM/Modules/Common/BasebandSettingsModel.h"
#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Modules/Data/MaxDataRateManager.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Modules/Registration/GroovalProfileService.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/DeviceManagement/DMManager.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "Telvane/Source/TVNQpcServer/Handlers/DataRadioAccess.h"
#include "Telvane/Source/TVNQpcServer/Handlers/DataRequestArgs.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"

namespace settingserase {
namespace {

using namespace kestros::qpc;
using kestros::plist::Value;

const char* const kWritableKeys[] = {
    "Modem",        "IMSIOverride", "FakePrimaryDns",           "FakeSecondaryDns",         "VerifyBundles",
    "VerifyAPN",    "DualIPBringUp", "WiFiCallingInCallHandover", "EPDGAddress",              "PCSCFAddress",
    "ShowVoLTEStatusIndicator", "ShowSarvoltStatusIndicator",
};
const char* const kReadableKeys[] = {
    "Modem",        "IMSIOverride", "FakePrimaryDns",           "FakeSecondaryDns",         "VerifyBundles",
    "VerifyAPN",    "DualIPBringUp", "WiFiCallingInCallHandover", "EPDGAddress",              "PCSCFAddress",
    "ShowVoLTEStatusIndicator", "iWlanGatewayAddress",       "ShowSarvoltStatusIndicator",
};
const char* const kSecurityRelevantKeys[] = {
    "IMSIOverride", "FakePrimaryDns", "FakeSecondaryDns", "VerifyBundles", "VerifyAPN", "EPDGAddress", "PCSCFAddress",
};

struct EraseSelector {
    const char* selector;
    const char* logLine;
    int32_t kind;
};
const EraseSelector kEraseSelectors[] = {
    {"kFNKBasebandSettingsEraseSFP", "Initiating SFP erasure of baseband settings", BasebandSettingsModel::kEraseSFP},
    {"kFNKBasebandSettingsEraseEFS", "Initiating EFS erasure of baseband settings", BasebandSettingsModel::kEraseEFS},
    {"kFNKBasebandSettingsEraseEverything", "Initiating erasure of all baseband settings",
     BasebandSettingsModel::kEraseEverything},
};

// Made per use: the log server is replaced when the daemon (or a test) restarts it.
fku::StaticLogger logger() { return makeStaticLogger("set"); }

void info(const char* text) { logger().log(fku::level::kInfo, "{}", text); }

template <size_t N>
bool inList(const char* const (&list)[N], const std::string& key) {
    for (const char* k : list) {
        if (key == k) return true;
    }
    return false;
}

std::mutex gPathMutex;
std::optional<std::string> gPath;

std::optional<Value> copyPreference(const std::string& key) {
    return kestros::prefs::copyValue(key, kTelvanePreferenceDomain, kestros::prefs::kCurrentUser,
                                     kestros::prefs::kAnyHost);
}

bool isPrimaryDevice() { return !getProductCapabilities().fPhoneServicesSecondary; }

// Runs one component's reset as part of the group, holding it entered across the call.
template <class F>
void waitedReset(kestros::dispatch::Group& group, const char* logLine, F&& reset) {
    if (logLine) info(logLine);
    group.enter();
    reset();
    group.leave();
}

std::optional<Value> defaultFor(const std::string& key) {
    if (key == "VerifyBundles") {
        info("## VerifyBundles DEFAULT");
        return Value(true);
    }
    if (key == "VerifyAPN") {
        info("## VerifyAPN DEFAULT");
        return Value(true);
    }
    if (key == "DualIPBringUp" || key == "ShowVoLTEStatusIndicator" || key == "ShowSarvoltStatusIndicator") {
        return Value(false);
    }
    if (key == "WiFiCallingInCallHandover") {
        std::optional<Value> tech = copyTechSettings();
        if (!tech) return Value(false);
        std::optional<bool> handover = tech->getBool("SupportCallHandover");
        return Value(handover.value_or(true));
    }
    return std::nullopt;
}

}  // namespace

const std::string& getTelvanePreferencesPath() {
    static std::once_flag resetOnce;
    std::call_once(resetOnce, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gPathMutex);
            gPath.reset();
        });
    });
    std::lock_guard<std::mutex> lock(gPathMutex);
    if (!gPath) {
        const char* home = GetWirelessUserDirectory();
        gPath = std::string(home ? home : "") + "/Library/Preferences/com.quillon.telvane.plist";
    }
    return *gPath;
}

bool isSecurityRelevantPreferenceKey(const std::string& key) { return inList(kSecurityRelevantKeys, key); }

void eraseTelvanesPreferences(const qpc_object_t&, qpc_object_t& reply) {
    info(" ## server_SettingsModelEraseTelvanesPreferences");
    const std::string& path = getTelvanePreferencesPath();
    std::string realPath = kestros::root::isInside(path) ? path : kestros::root::path(path).string();
    // The daemon holds the domain in memory: drop those values too, or every component would go
    // on seeing them (and the next write would bring them back).
    std::vector<std::string> keys = kestros::prefs::copyKeyList(kTelvanePreferenceDomain, kestros::prefs::kCurrentUser,
                                                                kestros::prefs::kAnyHost);
    if (!keys.empty()) {
        kestros::prefs::setMultiple(Value::dictionary(std::vector<kestros::plist::Entry>{}), keys,
                                    kTelvanePreferenceDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    }
    if (::access(realPath.c_str(), F_OK) != 0) return;
    if (::unlink(realPath.c_str()) != 0) {
        int e = errno;
        qpc_dictionary_set_int64(reply, "kMachError", 5);
        logger().logf(fku::level::kError, "Failed to delete %s, returned error code %d: %s", path.c_str(), e,
                      std::strerror(e));
    }
}

void eraseBasebandSettings(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels(kModelSettings)) return;
    std::string what = dataargs::getString(request, "kSettingsModelEraseWhat").value_or("");
    if (what.empty()) {
        qpc_dictionary_set_int64(reply, "kSettingsModelError", 5);
        return;
    }
    const EraseSelector* selector = nullptr;
    for (const EraseSelector& s : kEraseSelectors) {
        if (what == s.selector) selector = &s;
    }
    if (!selector) {
        info("Invalid erase string; canceling request");
        qpc_dictionary_set_int64(reply, "kMachError", 4);
        return;
    }
    std::shared_ptr<BasebandSettingsModel> settings = getSettingsModel();
    if (selector->kind == BasebandSettingsModel::kEraseEFS) {
        if (usingOMADM() && !isPrimaryDevice() && settings) {
            info("Clearing the attachAPN settings");
            settings->clearAttachAPNSettings([] { info("Cleared the attachAPN settings\n"); });
        }
        isCSIMResetRequired();
    }
    info(selector->logLine);
    if (settings) settings->erase(selector->kind);
}

void eraseAllUserProfiles(const qpc_object_t&) {
    int kind = mapTriState(getProductCapabilities().fUserProfilesSimInstance);
    if (kind == 0) return;
    std::shared_ptr<GroovalProfileService> service = getGroovalProfileService();
    if (!service) return;
    auto done = std::make_shared<kestros::dispatch::Semaphore>(0);
    groovalDeleteAllUserProfiles(*service, kind, [done](bool success) {
        info(success ? "Grooval: Deleted all user profiles" : "Grooval: Failed to delete all user profiles");
        done->signal();
    });
    if (!done->wait(kProfileDeleteTimeout)) {
        logger().log(fku::level::kError, "Grooval: deleting all user profiles did not complete in time");
    }
}

void eraseNetworkSettings(const qpc_object_t&, qpc_object_t&) {
    if (!hasRadioModels(kModelRegistrationAndSettings)) return;
    kestros::dispatch::Group group;
    waitedReset(group, "Resetting network settings in Max Data Rate Manager",
                [&] { MaxDataRateManager::instance()->resetNetworkSettings(group); });
    waitedReset(group, "Resetting network settings in Roaming Handler",
                [&] { RoamingHandler::instance()->resetNetworkSettings(group); });
    // The registration model keeps no network settings of its own on this radio.
    waitedReset(group, "Resetting network settings in Registration", [] {});
    waitedReset(group, "Resetting network settings in Settings Controller", [&] {
        if (auto settings = getSettingsModel()) settings->resetNetworkSettings(group);
    });
    waitedReset(group, "Resetting network settings in Radio Module", [&] { dataradio::resetNetworkSettings(group); });
    if (auto service = getPacketDataService()) {
        waitedReset(group, nullptr, [&] { service->resetNetworkSettings(group); });
    }
    if (!group.wait(kNetworkResetTimeout)) {
        logger().log(fku::level::kError, "Reset network setting handlers did not complete in time; replying anyway");
        return;
    }
    info("All reset network setting handlers are complete");
}

void preferencesSetValue(const qpc_object_t& request, qpc_object_t& reply) {
    info("## server_FNKPreferencesSetValue");
    std::optional<std::string> key = dataargs::getString(request, "kSettingsModelKey");
    if (!key || !inList(kWritableKeys, *key)) {
        qpc_dictionary_set_int64(reply, "kMachError", 4);
        return;
    }
    if (isSecurityRelevantPreferenceKey(*key) && !IsInternalBuild()) {
        logger().logf(fku::level::kNotice, "Preference %s is writable on internal builds only", key->c_str());
        qpc_dictionary_set_int64(reply, "kMachError", 4);
        return;
    }
    qpc_object_t value = qpc_dictionary_get_value(request, "kSettingsModelValue");
    if (!value) {
        // Neither a value nor the null value: nothing to store or remove.
        qpc_dictionary_set_int64(reply, "kMachError", 4);
        return;
    }
    std::optional<Value> stored;
    if (qpc_get_type(value) != QPC_TYPE_NULL) {
        auto converted = toPlist(value);
        if (!converted) {
            qpc_dictionary_set_int64(reply, "kMachError", 4);
            return;
        }
        stored = std::move(converted).value();
    }
    kestros::prefs::setValue(*key, stored, kTelvanePreferenceDomain, kestros::prefs::kCurrentUser,
                             kestros::prefs::kAnyHost);
    SynchronizeTelvanePreferences();
}

void preferencesCopyValue(const qpc_object_t& request, qpc_object_t& reply) {
    info("## server_FNKPreferencesCopyValue");
    std::optional<std::string> key = dataargs::getString(request, "kSettingsModelKey");
    if (!key || !inList(kReadableKeys, *key)) {
        qpc_dictionary_set_int64(reply, "kMachError", 4);
        return;
    }
    std::optional<Value> value;
    if (*key == "iWlanGatewayAddress") {
        if (std::optional<Value> tech = copyTechSettings()) {
            if (std::optional<Value> ike = tech->getDictionary("IKE")) {
                if (const Value* address = ike->get("RemoteAddress")) value = *address;
            }
        }
    } else {
        value = copyPreference(*key);
        if (!value || value->isNull()) value = defaultFor(*key);
    }
    qpc_dictionary_set_value(reply, "kSettingsModelValue", value ? fromPlist(*value) : qpc_null_create());
}

void registerSettingsEraseRequestHandlers(TVNQpcServer& server) {
    using H = TVNQpcServer::Handler;
    using R = TVNQpcServer::ReplyHandler;
    TVNQpcServer::registerHandler(0, server, "kSettingsModelEraseTelvanesPreferences", R(eraseTelvanesPreferences),
                                  kQpcEntitlementPreferencesReset);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelEraseBasebandSettings", R(eraseBasebandSettings),
                                  kQpcEntitlementPreferencesReset);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelEraseAllUserProfiles", H(eraseAllUserProfiles),
                                  kQpcEntitlementPreferencesReset);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelEraseNetworkSettings", R(eraseNetworkSettings),
                                  kQpcEntitlementPreferencesReset);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelPreferencesSetValue", R(preferencesSetValue),
                                  kQpcEntitlementPreferencesWrite);
    TVNQpcServer::registerHandler(0, server, "kSettingsModelPreferencesCopyValue", R(preferencesCopyValue),
                                  kQpcEntitlementPreferencesWrite);
}

}  // namespace settingserase

namespace {
const int s_settingsEraseToken = TVNQpcServer::registerHandlerSetup(0, settingserase::registerSettingsEraseRequestHandlers);
}  // namespace
