#pragma once

// The daemon's picture of its network interfaces: the kernel's interfaces in the platform's
// rank order, decorated with what the daemon knows (rank, roaming, opportunistic prohibition,
// signature, network-information flags, persistent mark, scoped DNS), the unscoped DNS
// resolvers, the primary and fallback interface and the interfaces eligible for NAT64. Network
// notifications are folded into one rebuild 100 ms after the first; every rebuild that changed
// something hands one array of change records to each registered handler. It also serves the
// connection library: DNS servers for paths, the interfaces the library looks up in this
// process, the persistent interface a client chose, and the interface a connection's parameters
// require.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestros/net/ConnectionPath.h"
#include "kestros/net/NWInterface.h"
#include "meshold/Pvn/NETIMUnscopedDNSResolver.h"
#include "meshold/Pvn/NETInterfaceChange.h"
#include "meshold/Pvn/NETUnscopedDNSChange.h"

namespace kestros::net {
struct dns_config_t;
class NetworkInformationState;
namespace kernel {
struct ifaddrs;
}
}  // namespace kestros::net

using NETChangeRecord = std::variant<NETInterfaceChange, NETUnscopedDNSChange>;
using NETChangeArray = std::vector<NETChangeRecord>;

class NETInterfaceManagerDelegate {
public:
    virtual ~NETInterfaceManagerDelegate() = default;
    virtual void handleInterfaceChangeArray(const NETChangeArray& changes) = 0;
};

inline constexpr uint32_t kNETPersistentInterfaceNoGuidance = 0x7FFFFFFF;
inline constexpr int kNETPersistentGuidanceNone = 0;
inline constexpr int kNETPersistentGuidanceNoGoodInterface = 1;
inline constexpr int kNETPersistentGuidanceInterface = 2;
inline constexpr int kNETPersistentGuidanceOverride = 3;

// Where the manager reads the cellular module's roaming and radio-transmitting flags (the
// cellular area installs its readers; without them both read false).
void meshold_interface_manager_set_cellular_readers(std::function<bool()> roaming, std::function<bool()> transmitting);
// Re-reads both flags and asks for a coalesced rebuild; the cellular module calls it after every
// telephony notification.
void meshold_interface_manager_cellular_changed();

class NETInterfaceManager : public std::enable_shared_from_this<NETInterfaceManager> {
    struct Private {};

public:
    using Interface = std::shared_ptr<kestros::net::NWInterface>;
    using Resolver = std::shared_ptr<NETIMUnscopedDNSResolver>;

    // The instance, made on first use; none for the rest of the process when making it failed.
    static std::shared_ptr<NETInterfaceManager> sharedInterfaceManager();

    explicit NETInterfaceManager(Private);
    ~NETInterfaceManager();
    NETInterfaceManager(const NETInterfaceManager&) = delete;
    NETInterfaceManager& operator=(const NETInterfaceManager&) = delete;

    // A second registration of the same handler is called twice; unregistering removes every one.
    void registerChangeHandler(const std::shared_ptr<NETInterfaceManagerDelegate>& handler);
    void unregisterChangeHandler(const std::shared_ptr<NETInterfaceManagerDelegate>& handler);

    void notifyNetworkChangeWithCoalescing(bool coalesce);
    void coalescedUpdateInterfaces();
    void notifyDNSChange();
    void notifyNetAgentsChanged();
    void updateInterfaces();
    bool isRadioActive() const;

    Interface getNetworkInterfaceFromIndex(uint32_t index);
    Interface getNetworkInterfaceFromName(const std::optional<std::string>& name);
    kestros::net::nw_interface_t getNetworkInterfaceCFromIndex(uint32_t index);
    kestros::net::nw_interface_t getNetworkInterfaceCFromName(const char* name);
    Interface primaryInterface();
    Interface fallbackInterface();
    // The list and the resolvers as they are now.
    std::vector<Interface> interfaces();
    std::vector<Resolver> unscopedDNSResolvers();
    uint32_t coalescedUpdatePending() const { return coalescedUpdatePending_; }

    std::string privateDescription();

    // DNS for interfaces and paths.
    void addDNSToInterface(const Interface& interface);
    void setDNSServersInPath(const kestros::net::nw_path_t& path);

    // The persistent interface a client chose.
    void setPersistentInterface(uint32_t index);
    void overridePersistentInterface();
    int persistentInterfaceGuidanceState() const { return persistentInterfaceGuidanceState_; }
    uint32_t persistentInterfaceIndex() const { return persistentInterfaceIndex_; }
    std::string persistentInterfaceDescription();
    bool isAnyInterfaceEligibleForZigmor46();

    // Matching of connection parameters.
    static bool interfaceMatchesInterfaceType(const Interface& interface, int type, bool required);
    static bool interfaceMatchesParameters(const Interface& interface, const kestros::net::nw_parameters_t& parameters);
    Interface findRequiredInterfaceForParameters(const kestros::net::nw_parameters_t& parameters);
    kestros::net::nw_parameters_t deriveParameters(const kestros::net::nw_parameters_t& parameters);

private:
    bool init();
    uint32_t registerNotification(const char* name, int* token, std::function<void()> handler);
    std::optional<std::vector<Interface>> createOrderedInterfaceList(const kestros::net::NetworkInformationState* state,
                                                                     const std::vector<Interface>& interfaces);
    void checkInterfaceSettings(const std::vector<std::string>& names);
    void updateUnscopedDNSAndSetChanges(NETChangeArray& changes);
    void updateNAT64InterfaceState();
    Interface lookupFailed(Interface found, const std::function<std::string()>& what, bool byName);

    bool dumpingState_ = false;
    std::atomic<int> persistentInterfaceGuidanceState_{kNETPersistentGuidanceNone};
    std::optional<std::string> primaryInterfaceName_;
    std::optional<std::string> fallbackInterfaceName_;
    std::vector<Interface> interfaces_;
    std::vector<Resolver> unscopedDNSResolvers_;
    std::vector<std::shared_ptr<NETInterfaceManagerDelegate>> changeHandlers_;
    int nwiToken_ = -1, dnsToken_ = -1, configToken_ = -1;
    int ioctlSocket_ = -1;
    kestros::net::kernel::ifaddrs* interfaceAddrs_ = nullptr;
    kestros::net::dns_config_t* dnsConfig_ = nullptr;
    std::atomic<uint32_t> coalescedUpdatePending_{0};
    std::atomic<uint32_t> persistentInterfaceIndex_{0};
    std::mutex changeHandlersLock_;
    // Re-entrant: a lookup inside the description takes it again.
    std::recursive_mutex interfacesLock_;
};

// Makes the manager at its place in the start-up order and connects it to its neighbours: the
// power manager reads the radio state through it.
void meshold_interface_manager_setup();
