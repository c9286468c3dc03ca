#include "Telvane/Source/KernixPDPManager/PDPHostPlatform.h"

#include <mutex>

#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/StartupOptions.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/NetworkPreferences.h"

namespace {

using kestros::plist::Value;
using kestros::net::DynamicStore;

std::mutex gPlatformMutex;
// Leaked: managers may still reach it from a queue while the process exits.
std::shared_ptr<PDPHostPlatform>* gPlatform = new std::shared_ptr<PDPHostPlatform>();

// The store's only handle for reads; it watches nothing.
const std::shared_ptr<DynamicStore>& reader() {
    static auto* handle = new std::shared_ptr<DynamicStore>(DynamicStore::create("com.quillon.Telvane:reader", nullptr));
    return *handle;
}

// The session of an interface configures nothing itself here: what it configured is what its
// notification key in the store holds (the device simulator and tests write it), and the
// manual address it was given is reported until then.
class StoreBackedIPv6Session final : public IPv6ConfigSession {
public:
    StoreBackedIPv6Session(std::string interfaceName, const Value& options)
        : key_(kestros::net::DynamicStoreKeyCreateNetworkInterfaceEntity(pvn::kDomainState, interfaceName,
                                                                          "IPConfigurationSession")) {
        if (const Value* entity = options.get(pvn::kOptionIPv6Entity); entity && entity->isDictionary()) {
            Value info = Value::dictionary({{pvn::kEntIPv6, *entity}});
            DynamicStore::setValue(key_, info);
        }
    }
    ~StoreBackedIPv6Session() override { DynamicStore::removeValue(key_); }
    std::optional<Value> copyInformation() const override { return reader()->copyValue(key_); }
    std::string notificationKey() const override { return key_; }
    void refresh() override {}

private:
    const std::string key_;
};

}  // namespace

std::shared_ptr<PDPHostPlatform> PDPHostPlatform::instance() {
    std::lock_guard lock(gPlatformMutex);
    if (!*gPlatform) *gPlatform = std::make_shared<PDPHostPlatform>();
    return *gPlatform;
}

void PDPHostPlatform::setForTesting(std::shared_ptr<PDPHostPlatform> platform) {
    std::lock_guard lock(gPlatformMutex);
    *gPlatform = std::move(platform);
}

bool PDPHostPlatform::helperAvailable() {
    TVNHelperRef helper = getRootHelper();
    return helper && TVNHelperGetServerMachPort(helper) != 0;
}

int32_t PDPHostPlatform::configureInterfaceUp(int32_t unit, uint32_t local, uint32_t peer, int32_t mtu) {
    TVNHelperRef helper = getRootHelper();
    TVNHelperResult r = TVNHelperConfigureInterface(helper, unit, static_cast<int32_t>(local),
                                                    static_cast<int32_t>(peer), mtu);
    return r.ok() ? 0 : (r.code ? r.code : 1);
}

int32_t PDPHostPlatform::configureInterfaceDown(int32_t unit, uint32_t address) {
    TVNHelperRef helper = getRootHelper();
    TVNHelperResult r = TVNHelperConfigureInterface(helper, unit, static_cast<int32_t>(address));
    return r.ok() ? 0 : (r.code ? r.code : 1);
}

std::optional<PDPHostPlatform::Counters> PDPHostPlatform::interfaceCounters(const std::string& name) {
    auto list = kestros::net::copyInterfaces();
    if (!list) return std::nullopt;
    for (const auto& i : *list) {
        // The table keeps byte counts only.
        if (i.name == name) return Counters{0, 0, i.txBytes, i.rxBytes};
    }
    return std::nullopt;
}

std::optional<Value> PDPHostPlatform::carrierValue(const std::string& key) {
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    return settings->copyValue(kDataBundleDomain, key, std::nullopt, false);
}

std::optional<std::string> PDPHostPlatform::dnsOverride(int which) {
    const StartupOptions& options = StartupOptions::shared();
    return which == 0 ? options.fakePrimaryDns : options.fakeSecondaryDns;
}

std::vector<std::pair<std::string, Value>> PDPHostPlatform::copySetupInterfaces() {
    // The network stack mirrors the preferences' services into the store's setup domain.
    std::vector<std::pair<std::string, Value>> out;
    auto prefs = kestros::net::NetworkPreferences::open("com.quillon.Telvane:findServiceID");
    if (!prefs) return out;
    for (const std::string& id : prefs->copyAllServices()) {
        auto iface = prefs->copyServiceInterface(id);
        if (!iface) continue;
        out.emplace_back(makeServiceEntityKey(pvn::kDomainSetup, id, pvn::kEntInterface),
                         Value::dictionary({{pvn::kPropInterfaceType, Value(iface->type)},
                                            {pvn::kPropInterfaceDeviceName, Value(iface->deviceName)}}));
    }
    return out;
}

bool PDPHostPlatform::setPrimaryRank(const std::string& serviceID, bool rankDefault) {
    // The active service's rank lives with the running configuration, not in the preferences.
    DynamicStore::setValue(makeServiceEntityKey(pvn::kDomainState, serviceID, pvn::kPropPrimaryRank),
                           Value::dictionary({{pvn::kPropPrimaryRank, Value(rankDefault ? "Default" : "Never")}}));
    return true;
}

bool PDPHostPlatform::setMultiple(const std::map<std::string, Value>& set, const std::vector<std::string>& remove) {
    for (const auto& [key, value] : set) DynamicStore::setValue(key, value);
    for (const auto& key : remove) DynamicStore::removeValue(key);
    return true;
}

std::optional<Value> PDPHostPlatform::copyValue(const std::string& key) { return reader()->copyValue(key); }

kestros::dispatch::QueuePtr PDPHostPlatform::callbackQueue() { return kestros::dispatch::Queue::main(); }

std::unique_ptr<IPv6ConfigSession> PDPHostPlatform::createIPv6Session(const std::string& interfaceName,
                                                                      const Value& options) {
    return std::make_unique<StoreBackedIPv6Session>(interfaceName, options);
}

uint32_t PDPHostPlatform::ipv6AddressFlags(const std::string&, const QRMPacketAddress&) {
    // No per-address flags query here: every address counts as stable.
    return 0;
}

std::string makeServiceEntityKey(const std::string& domain, const std::string& serviceID, const std::string& entity) {
    return domain + "/Network/Service/" + serviceID + "/" + entity;
}
