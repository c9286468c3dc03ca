/*
 * Creates interface handles from an index or a name and wraps them in NWInterface objects that add
 * ranking and scoped DNS settings. A lookup first tries the block registered for its level;
 * without one, the object level falls through to the handle level, and the handle level falls
 * through to the system's interface list. The blocks, simulated attributes and posted NAT64
 * indexes sit in one process-wide registry behind a mutex. That mutex is not recursive, so lookups
 * copy a block out and release the lock before calling it. The ranking and DNS settings have a
 * separate mutex in each object.
 */
#include "kestros/net/NWInterface.h"

#include <map>

#include "kestros/base/Singleton.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/NetworkInformation.h"

namespace kestros::net {

namespace {

// Two independent pairs of blocks live here: indexBlock and nameBlock yield plain handles, while
// the object pair yields finished NWInterface objects. Everything in the struct is read and
// written under m.
struct Registry {
    std::mutex m;
    std::map<uint32_t, InterfaceAttributes> attributes;
    nw_interface_index_block_t indexBlock;
    nw_interface_name_block_t nameBlock;
    NWInterface::IndexBlock objectIndexBlock;
    NWInterface::NameBlock objectNameBlock;
    std::vector<uint32_t> nat64Indexes;
};

// The registry is allocated once and never freed, so the reference stays valid for the life of the
// process. The reset hook empties it in place under the same lock instead of replacing it.
Registry& registry() {
    static auto* r = [] {
        auto* made = new Registry;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->attributes.clear();
            made->indexBlock = nullptr;
            made->nameBlock = nullptr;
            made->objectIndexBlock = nullptr;
            made->objectNameBlock = nullptr;
            made->nat64Indexes.clear();
        });
        return made;
    }();
    return *r;
}

// Works out the type in two stages: the link type of the first entry with this name can settle it
// as cellular, and only a type still left as "other" leads to the media query for Wi-Fi. A failed
// query is not reported; the attributes keep the values they had.
InterfaceAttributes defaultAttributes(const std::string& name) {
    InterfaceAttributes a;
    auto list = copyInterfaces();
    if (list.ok()) {
        for (const auto& info : list.value()) {
            if (info.name != name) continue;
            if (info.linkType == 255) a.type = kNWInterfaceTypeCellular;
            break;
        }
    }
    if (a.type == kNWInterfaceTypeOther) {
        auto media = interfaceMediaStatus(name);
        if (media.ok() && (media.value() & kMediaTypeMask) == kMediaTypeIEEE80211) a.type = kNWInterfaceTypeWiFi;
    }
    return a;
}

// Index 0 and an empty name both mean that the interface was not found. Attributes are read here,
// which takes the registry lock, so callers must not hold it.
nw_interface_t plainHandle(uint32_t index, const std::string& name) {
    if (index == 0 || name.empty()) return nullptr;
    return nw_interface_create_with_index_and_name(index, name.c_str(), true);
}

}  // namespace

// Passing nullopt removes the simulation for that index. Handles copy their attributes when they
// are created, so a change here reaches only handles made afterwards.
void setSimulatedInterfaceAttributes(uint32_t index, std::optional<InterfaceAttributes> attributes) {
    auto& r = registry();
    std::lock_guard l(r.m);
    if (attributes) r.attributes[index] = std::move(*attributes);
    else r.attributes.erase(index);
}

// Simulated attributes for the index win over what the system reports. With readAttributes false
// neither source is consulted and the attributes stay at their defaults. The name is not checked
// against the index.
nw_interface_t nw_interface_create_with_index_and_name(uint32_t index, const char* name, bool readAttributes) {
    if (index == 0 || !name) return nullptr;
    auto handle = std::make_shared<nw_interface>();
    handle->index = index;
    handle->name = name;
    if (readAttributes) {
        auto& r = registry();
        std::unique_lock l(r.m);
        auto it = r.attributes.find(index);
        if (it != r.attributes.end()) {
            handle->attributes = it->second;
        } else {
            // The system queries need nothing from the registry, so the lock is dropped first and
            // other threads are not held up by them. The iterator must not be used after this
            // point.
            l.unlock();
            handle->attributes = defaultAttributes(handle->name);
        }
    }
    return handle;
}

void nw_interface_set_roaming(const nw_interface_t& interface, bool roaming) {
    if (interface) interface->roaming = roaming;
}
void nw_interface_set_prohibit_opportunistic(const nw_interface_t& interface, bool prohibit) {
    if (interface) interface->prohibitOpportunistic = prohibit;
}
void nw_interface_set_network_signature(const nw_interface_t& interface, const char* signature) {
    if (interface) interface->signature = signature ? signature : "";
}
// Flags are rebuilt from zero, so a null state or one without this name clears them. An interface
// listed for both address families gets the union: 0x1 from IPv4 and 0x2 from IPv6 give 0x3.
void nw_interface_set_nwi_flags_from_state(const nw_interface_t& interface, const NetworkInformationState* state) {
    if (!interface) return;
    uint64_t flags = 0;
    if (state) {
        for (const auto* list : {&state->ipv4(), &state->ipv6()})
            for (const auto& entry : *list)
                if (entry.name == interface->name) flags |= entry.flags;
    }
    interface->nwiFlags = flags;
}
void nw_interface_set_persistent(const nw_interface_t& interface, bool persistent) {
    if (interface) interface->persistent = persistent;
}
int32_t nw_interface_get_active_state(const nw_interface_t& interface) {
    return interface ? interface->attributes.activeState : 0;
}
// Delegate index 0 means there is no delegate and ends the lookup before a registered block could
// see it.
nw_interface_t nw_interface_copy_delegate_interface(const nw_interface_t& interface) {
    if (!interface || interface->attributes.delegateIndex == 0) return nullptr;
    return nw_interface_copy_for_index(interface->attributes.delegateIndex);
}
bool nw_interface_has_network_agent(const nw_interface_t& interface, const AgentUUID& uuid) {
    if (!interface) return false;
    for (const auto& agent : interface->attributes.agents)
        if (agent.uuid == uuid) return true;
    return false;
}
// Domain and type must match on the same agent; a domain from one and a type from another do not
// count.
bool nw_interface_has_network_agent_of_domain_and_type(const nw_interface_t& interface, const std::string& domain,
                                                       const std::string& type) {
    if (!interface) return false;
    for (const auto& agent : interface->attributes.agents)
        if (agent.domain == domain && agent.type == type) return true;
    return false;
}

// Replaces both blocks together, so passing nullptr for one removes it and its lookup goes back to
// the system list.
void nw_interface_register_get_blocks(nw_interface_index_block_t indexBlock, nw_interface_name_block_t nameBlock) {
    auto& r = registry();
    std::lock_guard l(r.m);
    r.indexBlock = std::move(indexBlock);
    r.nameBlock = std::move(nameBlock);
}

// A registered block has the last word: even its null answer is returned without trying the
// system. It also receives index 0, since the zero check comes after it. In the system list, the
// last entry with a matching index supplies the name.
nw_interface_t nw_interface_copy_for_index(uint32_t index) {
    nw_interface_index_block_t block;
    {
        auto& r = registry();
        std::lock_guard l(r.m);
        block = r.indexBlock;
    }
    if (block) return block(index);
    if (index == 0) return nullptr;
    std::string name;
    auto list = copyInterfaces();
    if (list.ok())
        for (const auto& info : list.value())
            if (info.index == index) name = info.name;
    return plainHandle(index, name);
}

// As with the index lookup, the block sees the argument unchecked, including a null name. An index
// of 0 from interfaceIndex becomes a null handle in plainHandle.
nw_interface_t nw_interface_copy_for_name(const char* name) {
    nw_interface_name_block_t block;
    {
        auto& r = registry();
        std::lock_guard l(r.m);
        block = r.nameBlock;
    }
    if (block) return block(name);
    if (!name) return nullptr;
    return plainHandle(interfaceIndex(name), name);
}

// Turning null away here lets the methods below dereference handle_ without checking it.
std::shared_ptr<NWInterface> NWInterface::initWithInterface(nw_interface_t handle) {
    if (!handle) return nullptr;
    return std::shared_ptr<NWInterface>(new NWInterface(std::move(handle)));
}

void NWInterface::registerCreateBlocksForIndex(IndexBlock indexBlock, NameBlock nameBlock) {
    auto& r = registry();
    std::lock_guard l(r.m);
    r.objectIndexBlock = std::move(indexBlock);
    r.objectNameBlock = std::move(nameBlock);
}

// The object block is asked first. Without it, the handle lookup still honours its own block, so
// registering only the lower pair also affects the objects built here.
std::shared_ptr<NWInterface> NWInterface::interfaceWithIndex(uint32_t index) {
    IndexBlock block;
    {
        auto& r = registry();
        std::lock_guard l(r.m);
        block = r.objectIndexBlock;
    }
    if (block) return block(index);
    return initWithInterface(nw_interface_copy_for_index(index));
}

std::shared_ptr<NWInterface> NWInterface::interfaceWithName(const std::string& name) {
    NameBlock block;
    {
        auto& r = registry();
        std::lock_guard l(r.m);
        block = r.objectNameBlock;
    }
    if (block) return block(name);
    return initWithInterface(nw_interface_copy_for_name(name.c_str()));
}

bool NWInterface::isRanked() const {
    std::lock_guard l(m_);
    return ranked_;
}
void NWInterface::setRanked(bool ranked) {
    std::lock_guard l(m_);
    ranked_ = ranked;
}

// Goes through the object-level lookup, so a registered object block also decides what a delegate
// looks like.
std::shared_ptr<NWInterface> NWInterface::delegateInterface() const {
    if (handle_->attributes.delegateIndex == 0) return nullptr;
    return interfaceWithIndex(handle_->attributes.delegateIndex);
}

// An unset optional and an empty list are kept apart: isDeepEqual treats them as different and
// privateDescription prints "dns=" only for a list that is set.
void NWInterface::setScopedDNSNameServers(std::optional<Servers> servers) {
    std::lock_guard l(m_);
    servers_ = std::move(servers);
}
void NWInterface::setScopedDNSSearchDomains(std::optional<std::vector<std::string>> domains) {
    std::lock_guard l(m_);
    searchDomains_ = std::move(domains);
}
std::optional<NWInterface::Servers> NWInterface::scopedDNSNameServers() const {
    std::lock_guard l(m_);
    return servers_;
}
std::optional<std::vector<std::string>> NWInterface::scopedDNSSearchDomains() const {
    std::lock_guard l(m_);
    return searchDomains_;
}

// Identity means index and name together, so an index reused under another name does not compare
// equal.
bool NWInterface::isShallowEqual(const NWInterface& other) const {
    return interfaceIndex() == other.interfaceIndex() && interfaceName() == other.interfaceName();
}

namespace {
// Servers are compared by value through isEqual and in order, so the same servers listed in a
// different order differ. The pointers in both lists must be non-null.
bool sameServers(const std::optional<NWInterface::Servers>& a, const std::optional<NWInterface::Servers>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->size() != b->size()) return false;
    for (size_t i = 0; i < a->size(); ++i)
        if (!(*a)[i]->isEqual(*(*b)[i])) return false;
    return true;
}
}  // namespace

bool NWInterface::isDeepEqual(const NWInterface& other) const {
    // This early return is also needed for the locking below: comparing an object with itself
    // would otherwise lock the same mutex twice.
    if (this == &other) return true;
    if (!isShallowEqual(other)) return false;
    const auto& a = *handle_;
    const auto& b = *other.handle_;
    if (a.attributes.type != b.attributes.type || a.attributes.delegateIndex != b.attributes.delegateIndex ||
        a.attributes.eligibleForNAT64 != b.attributes.eligibleForNAT64 || a.roaming != b.roaming ||
        a.prohibitOpportunistic != b.prohibitOpportunistic || a.signature != b.signature ||
        a.nwiFlags != b.nwiFlags || a.persistent != b.persistent)
        return false;
    if (a.attributes.agents.size() != b.attributes.agents.size()) return false;
    // Agents are compared position by position, so their order counts. The size check above keeps
    // the index within both lists.
    for (size_t i = 0; i < a.attributes.agents.size(); ++i) {
        const auto& x = a.attributes.agents[i];
        const auto& y = b.attributes.agents[i];
        if (x.uuid != y.uuid || x.domain != y.domain || x.type != y.type) return false;
    }
    // Both mutexes are taken in one step that avoids deadlock, so a.isDeepEqual(b) and
    // b.isDeepEqual(a) can run at once on two threads.
    std::scoped_lock l(m_, other.m_);
    return ranked_ == other.ranked_ && sameServers(servers_, other.servers_) && searchDomains_ == other.searchDomains_;
}

// Optional parts appear only when set, while the index, type and flags are printed regardless. A
// ranked interface with index 4, type 1 and nothing else set gives " [index=4, type=1, ranked, nwi
// flags=0]", leading space included.
std::string NWInterface::privateDescription() const {
    const auto& h = *handle_;
    std::string text = " [index=" + std::to_string(h.index) + ", type=" + std::to_string(h.attributes.type);
    std::lock_guard l(m_);
    if (ranked_) text += ", ranked";
    if (h.persistent) text += ", persistent";
    if (h.roaming) text += ", roaming";
    if (h.prohibitOpportunistic) text += ", no opportunistic";
    if (h.attributes.eligibleForNAT64) text += ", nat64";
    if (h.attributes.delegateIndex) text += ", delegate=" + std::to_string(h.attributes.delegateIndex);
    text += ", nwi flags=" + std::to_string(h.nwiFlags);
    if (!h.signature.empty()) text += ", signature=" + h.signature;
    if (servers_) {
        text += ", dns=";
        for (size_t i = 0; i < servers_->size(); ++i) text += (i ? "," : "") + (*servers_)[i]->hostname();
    }
    if (searchDomains_) {
        text += ", search=";
        for (size_t i = 0; i < searchDomains_->size(); ++i) text += (i ? "," : "") + (*searchDomains_)[i];
    }
    return text + "]";
}

// Each post replaces the whole earlier list. A null pointer clears it whatever the count, because
// both ends of the range are then null.
void nw_nat64_post_new_ifstate(const uint32_t* indexes, uint32_t count) {
    auto& r = registry();
    std::lock_guard l(r.m);
    r.nat64Indexes.assign(indexes, indexes ? indexes + count : indexes);
}

// Folds the posted indexes into a 64-bit mask. Indexes of 63 and above share the top bit, which
// also keeps the shift below the width of the type: 4 and 70 set bits 4 and 63. Callers that must
// tell high indexes apart need nw_nat64_posted_indexes.
uint64_t nw_nat64_get_ifstate_in_process() {
    auto& r = registry();
    std::lock_guard l(r.m);
    uint64_t state = 0;
    for (uint32_t index : r.nat64Indexes) state |= uint64_t{1} << (index < 63 ? index : 63);
    return state;
}

std::vector<uint32_t> nw_nat64_posted_indexes() {
    auto& r = registry();
    std::lock_guard l(r.m);
    return r.nat64Indexes;
}

}  // namespace kestros::net
