#pragma once
// What the host PDP managers need from the platform: the privileged helper that configures an
// interface, the interface counters, carrier values, the DNS overrides of the command line, the
// services the network preferences set up, the dynamic store and the IP configuration sessions.
// One process-wide object; tests swap in their own.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QRM/Modules/Data/QRMPacketAddress.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

// An IPv6 configuration session on one interface. Its information holds the IPv6 dictionary under
// "IPv6"; the session says so at its notification key in the dynamic store.
class IPv6ConfigSession {
public:
    virtual ~IPv6ConfigSession() = default;
    virtual std::optional<kestros::plist::Value> copyInformation() const = 0;
    virtual std::string notificationKey() const = 0;
    virtual void refresh() = 0;
};

class PDPHostPlatform {
public:
    struct Counters {
        uint64_t txPackets = 0;
        uint64_t rxPackets = 0;
        uint64_t txBytes = 0;
        uint64_t rxBytes = 0;
    };
    static constexpr uint32_t kIPv6TemporaryFlag = 0x80;

    virtual ~PDPHostPlatform() = default;

    static std::shared_ptr<PDPHostPlatform> instance();
    // None puts the device's own back.
    static void setForTesting(std::shared_ptr<PDPHostPlatform> platform);

    // The privileged helper: false when it cannot be reached.
    virtual bool helperAvailable();
    // 0 on success, else the helper's error.
    virtual int32_t configureInterfaceUp(int32_t unit, uint32_t local, uint32_t peer, int32_t mtu);
    virtual int32_t configureInterfaceDown(int32_t unit, uint32_t address);

    // The link-level counters of the named interface; none when it does not exist.
    virtual std::optional<Counters> interfaceCounters(const std::string& name);
    // A value of the carrier data domain.
    virtual std::optional<kestros::plist::Value> carrierValue(const std::string& key);
    // The command line's DNS overrides: 0 the primary, 1 the secondary.
    virtual std::optional<std::string> dnsOverride(int which);

    // Every "Setup:/Network/Service/<id>/Interface" entry with its {"Type","DeviceName"} value.
    virtual std::vector<std::pair<std::string, kestros::plist::Value>> copySetupInterfaces();
    // The active service's primary rank; false when no such service is active.
    virtual bool setPrimaryRank(const std::string& serviceID, bool rankDefault);

    // The dynamic store: sets and removes in one call; false when the store refused it.
    virtual bool setMultiple(const std::map<std::string, kestros::plist::Value>& set,
                             const std::vector<std::string>& remove);
    virtual std::optional<kestros::plist::Value> copyValue(const std::string& key);
    // Where store and session callbacks run (the main queue on the device).
    virtual kestros::dispatch::QueuePtr callbackQueue();

    // None when the session cannot be made.
    virtual std::unique_ptr<IPv6ConfigSession> createIPv6Session(const std::string& interfaceName,
                                                                 const kestros::plist::Value& options);
    // The per-address flags of an IPv6 address on the interface; 0 when unknown.
    virtual uint32_t ipv6AddressFlags(const std::string& interfaceName, const QRMPacketAddress& address);
};

// "State:/Network/Service/<id>/<entity>" and the like.
std::string makeServiceEntityKey(const std::string& domain, const std::string& serviceID, const std::string& entity);

namespace pvn {
inline constexpr const char* kDomainState = "State:";
inline constexpr const char* kDomainSetup = "Setup:";
inline constexpr const char* kEntIPv4 = "IPv4";
inline constexpr const char* kEntIPv6 = "IPv6";
inline constexpr const char* kEntDNS = "DNS";
inline constexpr const char* kEntInterface = "Interface";
inline constexpr const char* kEntTelvane = "com.quillon.Telvane";
inline constexpr const char* kPropAddresses = "Addresses";
inline constexpr const char* kPropRouter = "Router";
inline constexpr const char* kPropSubnetMasks = "SubnetMasks";
inline constexpr const char* kPropPrefixLength = "PrefixLength";
inline constexpr const char* kPropConfigMethod = "ConfigMethod";
inline constexpr const char* kValConfigMethodManual = "Manual";
inline constexpr const char* kPropInterfaceName = "InterfaceName";
inline constexpr const char* kPropServerAddresses = "ServerAddresses";
inline constexpr const char* kPropInterfaceType = "Type";
inline constexpr const char* kPropInterfaceDeviceName = "DeviceName";
inline constexpr const char* kPropAvailable = "Available";
inline constexpr const char* kPropAvailableProtocols = "AvailableProtocols";
inline constexpr const char* kPropPrimaryRank = "PrimaryRank";
inline constexpr const char* kOptionMTU = "MTU";
inline constexpr const char* kOptionNUD = "PerformNUD";
inline constexpr const char* kOptionIPv6Entity = "IPv6Entity";
}  // namespace pvn
