/*
 * Keeps the daemon's list of network interfaces and unscoped DNS resolvers, and tells registered
 * handlers what changed. System notifications arrive on the main queue, refresh the stored address
 * list or DNS configuration, and lead to updateInterfaces, usually through a short coalescing
 * delay. That pass builds a fresh list, compares it with the old one, stores it under
 * interfacesLock_ and delivers the changes after releasing the lock. The networking library finds
 * interfaces through lookup blocks installed by init. One shared instance exists at a time, and
 * callers must be ready for null.
 */
#include "meshold/InterfaceManager/NETInterfaceManager.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/DnsConfiguration.h"
#include "kestros/net/Kernel.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/Api.h"
#include "meshold/Core/meshold_privileged.h"
#include "meshold/Interfaces/opportunistic_interface.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace kestros;
using kestros::net::NWInterface;

namespace {

// Counted from the first request and not extended by later ones: requests at 0, 30 and 90 ms lead
// to one update at about 100 ms.
constexpr auto kCoalescingDelay = std::chrono::milliseconds(100);

// The mutex guards the instance, the made flag and the two readers. The cellular flags are atomic
// because updateInterfaces and isRadioActive read them without it.
struct Shared {
    std::mutex m;
    bool made = false;
    std::shared_ptr<NETInterfaceManager> instance;
    std::function<bool()> roamingReader, transmittingReader;
    std::atomic<bool> roaming{false}, transmitting{false};
};

// The object is never deleted, so references to it stay valid until the process ends. The reset
// hook empties it in place.
Shared& shared() {
    static auto* s = [] {
        auto* made = new Shared;
        registerSingletonReset([made] {
            // Declared outside the locked block, so the manager's last reference is dropped at the
            // end of the lambda, after the mutex is free and the library's blocks are cleared. The
            // destructor therefore never runs under the mutex.
            std::shared_ptr<NETInterfaceManager> gone;
            {
                std::lock_guard l(made->m);
                gone = std::move(made->instance);
                made->made = false;
                made->roamingReader = nullptr;
                made->transmittingReader = nullptr;
            }
            made->roaming = false;
            made->transmitting = false;
            // The library's lookups would otherwise reach a manager that is gone.
            net::nw_interface_register_get_blocks(nullptr, nullptr);
            NWInterface::registerCreateBlocksForIndex(nullptr, nullptr);
            net::nw_path_register_helper_dns_block(nullptr);
        });
        return made;
    }();
    return *s;
}

// Copies the readers under the mutex but calls them after releasing it, so a reader may itself use
// this module without deadlock. A reader that was not set counts as false.
void readCellularFlags() {
    auto& s = shared();
    std::function<bool()> roaming, transmitting;
    {
        std::lock_guard l(s.m);
        roaming = s.roamingReader;
        transmitting = s.transmittingReader;
    }
    s.roaming = roaming && roaming();
    s.transmitting = transmitting && transmitting();
}

std::string descriptionOf(const NETInterfaceManager::Interface& interface) {
    return interface ? interface->privateDescription() : std::string("(null)");
}

}  // namespace

// Only stores the readers. The flags keep their values until init or
// meshold_interface_manager_cellular_changed calls the readers.
void meshold_interface_manager_set_cellular_readers(std::function<bool()> roaming, std::function<bool()> transmitting) {
    auto& s = shared();
    std::lock_guard l(s.m);
    s.roamingReader = std::move(roaming);
    s.transmittingReader = std::move(transmitting);
}

void meshold_interface_manager_cellular_changed() {
    // The flags come first, because the update that follows copies the roaming flag into each
    // interface handle.
    readCellularFlags();
    if (auto manager = NETInterfaceManager::sharedInterfaceManager()) manager->notifyNetworkChangeWithCoalescing(true);
}

std::shared_ptr<NETInterfaceManager> NETInterfaceManager::sharedInterfaceManager() {
    auto& s = shared();
    std::unique_lock l(s.m);
    if (s.made) return s.instance;
    // Set before the instance exists, so a call made while init runs, from inside it or from
    // another thread, returns null at once instead of building a second manager.
    s.made = true;
    // init takes this same non-recursive mutex in readCellularFlags, so it has to run unlocked.
    l.unlock();
    auto made = std::make_shared<NETInterfaceManager>(Private{});
    // After a failed init the instance stays null while made stays true: later calls return null
    // and do not try again until the singletons are reset.
    if (!made->init()) made.reset();
    l.lock();
    s.instance = made;
    return s.instance;
}

// Leaves the real work to init, which needs weak_from_this and so can run only once a shared_ptr
// owns the object.
NETInterfaceManager::NETInterfaceManager(Private) {}

// Also runs after an init that stopped part way, so each resource is tested before it is released;
// a token of -1 means there is no registration to cancel.
NETInterfaceManager::~NETInterfaceManager() {
    for (int token : {nwiToken_, dnsToken_, configToken_})
        if (token != -1) notify::notify_cancel(token);
    if (ioctlSocket_ != -1) ::close(ioctlSocket_);
    if (interfaceAddrs_) net::kernel::freeifaddrs(interfaceAddrs_);
    if (dnsConfig_) net::dns_configuration_free(dnsConfig_);
}

// Returns the registration status, 0 for success. The token is set to -1 beforehand, so that a
// failed registration leaves nothing for the destructor to cancel. Handlers run on the main queue.
uint32_t NETInterfaceManager::registerNotification(const char* name, int* token, std::function<void()> handler) {
    *token = -1;
    return notify::notify_register_dispatch(name, token, dispatch::Queue::main(),
                                            [handler = std::move(handler)](int) { handler(); });
}

bool NETInterfaceManager::init() {
    ioctlSocket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ioctlSocket_ < 0) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s ioctl socket failed", "-[NETInterfaceManager init]");
        return false;
    }
    dnsConfig_ = net::dns_configuration_copy();
    readCellularFlags();

    // Handlers and library blocks hold the manager weakly. Strong references would keep it alive
    // through its own registrations, and a notification that arrives after its end now simply does
    // nothing.
    std::weak_ptr<NETInterfaceManager> weak = weak_from_this();
    uint32_t status = registerNotification(net::kNetworkInformationNotifyKey, &nwiToken_, [weak] {
            auto self = weak.lock();
            if (!self) return;
            trelvo_log(TRELVO_LOG_DEBUG, "%s received NWI network change notification",
                       "-[NETInterfaceManager setupNetworkInformationNotification]_block_invoke");
            self->notifyNetworkChangeWithCoalescing(true);
        });
    if (status != 0) {
        trelvo_log(TRELVO_LOG_ERR,
                   "%s NETInterfaceManager notify_register_dispatch(_PVN_NOTIFY_NETWORK_CHANGE_NWI, ...)  failed with "
                   "status %d",
                   "-[NETInterfaceManager setupNetworkInformationNotification]", int(status));
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s setupNetworkInformationNotification failed", "-[NETInterfaceManager init]");
        return false;
    }
    // A DNS change reloads only the DNS configuration; the address list from the last network
    // change is used again.
    status = registerNotification(net::kDnsConfigurationNotifyKey, &dnsToken_, [weak] {
            auto self = weak.lock();
            if (!self) return;
            trelvo_log(TRELVO_LOG_DEBUG, "%s NETInterfaceManager received DNS network change notification",
                       "-[NETInterfaceManager setupDNSInformationNotification]_block_invoke");
            self->notifyDNSChange();
        });
    if (status != 0) {
        trelvo_log(TRELVO_LOG_ERR,
                   "%s NETInterfaceManager notify_register_dispatch(_PVN_NOTIFY_NETWORK_CHANGE_DNS, ...) failed with "
                   "status %d",
                   "-[NETInterfaceManager setupDNSInformationNotification]", int(status));
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s setupDNSInformationNotification failed", "-[NETInterfaceManager init]");
        return false;
    }
    // Handled just like the NWI notification. When both arrive for one change, coalescing turns
    // them into a single update.
    status = registerNotification(net::kNetworkChangeNotifyKey, &configToken_, [weak] {
            auto self = weak.lock();
            if (!self) return;
            trelvo_log(TRELVO_LOG_DEBUG, "%s received network config change notification",
                       "-[NETInterfaceManager setupNetworkConfigNotification]_block_invoke");
            self->notifyNetworkChangeWithCoalescing(true);
        });
    if (status != 0) {
        trelvo_log(TRELVO_LOG_ERR,
                   "%s NETInterfaceManager notify_register_dispatch(_PVN_NOTIFY_NETWORK_CHANGE, ...)  failed with "
                   "status %d",
                   "-[NETInterfaceManager setupNetworkConfigNotification]", int(status));
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s setupNetworkConfigNotification failed", "-[NETInterfaceManager init]");
        return false;
    }

    // The library's blocks are installed only after all three notifications are registered, so an
    // init that fails before this point leaves the library's lookups untouched.
    net::nw_path_register_helper_dns_block([weak](const net::nw_path_t& path) {
        if (auto self = weak.lock()) self->setDNSServersInPath(path);
    });
    net::nw_interface_register_get_blocks(
        [weak](uint32_t index) -> net::nw_interface_t {
            auto self = weak.lock();
            return self ? self->getNetworkInterfaceCFromIndex(index) : nullptr;
        },
        [weak](const char* name) -> net::nw_interface_t {
            auto self = weak.lock();
            return self ? self->getNetworkInterfaceCFromName(name) : nullptr;
        });
    NWInterface::registerCreateBlocksForIndex(
        [weak](uint32_t index) -> Interface {
            auto self = weak.lock();
            return self ? self->getNetworkInterfaceFromIndex(index) : nullptr;
        },
        [weak](const std::string& name) -> Interface {
            auto self = weak.lock();
            return self ? self->getNetworkInterfaceFromName(name) : nullptr;
        });

    // Runs at once instead of after the delay, so the interface list is normally filled when init
    // returns. A getifaddrs failure here is logged but does not make init fail.
    notifyNetworkChangeWithCoalescing(false);
    trelvo_log(TRELVO_LOG_DEBUG, "%s finished initializing NETInterfaceManager", "-[NETInterfaceManager init]");
    return true;
}

// The manager shares ownership of the handler until it is unregistered. Duplicates are not
// filtered: a handler registered twice is called twice per update.
void NETInterfaceManager::registerChangeHandler(const std::shared_ptr<NETInterfaceManagerDelegate>& handler) {
    if (!handler) return;
    std::lock_guard l(changeHandlersLock_);
    changeHandlers_.push_back(handler);
}

// Removes every entry equal to the handler, so one call undoes repeated registrations. An update
// already delivering works from its own copy and may still call the handler afterwards.
void NETInterfaceManager::unregisterChangeHandler(const std::shared_ptr<NETInterfaceManagerDelegate>& handler) {
    std::lock_guard l(changeHandlersLock_);
    std::erase(changeHandlers_, handler);
}

// Fetches the address list at once and delays only the comparison, so a coalesced update works
// from the list of the latest request.
void NETInterfaceManager::notifyNetworkChangeWithCoalescing(bool coalesce) {
    {
        std::lock_guard l(interfacesLock_);
        if (interfaceAddrs_) net::kernel::freeifaddrs(interfaceAddrs_);
        // Cleared before the new fetch, so that a failure leaves null and not a freed pointer,
        // which the next call or the destructor would free again.
        interfaceAddrs_ = nullptr;
        net::kernel::ifaddrs* list = nullptr;
        if (net::kernel::getifaddrs(&list) != 0) {
            // errno is saved first because the logging call may change it.
            int error = errno;
            trelvo_log_backtrace(TRELVO_LOG_ERR, "%s getifaddrs failed: [%d] %s",
                                 "-[NETInterfaceManager notifyNetworkChangeWithCoalescing:]", error, strerror(error));
            // With no address list there is no update: the interfaces already known stay as they
            // are, and no removals are reported.
            return;
        }
        interfaceAddrs_ = list;
    }
    // Called with the lock released, since updateInterfaces ends by calling handlers, which should
    // not run under it.
    if (coalesce) coalescedUpdateInterfaces();
    else updateInterfaces();
}

void NETInterfaceManager::coalescedUpdateInterfaces() {
    // Only the caller that raises the counter from 0 starts a timer; the others rely on the one
    // already pending.
    if (coalescedUpdatePending_.fetch_add(1) != 0) return;
    std::weak_ptr<NETInterfaceManager> weak = weak_from_this();
    dispatch::Queue::main()->after(kCoalescingDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the update starts, so a change that arrives while it runs schedules
        // another pass instead of being lost.
        self->coalescedUpdatePending_ = 0;
        self->updateInterfaces();
    });
}

void NETInterfaceManager::notifyDNSChange() {
    {
        std::lock_guard l(interfacesLock_);
        if (dnsConfig_) net::dns_configuration_free(dnsConfig_);
        dnsConfig_ = net::dns_configuration_copy();
        // A null configuration is kept as null; updateUnscopedDNSAndSetChanges then leaves the
        // known resolvers alone instead of reporting them all as removed.
        if (!dnsConfig_)
            trelvo_log(TRELVO_LOG_ERR, "%s dns_configuration_copy returned NULL", "-[NETInterfaceManager notifyDNSChange]");
    }
    coalescedUpdateInterfaces();
}

void NETInterfaceManager::notifyNetAgentsChanged() { notifyNetworkChangeWithCoalescing(true); }

// Gives the flag as last read by readCellularFlags; it does not ask the reader again.
bool NETInterfaceManager::isRadioActive() const { return shared().transmitting; }

// Builds the new list, works out removals, then changes and additions, then resolver changes, and
// last swaps the list in. With old en0 and pdp_ip0 and new en0 (altered) and utun0, the changes
// are: pdp_ip0 removed, en0 changed, utun0 added.
void NETInterfaceManager::updateInterfaces() {
    static const char* const kFunction = "-[NETInterfaceManager updateInterfaces]";
    NETChangeArray changes;
    bool sawComingUp = false;
    {
        std::lock_guard l(interfacesLock_);
        if (!interfaceAddrs_) return;
        auto state = net::NetworkInformationState::copy();
        if (!state) trelvo_log(TRELVO_LOG_INFO, "%s nwi_state_copy() returned NULL", kFunction);
        const bool roaming = shared().roaming;

        std::vector<Interface> list;
        for (auto* entry = interfaceAddrs_; entry; entry = entry->ifa_next) {
            // getifaddrs gives an entry per address, so an interface can appear many times. Only
            // its link-level entry carries the index, and taking just that one avoids duplicates.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != net::kernel::kFamilyLink || !entry->ifa_name) continue;
            net::kernel::sockaddr_dl link;
            // Copied out because the sockaddr pointer need not be aligned for, or have the type
            // of, the larger link-level structure.
            std::memcpy(&link, entry->ifa_addr, sizeof link);
            const uint32_t index = link.sdl_index;
            auto handle = net::nw_interface_create_with_index_and_name(index, entry->ifa_name, true);
            if (!handle) {
                trelvo_log_backtrace(TRELVO_LOG_ERR,
                                     "%s nw_interface_create_with_index_and_name for index %u and name \"%s\" failed",
                                     kFunction, index, entry->ifa_name);
                continue;
            }
            if (!sawComingUp) sawComingUp = net::nw_interface_get_active_state(handle) == 2;
            // The handles are new in each pass, so these attributes must be set again every time,
            // and before the handle is wrapped and compared with its predecessor.
            net::nw_interface_set_roaming(handle, roaming);
            net::nw_interface_set_prohibit_opportunistic(handle, opportunistic_interface_in_use(int32_t(index)));
            net::nw_interface_set_network_signature(handle, pvn_interface_signature_string(index));
            net::nw_interface_set_nwi_flags_from_state(handle, state.get());
            net::nw_interface_set_persistent(handle, index == persistentInterfaceIndex_);
            if (auto interface = NWInterface::initWithInterface(handle)) {
                addDNSToInterface(interface);
                list.push_back(std::move(interface));
            }
        }
        // Without a state the list stays in getifaddrs order, and the primary and fallback names
        // keep the values from the last ordered pass.
        if (state) {
            if (auto ordered = createOrderedInterfaceList(state.get(), list)) list = std::move(*ordered);
        }

        for (const auto& old : interfaces_) {
            // A shallow match means that it is the same interface. A deep match, used further
            // down, means that nothing about it changed either.
            bool kept = std::any_of(list.begin(), list.end(), [&](const Interface& n) { return n->isShallowEqual(*old); });
            if (kept) continue;
            trelvo_log(TRELVO_LOG_DEBUG, "%s     REMOVING OLD INTERFACE %s", kFunction, old->privateDescription().c_str());
            changes.emplace_back(NETInterfaceChange(old, NETChangeTypeRemoved));
        }
        std::vector<std::string> cellularNames;
        for (const auto& now : list) {
            auto old = std::find_if(interfaces_.begin(), interfaces_.end(),
                                    [&](const Interface& o) { return o->isShallowEqual(*now); });
            if (old != interfaces_.end()) {
                if ((*old)->isDeepEqual(*now)) continue;
                trelvo_log(TRELVO_LOG_DEBUG,
                           "%s     INTERFACE CHANGE %s\n INTERFACE_CHANGED_TO "
                           "############################################################# %s ",
                           kFunction, (*old)->privateDescription().c_str(), now->privateDescription().c_str());
                // Reports the new object, while a removal reports the old one, which by then is no
                // longer in the list.
                changes.emplace_back(NETInterfaceChange(now, NETChangeTypeChanged));
            } else {
                trelvo_log(TRELVO_LOG_DEBUG, "%s     ADDING NEW INTERFACE %s", kFunction, now->privateDescription().c_str());
                changes.emplace_back(NETInterfaceChange(now, NETChangeTypeAdded));
            }
            // An added cellular interface needs its settings checked as much as a changed one.
            if (now->type() == net::kNWInterfaceTypeCellular) cellularNames.push_back(now->interfaceName());
        }
        // Unchanged interfaces were skipped by the continue above, so the helper is asked only
        // about cellular ones that are new or altered.
        checkInterfaceSettings(cellularNames);
        updateUnscopedDNSAndSetChanges(changes);
        // Comes after both comparisons, which need the old list. It happens even when nothing
        // changed, so lookups return the newest objects in the newest order.
        interfaces_ = std::move(list);
    }

    if (changes.empty()) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s NO INTERFACE CHANGES", kFunction);
        return;
    }
    // This reads interfaces_, so it has to follow the swap. It takes the lock for itself.
    updateNAT64InterfaceState();
    // Reached only when there are changes; an interface seen in active state 2 during a pass
    // without changes triggers nothing.
    if (sawComingUp) NETPowerManager::sharedPowerManager()->triggerPowerNapActivities();
    std::vector<std::shared_ptr<NETInterfaceManagerDelegate>> handlers;
    {
        std::lock_guard l(changeHandlersLock_);
        // Handlers are called from a copy with the lock released, so one may register or
        // unregister during its call without disturbing the vector being walked.
        handlers = changeHandlers_;
    }
    for (const auto& handler : handlers) handler->handleInterfaceChangeArray(changes);
}

// Puts the interfaces named by the state first, in its order, and the rest after them in their
// given order. From lo0, en0, pdp_ip0 and a state naming only en0 comes en0, lo0, pdp_ip0. Also
// picks the primary and fallback names, and marks the rank on the shared interface objects
// themselves.
std::optional<std::vector<NETInterfaceManager::Interface>> NETInterfaceManager::createOrderedInterfaceList(
    const net::NetworkInformationState* state, const std::vector<Interface>& given) {
    static const char* const kFunction = "-[NETInterfaceManager createOrderedInterfaceListFromNWIState:interfaces:]";
    if (!state) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null nwiState", kFunction);
        return std::nullopt;
    }
    // Cleared on each pass, so a name that the new state no longer supports does not survive.
    primaryInterfaceName_.reset();
    fallbackInterfaceName_.reset();
    std::vector<Interface> ordered;
    int32_t primaryType = -1;
    for (const auto& name : state->interfaceNames()) {
        if (name.empty()) {
            trelvo_log(TRELVO_LOG_ERR, "%s NWI gave us NULL interface name", kFunction);
            continue;
        }
        auto found = std::find_if(given.begin(), given.end(), [&](const Interface& i) { return i->interfaceName() == name; });
        if (found == given.end()) {
            trelvo_log(TRELVO_LOG_ERR, "%s NWI gave us unknown interface name \"%s\"", kFunction, name.c_str());
            continue;
        }
        // A name listed twice keeps its first, better place.
        if (std::find(ordered.begin(), ordered.end(), *found) != ordered.end()) continue;
        const auto& interface = *found;
        // The first name that matches a known interface is primary, whatever its type. A fallback
        // exists only for a Wi-Fi primary with a cellular interface ranked after it: Wi-Fi then
        // cellular gives both names, cellular then Wi-Fi gives a primary alone.
        if (!primaryInterfaceName_) {
            primaryInterfaceName_ = interface->interfaceName();
            primaryType = interface->type();
        } else if (!fallbackInterfaceName_ && primaryType == net::kNWInterfaceTypeWiFi &&
                   interface->type() == net::kNWInterfaceTypeCellular) {
            fallbackInterfaceName_ = interface->interfaceName();
        }
        interface->setRanked(true);
        ordered.push_back(interface);
    }
    for (const auto& interface : given) {
        if (std::find(ordered.begin(), ordered.end(), interface) != ordered.end()) continue;
        interface->setRanked(false);
        ordered.push_back(interface);
    }
    return ordered;
}

void NETInterfaceManager::checkInterfaceSettings(const std::vector<std::string>& names) {
    // Spares the privileged helper a request in the common case where no cellular interface was
    // added or changed.
    if (names.empty()) return;
    auto array = qpc::qpc_array_create();
    if (!array) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s qpc_array_create failed", "-[NETInterfaceManager checkInterfaceSettings:]");
        return;
    }
    for (const auto& name : names) {
        auto text = qpc::qpc_string_create(name.c_str());
        if (!text) {
            trelvo_log_backtrace(TRELVO_LOG_ERR, "%s qpc_string_create(%s) failed",
                                 "-[NETInterfaceManager checkInterfaceSettings:]", name.c_str());
            // A name that cannot be turned into a string is left out; the others are still sent.
            continue;
        }
        qpc::qpc_array_append_value(array, text);
    }
    meshold_privileged_check_interface_settings(array);
}

// Compares the resolvers in the current DNS configuration with the known ones and appends the
// differences to the caller's array. Takes no lock itself: updateInterfaces calls it with
// interfacesLock_ held, which also protects dnsConfig_ from being freed meanwhile.
void NETInterfaceManager::updateUnscopedDNSAndSetChanges(NETChangeArray& changes) {
    static const char* const kFunction = "-[NETInterfaceManager updateUnscopedDNSAndSetChanges:]";
    if (!dnsConfig_) return;
    std::vector<Resolver> fresh;
    for (int32_t i = 0; i < dnsConfig_->n_resolver; ++i)
        if (auto resolver = NETIMUnscopedDNSResolver::initWithCResolver(dnsConfig_->resolver[i]))
            fresh.push_back(std::move(resolver));

    std::vector<Resolver> gone;
    for (const auto& old : unscopedDNSResolvers_) {
        bool paired = std::any_of(fresh.begin(), fresh.end(), [&](const Resolver& n) { return n->isShallowEqual(old.get()); });
        if (paired) continue;
        trelvo_log(TRELVO_LOG_DEBUG, "%s     REMOVING OLD UNSCOPED RESOLVER %s", kFunction, old->description().c_str());
        changes.emplace_back(NETUnscopedDNSChange(old, NETChangeTypeRemoved));
        // Collected here and erased after the loop, because erasing from the vector while walking
        // it would invalidate the iterators.
        gone.push_back(old);
    }
    std::erase_if(unscopedDNSResolvers_,
                  [&](const Resolver& r) { return std::find(gone.begin(), gone.end(), r) != gone.end(); });

    for (const auto& now : fresh) {
        // Searches the vector as it is being updated, so a second identical entry in the same
        // configuration finds the first and is not reported as another addition.
        auto old = std::find_if(unscopedDNSResolvers_.begin(), unscopedDNSResolvers_.end(),
                                [&](const Resolver& o) { return o->isShallowEqual(now.get()); });
        if (old != unscopedDNSResolvers_.end()) {
            if ((*old)->isEqual(now.get())) continue;
            trelvo_log(TRELVO_LOG_DEBUG,
                       "%s     UNSCOPED RESOLVER CHANGE %s\n RESOLVER_CHANGED_TO "
                       "############################################################# %s ",
                       kFunction, (*old)->description().c_str(), now->description().c_str());
            changes.emplace_back(NETUnscopedDNSChange(now, NETChangeTypeChanged));
            // Erased before the push, which may reallocate and invalidate the iterator. A changed
            // resolver thus moves to the end: A, B with A altered becomes B, A, which means that
            // this vector does not keep the configuration's order.
            unscopedDNSResolvers_.erase(old);
            unscopedDNSResolvers_.push_back(now);
        } else {
            trelvo_log(TRELVO_LOG_DEBUG, "%s     ADDING NEW UNSCOPED RESOLVER %s", kFunction, now->description().c_str());
            changes.emplace_back(NETUnscopedDNSChange(now, NETChangeTypeAdded));
            unscopedDNSResolvers_.push_back(now);
        }
    }
}

void NETInterfaceManager::updateNAT64InterfaceState() {
    std::lock_guard l(interfacesLock_);
    std::vector<uint32_t> indexes;
    std::string names = "[";
    for (const auto& interface : interfaces_) {
        if (!interface->isEligibleForZigmor46()) continue;
        indexes.push_back(interface->interfaceIndex());
        names += interface->interfaceName() + ", ";
    }
    // Cuts the last comma and space, so "[en0, pdp_ip0, " closes as "[en0, pdp_ip0]". With no
    // names the text is one character long, and taking two from it would wrap the unsigned size.
    if (!indexes.empty()) names.resize(names.size() - 2);
    names += "]";
    trelvo_log(TRELVO_LOG_DEBUG, "%s updating NAT64 interfaces to %s", "-[NETInterfaceManager updateNAT64InterfaceState]",
               names.c_str());
    // Posted even when no interface qualifies, then as null with a count of 0.
    net::nw_nat64_post_new_ifstate(indexes.empty() ? nullptr : indexes.data(), uint32_t(indexes.size()));
}

// Hands back what was found and, on a miss, logs the manager's whole state at debug level. The
// text of the request comes as a function, so it is built only when it will be logged. Both
// callers hold interfacesLock_, which also guards dumpingState_.
NETInterfaceManager::Interface NETInterfaceManager::lookupFailed(Interface found, const std::function<std::string()>& what,
                                                                 bool byName) {
    if (found || dumpingState_) return found;
    // The dump looks up the primary and fallback interfaces by name. If one of those is not in the
    // list either, that lookup comes back here, and without this flag it would dump again without
    // end.
    dumpingState_ = true;
    if (trelvo_log_debug_enabled()) {
        std::string state = privateDescription();
        if (byName)
            trelvo_log(TRELVO_LOG_DEBUG, "%s returning nil interface when asked for \"%s\", dumping state:\n%s",
                       "-[NETInterfaceManager getNetworkInterfaceFromName:]", what().c_str(), state.c_str());
        else
            trelvo_log(TRELVO_LOG_DEBUG, "%s returning nil interface when asked for [%s], dumping state:\n%s",
                       "-[NETInterfaceManager getNetworkInterfaceFromIndex:]", what().c_str(), state.c_str());
    }
    dumpingState_ = false;
    return found;
}

NETInterfaceManager::Interface NETInterfaceManager::getNetworkInterfaceFromIndex(uint32_t index) {
    // Interface indexes start at 1, so 0 is a caller's error and is logged as such, unlike an
    // index that is merely unknown.
    if (index == 0) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null interfaceIndex",
                             "-[NETInterfaceManager getNetworkInterfaceFromIndex:]");
        return nullptr;
    }
    std::lock_guard l(interfacesLock_);
    Interface found;
    for (const auto& interface : interfaces_)
        if (interface->interfaceIndex() == index) {
            found = interface;
            break;
        }
    return lookupFailed(found, [index] { return std::to_string(index); }, false);
}

NETInterfaceManager::Interface NETInterfaceManager::getNetworkInterfaceFromName(const std::optional<std::string>& name) {
    // No name at all is logged as an error; a name that matches nothing is an ordinary miss,
    // logged only at debug level.
    if (!name) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null interfaceName",
                             "-[NETInterfaceManager getNetworkInterfaceFromName:]");
        return nullptr;
    }
    std::lock_guard l(interfacesLock_);
    Interface found;
    for (const auto& interface : interfaces_)
        if (interface->interfaceName() == *name) {
            found = interface;
            break;
        }
    return lookupFailed(found, [&] { return *name; }, true);
}

net::nw_interface_t NETInterfaceManager::getNetworkInterfaceCFromIndex(uint32_t index) {
    auto interface = getNetworkInterfaceFromIndex(index);
    return interface ? interface->internalInterface() : nullptr;
}

net::nw_interface_t NETInterfaceManager::getNetworkInterfaceCFromName(const char* name) {
    // A null pointer becomes an empty optional, since building a std::string from null is
    // undefined behaviour.
    auto interface = getNetworkInterfaceFromName(name ? std::optional<std::string>(name) : std::nullopt);
    return interface ? interface->internalInterface() : nullptr;
}

NETInterfaceManager::Interface NETInterfaceManager::primaryInterface() {
    // Held across both the name and the lookup, so an update cannot swap the list between them.
    // The lookup takes the lock again, so interfacesLock_ has to stay recursive.
    std::lock_guard l(interfacesLock_);
    return primaryInterfaceName_ ? getNetworkInterfaceFromName(primaryInterfaceName_) : nullptr;
}

NETInterfaceManager::Interface NETInterfaceManager::fallbackInterface() {
    std::lock_guard l(interfacesLock_);
    return fallbackInterfaceName_ ? getNetworkInterfaceFromName(fallbackInterfaceName_) : nullptr;
}

std::vector<NETInterfaceManager::Interface> NETInterfaceManager::interfaces() {
    // The vector is copied before the lock is released, so the caller can walk it freely. The
    // interface objects in it are still shared with the manager.
    std::lock_guard l(interfacesLock_);
    return interfaces_;
}

std::vector<NETInterfaceManager::Resolver> NETInterfaceManager::unscopedDNSResolvers() {
    std::lock_guard l(interfacesLock_);
    return unscopedDNSResolvers_;
}

std::string NETInterfaceManager::privateDescription() {
    // Keeps the list, the resolvers and the two names from one and the same moment; the nested
    // lookups below lock again on this thread.
    std::lock_guard l(interfacesLock_);
    std::string text = "-- Interface Manager --";
    for (const auto& interface : interfaces_) text += "\n" + interface->interfaceName() + interface->privateDescription();
    text += "\nResolvers:";
    for (const auto& resolver : unscopedDNSResolvers_) text += "\n    " + resolver->description();
    text += "\n" + persistentInterfaceDescription();
    text += "Primary interface: " + descriptionOf(primaryInterface());
    text += "\nFallback interface: " + descriptionOf(fallbackInterface());
    return text;
}

void meshold_interface_manager_setup() {
    auto manager = NETInterfaceManager::sharedInterfaceManager();
    // The provider fetches the manager at each call instead of capturing it, so it does not keep
    // an old one alive after a reset. With no manager the radio counts as inactive.
    NETPowerManager::sharedPowerManager()->setRadioActiveProvider([] {
        auto m = NETInterfaceManager::sharedInterfaceManager();
        return m && m->isRadioActive();
    });
    (void)manager;
}
