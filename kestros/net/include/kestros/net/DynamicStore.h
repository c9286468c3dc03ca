#pragma once
// The system-configuration dynamic store: keys with property-list values that programs watch.
// A handle watches the keys it names and hears each change once, on its dispatch queue. The store
// is the device's: one file under the device root that every process reads, with a notification
// after each write, so that a key set by one program (or by kestrosctl) reaches the handles of
// every other. publishInterfaceServices fills it from an interface list, as the device's
// configuration agent would.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::net {

// "State:/Network/Interface/<interface>/<entity>".
std::string DynamicStoreKeyCreateNetworkInterfaceEntity(const std::string& domain, const std::string& interface,
                                                        const std::string& entity);
inline constexpr const char* kDynamicStoreDomainState = "State:";
inline constexpr const char* kDynamicStoreDomainSetup = "Setup:";
// Matches any one key component in a key pattern.
inline constexpr const char* kDynamicStoreAnyRegex = "[^/]+";
// "<domain>/Network/Service/<service>/<entity>"; service and entity may be patterns.
std::string DynamicStoreKeyCreateNetworkServiceEntity(const std::string& domain, const std::string& service,
                                                      const std::string& entity);
// "<domain>/Network/Global/<entity>".
std::string DynamicStoreKeyCreateNetworkGlobalEntity(const std::string& domain, const std::string& entity);

// Entity names and the keys of their dictionaries.
inline constexpr const char* kEntityIPv4 = "IPv4";
inline constexpr const char* kEntityIPv6 = "IPv6";
inline constexpr const char* kPropInterfaceName = "InterfaceName";
inline constexpr const char* kPropAddresses = "Addresses";
inline constexpr const char* kPropNetworkSignature = "NetworkSignature";
inline constexpr const char* kPropServiceOrder = "ServiceOrder";

// Posted after each write of the store; handles in every process read the file again then.
inline constexpr const char* kDynamicStoreNotifyKey = "com.quillon.system.config.dynamic_store";

// One interface with its numeric addresses, as the store is fed.
struct StoreInterface {
    std::string name;
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
};

// A service per interface (named after it), in the list's order: "ServiceOrder" in the global
// IPv4 setup entity and, for each family with addresses, a state entity with "InterfaceName" and
// "Addresses". Services of an earlier order that the list no longer names are removed.
bool publishInterfaceServices(const std::vector<StoreInterface>& interfaces);
// The host's interfaces that are up and not loopback, with their addresses.
std::vector<StoreInterface> hostInterfaces();
// Adds interfaces the store is fed with (the host's) to this process's kernel interface table,
// after the device's own and in the list's order, with their addresses in the kernel's address
// list: the services named after them then resolve to the same index in every process that adds
// the same list. A name the table already holds keeps its entry. Answers how many were added.
size_t adoptInterfaces(const std::vector<StoreInterface>& interfaces);

class DynamicStore : public std::enable_shared_from_this<DynamicStore> {
public:
    using Callback = std::function<void(DynamicStore& store, const std::vector<std::string>& changedKeys)>;

    static std::shared_ptr<DynamicStore> create(std::string name, Callback callback);
    ~DynamicStore();

    const std::string& name() const { return name_; }
    // Exact keys, and patterns (extended regular expressions matched against the whole key);
    // false for a pattern that does not compile (nothing changes then).
    bool setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns = {});
    bool setDispatchQueue(dispatch::QueuePtr queue);
    std::optional<plist::Value> copyValue(const std::string& key) const;
    // A dictionary of every present key that is one of keys or matches one of the patterns; none
    // when a pattern does not compile.
    std::optional<plist::Value> copyMultiple(const std::vector<std::string>& keys,
                                             const std::vector<std::string>& patterns) const;

    // The simulator's controls; false when the store file cannot be written.
    static bool setValue(const std::string& key, plist::Value value);
    static bool removeValue(const std::string& key);
    // Every key of the store with its value.
    static plist::Value copyAll();

    // The store's own: queues the callback when the handle watches key.
    void changed(const std::string& key);

private:
    DynamicStore(std::string name, Callback callback) : name_(std::move(name)), callback_(std::move(callback)) {}

    const std::string name_;
    Callback callback_;
    mutable std::mutex mutex_;
    bool watches(const std::string& key) const;

    std::vector<std::string> keys_;
    std::vector<std::string> patterns_;
    dispatch::QueuePtr queue_;
};

}  // namespace kestros::net
