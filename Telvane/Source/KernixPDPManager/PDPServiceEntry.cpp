#include "Telvane/Source/KernixPDPManager/PDPServiceEntry.h"

#include <string>

#include "QRM/Modules/Data/APNRecord.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Controllers/WirelessTechnologyList.h"
#include "Telvane/Source/KernixPDPManager/KernixPDPConfig.h"
#include "kestros/base/Assert.h"
#include "kestros/net/NetworkPreferences.h"

namespace {

using kestros::net::NetworkPreferences;
using kestros::plist::Value;
constexpr uint32_t kTechnologyCDMA = 0x8;

fku::StaticLogger pkt() { return makeStaticLogger("pkt"); }

// Unlocks on every path.
struct LockedPreferences {
    std::shared_ptr<NetworkPreferences> prefs;
    ~LockedPreferences() {
        if (prefs) prefs->unlock();
    }
};

std::optional<std::string> currentSet(NetworkPreferences& prefs) {
    if (auto set = prefs.copyCurrentSet()) return set;
    std::string set = prefs.createSet();
    bool named = prefs.setSetName(set, "Automatic");
    KESTROS_ASSERT(named);
    prefs.establishDefaultConfiguration(set);
    if (!prefs.setCurrentSet(set)) return std::nullopt;
    return set;
}

bool needsUpdate(const std::optional<Value>& config, PDPServiceWriteMode mode, bool isFirst) {
    if (!config || mode == PDPServiceWriteMode::kAlways) return true;
    const Value* version = config->get("Version");
    const Value* access = config->get("AllowNetworkAccess");
    bool fine = version && version->isNumber() && version->asInt64() == kPDPServiceVersion && access &&
                access->isNumber() && access->asInt64() == (isFirst ? 1 : 0);
    return !fine;
}

Value baseConfiguration(const std::optional<Value>& from, bool isFirst) {
    kestros::plist::Dictionary d(from.value_or(Value::dictionary({})));
    d.set("Version", Value(kPDPServiceVersion));
    d.set("AllowNetworkAccess", Value(isFirst ? 1 : 0));
    d.remove(kAlteredByPreferencesKey);
    return std::move(d).freeze();
}

}  // namespace

bool writeServiceEntryToSystemConfig(int32_t unit, PDPServiceWriteMode mode, bool isFirst, uint32_t technologyMask) {
    fku::StaticLogger log = makeStaticLogger("DATA:kx-apn:writeServiceEntryToSystemConfig");
    log.logf(fku::level::kInfo, "pdp%d, technology %s", unit, describeTechnologyMask(technologyMask).c_str());
    const std::string device = "ip" + std::to_string(unit + 1);

    LockedPreferences locked;
    auto prefs = NetworkPreferences::open("com.quillon.Telvane:writeServiceEntryToSystemConfig");
    if (!prefs) return false;
    prefs->synchronize();
    if (!prefs->lock()) {
        prefs->synchronize();
        if (!prefs->lock()) {
            pkt().logf(fku::level::kInfo, "Unable to lock PVNPreferencesLock %s", prefs->lastErrorText().c_str());
            return false;
        }
    }
    locked.prefs = prefs;

    std::optional<std::string> set = currentSet(*prefs);
    if (!set) return true;

    std::optional<std::string> service;
    for (const std::string& id : prefs->copyServices(*set)) {
        auto iface = prefs->copyServiceInterface(id);
        if (iface && iface->deviceName == device) {
            service = id;
            break;
        }
    }
    std::optional<Value> existing;
    if (service) {
        if (!prefs->copyServiceInterface(*service)) return true;
        existing = prefs->copyInterfaceConfiguration(*service);
        if (!needsUpdate(existing, mode, isFirst)) {
            pkt().logf(fku::level::kInfo, "APN settings were fine for %d", unit);
            return true;
        }
        existing = baseConfiguration(existing, isFirst);
        (void)prefs->setInterfaceConfiguration(*service, existing);
    } else {
        pkt().logf(fku::level::kInfo, "Did not find the APN settings for %d", unit);
        auto iface = NetworkPreferences::interfaceFromEntity(
            Value::dictionary({{"Type", Value(kPDPInterfaceType)}, {"DeviceName", Value(device)}}));
        if (iface) service = prefs->createService(*iface);
        KESTROS_ASSERT(service.has_value());
        bool added = prefs->addServiceToSet(*set, *service);
        KESTROS_ASSERT(added);
        existing = Value::dictionary({{"Available", Value(1)},
                                      {"Version", Value(kPDPServiceVersion)},
                                      {"AllowNetworkAccess", Value(isFirst ? 1 : 0)}});
        (void)prefs->setInterfaceConfiguration(*service, existing);
    }
    if (!isFirst && !prefs->setPrimaryRank(*service, NetworkPreferences::Rank::kNever)) return true;

    std::optional<Value> proxies;
    std::shared_ptr<const APNInfo> record = KernixPDPConfig::instance().getAPN(static_cast<size_t>(unit));
    if (record) {
        proxies = record->proxyConfiguration;
        kestros::plist::Dictionary config(existing.value_or(Value::dictionary({})));
        // The platform's copy leaves the process: user name and password stay out of it.
        config.set("Setup", apn::toDictionary(*record, apn::Credentials::kLeaveOut));
        if (!prefs->setInterfaceConfiguration(*service, std::move(config).freeze())) {
            pkt().logf(fku::level::kInfo, "PVNNetworkInterfaceSetConfiguration failed with %s for %d",
                       prefs->lastErrorText().c_str(), unit);
            return false;
        }
    } else {
        pkt().logf(fku::level::kInfo, "There were no APN settings for %d, so clear config", unit);
        if (existing && existing->contains("Setup")) {
            kestros::plist::Dictionary config(*existing);
            config.remove("Setup");
            if (!prefs->setInterfaceConfiguration(*service, std::move(config).freeze())) {
                pkt().logf(fku::level::kInfo, "PVNNetworkInterfaceSetConfiguration failed with %s",
                           prefs->lastErrorText().c_str());
            }
        }
    }
    if ((technologyMask & kTechnologyCDMA) && unit == 0 && isNAISelectionAllowed()) {
        // The chosen access identifier brings the first context's proxies, or none.
        std::optional<Value> nai = copySelectedNAIConfiguration();
        const Value* naiProxies = nai && nai->isDictionary() ? nai->get("ProxyConfiguration") : nullptr;
        proxies = naiProxies ? std::optional<Value>(*naiProxies) : std::nullopt;
    }
    if (proxies && proxies->isDictionary()) {
        prefs->addProtocol(*service, NetworkPreferences::kProxiesProtocol);
        prefs->setProtocolConfiguration(*service, NetworkPreferences::kProxiesProtocol, *proxies);
    } else if (prefs->hasProtocol(*service, NetworkPreferences::kProxiesProtocol)) {
        prefs->removeProtocol(*service, NetworkPreferences::kProxiesProtocol);
    }
    if (!prefs->commit()) {
        pkt().logf(fku::level::kInfo, "PVNPreferencesCommitChanges failed with %s", prefs->lastErrorText().c_str());
        return false;
    }
    if (!prefs->apply()) {
        pkt().logf(fku::level::kInfo, "PVNPreferencesApplyChanges failed with %s", prefs->lastErrorText().c_str());
        return false;
    }
    log.logf(fku::level::kInfo, "pdp%d, Setup:/Network/Service/%s/com.quillon.Telvane/Setup updated!", unit,
             service->c_str());
    return true;
}
