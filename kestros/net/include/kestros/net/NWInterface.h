#pragma once
// The connection library's interface objects as a process that decorates them sees them: a plain
// handle (nw_interface_t) made for an index and a name, on which the process sets what it knows
// (roaming, opportunistic prohibition, network signature, network-information flags, persistent
// mark), and the richer NWInterface object around a handle (rank, scoped DNS). The library looks
// interfaces up through the blocks a process registers, so that every interface it hands out in
// that process is the process's own decorated object. Also the process's NAT64 interface state.
//
// What the platform knows of an interface beyond its index and name (its functional type, its
// active state, the interface it delegates to, its network agents, NAT64 eligibility) comes from
// the simulated attributes below; without any, the type follows the link (cellular link type 255,
// IEEE 802.11 media: Wi-Fi).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/net/AddressEndpoint.h"

namespace kestros::net {

class NetworkInformationState;

inline constexpr int32_t kNWInterfaceTypeOther = 0;
inline constexpr int32_t kNWInterfaceTypeWiFi = 1;
inline constexpr int32_t kNWInterfaceTypeCellular = 2;

using AgentUUID = std::array<uint8_t, 16>;

struct NetworkAgentEntry {
    AgentUUID uuid{};
    std::string domain;
    std::string type;
};

// The platform's knowledge of one interface (by index).
struct InterfaceAttributes {
    int32_t type = kNWInterfaceTypeOther;
    int32_t activeState = 0;     // 2: the interface is coming up
    uint32_t delegateIndex = 0;  // 0: delegates to none
    bool eligibleForNAT64 = false;
    std::vector<NetworkAgentEntry> agents;
};
// None: back to the link-derived default.
void setSimulatedInterfaceAttributes(uint32_t index, std::optional<InterfaceAttributes> attributes);

struct nw_interface {
    uint32_t index = 0;
    std::string name;
    InterfaceAttributes attributes;
    bool roaming = false;
    bool prohibitOpportunistic = false;
    std::string signature;
    uint64_t nwiFlags = 0;
    bool persistent = false;
};
using nw_interface_t = std::shared_ptr<nw_interface>;

// None for index 0 or a null name. readAttributes: take the platform's attributes of the index.
nw_interface_t nw_interface_create_with_index_and_name(uint32_t index, const char* name, bool readAttributes);
void nw_interface_set_roaming(const nw_interface_t& interface, bool roaming);
void nw_interface_set_prohibit_opportunistic(const nw_interface_t& interface, bool prohibit);
// Null clears it.
void nw_interface_set_network_signature(const nw_interface_t& interface, const char* signature);
// The flags of the interface's entries (both families) in the state; 0 when it is in none.
void nw_interface_set_nwi_flags_from_state(const nw_interface_t& interface, const NetworkInformationState* state);
void nw_interface_set_persistent(const nw_interface_t& interface, bool persistent);
int32_t nw_interface_get_active_state(const nw_interface_t& interface);
// The interface it delegates to, through the registered lookup; none when it delegates to none.
nw_interface_t nw_interface_copy_delegate_interface(const nw_interface_t& interface);
bool nw_interface_has_network_agent(const nw_interface_t& interface, const AgentUUID& uuid);
bool nw_interface_has_network_agent_of_domain_and_type(const nw_interface_t& interface, const std::string& domain,
                                                       const std::string& type);

// The process's lookup of handles by index and by name; an empty block removes it. Without
// blocks the library makes a plain handle from the kernel's interface table.
using nw_interface_index_block_t = std::function<nw_interface_t(uint32_t index)>;
using nw_interface_name_block_t = std::function<nw_interface_t(const char* name)>;
void nw_interface_register_get_blocks(nw_interface_index_block_t indexBlock, nw_interface_name_block_t nameBlock);
nw_interface_t nw_interface_copy_for_index(uint32_t index);
nw_interface_t nw_interface_copy_for_name(const char* name);

class NWInterface {
public:
    using Servers = std::vector<std::shared_ptr<NWAddressEndpoint>>;
    using IndexBlock = std::function<std::shared_ptr<NWInterface>(uint32_t index)>;
    using NameBlock = std::function<std::shared_ptr<NWInterface>(const std::string& name)>;

    // None for a null handle.
    static std::shared_ptr<NWInterface> initWithInterface(nw_interface_t handle);
    // The process's lookups of objects; without blocks an object around a new plain handle.
    static void registerCreateBlocksForIndex(IndexBlock indexBlock, NameBlock nameBlock);
    static std::shared_ptr<NWInterface> interfaceWithIndex(uint32_t index);
    static std::shared_ptr<NWInterface> interfaceWithName(const std::string& name);

    const std::string& interfaceName() const { return handle_->name; }
    uint32_t interfaceIndex() const { return handle_->index; }
    int32_t type() const { return handle_->attributes.type; }
    bool isRanked() const;
    void setRanked(bool ranked);
    bool isPersistent() const { return handle_->persistent; }
    bool isEligibleForZigmor46() const { return handle_->attributes.eligibleForNAT64; }
    std::shared_ptr<NWInterface> delegateInterface() const;
    const nw_interface_t& internalInterface() const { return handle_; }

    // None clears them.
    void setScopedDNSNameServers(std::optional<Servers> servers);
    void setScopedDNSSearchDomains(std::optional<std::vector<std::string>> domains);
    std::optional<Servers> scopedDNSNameServers() const;
    std::optional<std::vector<std::string>> scopedDNSSearchDomains() const;

    // The same interface: index and name.
    bool isShallowEqual(const NWInterface& other) const;
    // The same in every property.
    bool isDeepEqual(const NWInterface& other) const;
    // Includes the signature and the DNS servers, which only the device's own logs may show.
    std::string privateDescription() const;

private:
    explicit NWInterface(nw_interface_t handle) : handle_(std::move(handle)) {}
    nw_interface_t handle_;
    mutable std::mutex m_;
    bool ranked_ = false;
    std::optional<Servers> servers_;
    std::optional<std::vector<std::string>> searchDomains_;
};

// The NAT64 interface state of this process: the interfaces eligible for prefix synthesis. The
// in-process state is a 64-bit word with bit i set for each posted index i below 64 (a posted
// index of 64 or more sets bit 63), 0 when none is posted.
void nw_nat64_post_new_ifstate(const uint32_t* indexes, uint32_t count);
uint64_t nw_nat64_get_ifstate_in_process();
std::vector<uint32_t> nw_nat64_posted_indexes();

}  // namespace kestros::net
