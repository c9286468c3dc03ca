// Network information, DNS resolver choice and the interface requests of the pvn module.

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/Kernel.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

namespace kernel = kestros::net::kernel;
using kestros::dispatch::Queue;
using kestros::net::dns_config_t;
using kestros::net::dns_resolver_t;

namespace {

// -1 marks a token or descriptor that is not there; the setup functions and the reset both test
// for it. dnsConfiguration is owned here and lent out as a plain pointer.
struct NetworkState {
    int nwiToken = -1;
    bool dnsSetUp = false;
    dns_config_t* dnsConfiguration = nullptr;
    uint64_t dnsChangeTime = 0;
    int dnsToken = -1;
    int ioctlSocket = -1;
    meshold_client_transaction_function transactionBegin, transactionEnd;
};

// Made on first use and never deleted. The singleton reset must release the handles before it
// assigns a fresh NetworkState, because the assignment alone would lose them.
NetworkState& state() {
    static auto* s = [] {
        auto* made = new NetworkState;
        kestros::registerSingletonReset([made] {
            if (made->nwiToken != -1) kestros::notify::notify_cancel(made->nwiToken);
            if (made->dnsToken != -1) kestros::notify::notify_cancel(made->dnsToken);
            if (made->dnsConfiguration) kestros::net::dns_configuration_free(made->dnsConfiguration);
            if (made->ioctlSocket != -1) kernel::close(made->ioctlSocket);
            *made = NetworkState{};
        });
        return made;
    }();
    return *s;
}

bool nameForIndex(uint32_t ifindex, char (&name)[17]) {
    return interface_name_for_index(ifindex, name, sizeof name) != nullptr;
}

kernel::ifreq requestFor(const char* name) {
    kernel::ifreq r{};
    // A fixed field: a name of its full size has no NUL (the kernel reads it with strnlen); the
    // rest stays zero.
    std::memcpy(r.ifr_name, name, strnlen(name, sizeof r.ifr_name));
    return r;
}

// A name matches a domain that is all of it or ends it after a dot: "corp.example" serves
// "x.corp.example" but not "xcorp.example".
bool resolverMatches(const dns_resolver_t* resolver, const char* hostname, size_t nameLength) {
    if (!resolver->domain) return true;
    size_t d = std::strlen(resolver->domain);
    // A trailing dot is not compared, so "corp.example." serves the same names as "corp.example";
    // a domain of "." shrinks to nothing and matches every name.
    if (d > 0 && resolver->domain[d - 1] == '.') --d;
    if (d == 0) return true;
    if (d > nameLength) return false;
    // For "x.corp.example" (14) and "corp.example" (12) the comparison starts at offset 2 and the
    // character at 1 is a dot, so it matches. "xcorp.example" (13) has its tail at offset 1, but
    // an 'x' at 0, and is refused.
    if (strncasecmp(hostname + nameLength - d, resolver->domain, d) != 0) return false;
    return d == nameLength || hostname[nameLength - d - 1] == '.';
}

// Keeps the best match so far in *choice. A match with a higher search_order replaces it, and so
// does one with an equal search_order, so the later of two equals wins. The length of the matching
// domain plays no part.
void tryResolver(const dns_resolver_t* resolver, const char* hostname, size_t nameLength,
                 const dns_resolver_t** choice) {
    if (*choice && (*choice)->search_order > resolver->search_order) return;
    if (resolverMatches(resolver, hostname, nameLength)) *choice = resolver;
}

bool optionsAre(const dns_resolver_t* resolver, const char* options) {
    return resolver->options && strcasecmp(resolver->options, options) == 0;
}

// Ethernet, loopback and cellular interfaces answer for themselves. Another type asks its delegate
// first and then itself, so one true answer along the chain is enough: a tunnel whose delegate is
// cellular passes the cellular test. seen is shared by the whole recursion and hopsLeft falls by
// one per hop, which bounds the depth.
bool testWithDelegates(uint32_t ifindex, const pvn_interface_test_t& test, int hopsLeft, std::vector<uint32_t>& seen) {
    const uint8_t type = interface_type_for_index(ifindex);
    if (type == kernel::kLinkTypeEthernet || type == kernel::kLinkTypeLoopback || type == kernel::kLinkTypeCellular)
        return test(ifindex, type);
    const uint32_t delegate = pvn_interface_get_delegate(ifindex);
    if (delegate == 0 || delegate == ifindex) return test(ifindex, type);
    // A chain that loops or runs on without end is cut: the interface then answers for itself.
    seen.push_back(ifindex);
    if (hopsLeft > 0 && std::find(seen.begin(), seen.end(), delegate) == seen.end() &&
        testWithDelegates(delegate, test, hopsLeft - 1, seen))
        return true;
    return test(ifindex, type);
}

// Cellular counts as expensive without asking the kernel. For other types the kernel's flag
// decides, and a failed request is logged and read as not expensive.
bool expensiveTest(uint32_t ifindex, uint8_t type) {
    if (type == kernel::kLinkTypeCellular) return true;
    bool flag = false;
    int error = pvn_interface_expensive_ioctl(ifindex, 1, &flag, 0, 0);
    if (error != 0) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s ioctl(%d, SIOCGIFEXPENSIVE) failed: [%d] %s", "pvn_interface_get_expensive",
                             int(ifindex), error, strerror(error));
        return false;
    }
    return flag;
}

}  // namespace

// ---- network information

void pvn_setup_nwi_notifications() {
    auto& s = state();
    // Cheap to call again, and callers do so before each query. A failed registration puts the
    // token back to -1, so the next call retries.
    if (s.nwiToken != -1) return;
    uint32_t status = kestros::notify::notify_register_dispatch(kestros::net::kNetworkInformationNotifyKey, &s.nwiToken,
                                                                Queue::main(), [](int) { meshold_handle_network_change(); });
    if (status != 0) {
        trelvo_log(TRELVO_LOG_ERR, "%s notify_register_dispatch failed: %d", __func__, int(status));
        s.nwiToken = -1;
    }
}

pvn_nwi_ifstate_t pvn_nwi_ifstate_for_index(const pvn_nwi_state_t& nwi, uint32_t ifindex) {
    if (!nwi) return nullptr;
    char name[17];
    if (!nameForIndex(ifindex, name)) return nullptr;
    return nwi->interfaceNamed(name);
}

// 0 is kept for "not active", which is why a generation of 0 is returned as 1. Index 0 takes the
// generation of the first entry in the family's list; another index needs an entry with its name
// and the family's flag. nwi must stay in scope while list and entry point into it.
uint64_t pvn_interface_nwi_flags(uint32_t ifindex, int family) {
    pvn_setup_nwi_notifications();
    pvn_nwi_state_t nwi = kestros::net::NetworkInformationState::copy();
    if (!nwi) return 0;
    uint64_t bit;
    const std::vector<kestros::net::NetworkInformationInterface>* list;
    if (family == PVN_FAMILY_IPV4) {
        bit = kestros::net::kNetworkInformationIPv4;
        list = &nwi->ipv4();
    } else if (family == PVN_FAMILY_IPV6) {
        bit = kestros::net::kNetworkInformationIPv6;
        list = &nwi->ipv6();
    } else {
        return 0;
    }
    uint64_t generation;
    if (ifindex == 0) {
        if (list->empty()) return 0;
        generation = list->front().generation;
    } else {
        // The family's own entry: each family's entry changes on its own.
        char name[17];
        if (!interface_name_for_index(ifindex, name, sizeof name)) return 0;
        pvn_nwi_ifstate_t entry = nullptr;
        for (auto& i : *list)
            if (i.name == name) entry = &i;
        if (!entry || !(entry->flags & bit)) return 0;
        generation = entry->generation;
    }
    return generation == 0 ? 1 : generation;
}

const char* pvn_nwi_flags_text(uint64_t flags) {
    static const char* const texts[8] = {"", "IPv4", "IPv6", "IPv4, IPv6", "DNS", "IPv4, DNS", "IPv6, DNS",
                                         "IPv4, IPv6, DNS"};
    // The low three bits index the table, so 5 gives "IPv4, DNS"; the mask drops higher bits that
    // would run past its eight entries.
    return texts[flags & 7];
}

// ---- DNS

void pvn_dns_get_settings() {
    auto& s = state();
    if (s.dnsSetUp) return;
    // Set before registering, so setup runs once even if it fails: unlike the network-information
    // token, a failed DNS registration is not tried again, and the configuration read below then
    // stays.
    s.dnsSetUp = true;
    uint32_t status = kestros::notify::notify_register_dispatch(
        kestros::net::dns_configuration_notify_key(), &s.dnsToken, Queue::main(), [](int) {
            auto& st = state();
            st.dnsChangeTime = trelvo_mach_time_now();
            meshold_connections_handle_change("pvn_dns_get_settings_block_invoke", __LINE__);
            // Ends the life of each configuration and resolver pointer lent out earlier, so
            // callers must not hold one across main-queue callbacks.
            if (st.dnsConfiguration) kestros::net::dns_configuration_free(st.dnsConfiguration);
            st.dnsConfiguration = kestros::net::dns_configuration_copy();
        });
    if (status != 0) {
        trelvo_log(TRELVO_LOG_ERR, "%s Could not register for DNS change notifications", __func__);
        s.dnsToken = -1;
    }
    // The first read follows the registration, so a change between the two is still announced.
    s.dnsChangeTime = trelvo_mach_time_now();
    s.dnsConfiguration = kestros::net::dns_configuration_copy();
}

uint64_t pvn_dns_configuration_change_time() { return state().dnsChangeTime; }

const dns_config_t* pvn_dns_current_configuration() { return state().dnsConfiguration; }

// With an interface index, the candidates are that interface's scoped resolvers plus the unscoped
// "mdns" ones; without one, the unscoped resolvers except "pdns". tryResolver picks among them. A
// final dot on the hostname is not counted, so "host.example." is matched over 12 characters, not
// 13.
const dns_resolver_t* pvn_dns_resolver_for_hostname(const char* hostname, uint32_t ifindex) {
    pvn_dns_get_settings();
    const dns_config_t* config = state().dnsConfiguration;
    if (!config || !hostname) return nullptr;
    size_t length = std::strlen(hostname);
    if (length > 0 && hostname[length - 1] == '.') --length;
    const dns_resolver_t* choice = nullptr;
    if (ifindex != 0) {
        for (int32_t i = 0; i < config->n_scoped_resolver; ++i) {
            const dns_resolver_t* r = config->scoped_resolver[i];
            if (r && r->if_index == ifindex) tryResolver(r, hostname, length, &choice);
        }
    }
    for (int32_t i = 0; i < config->n_resolver; ++i) {
        const dns_resolver_t* r = config->resolver[i];
        if (!r || optionsAre(r, "pdns")) continue;
        if (ifindex != 0 && !optionsAre(r, "mdns")) continue;
        tryResolver(r, hostname, length, &choice);
    }
    if (!choice) return nullptr;
    // A choice without options needs a name server to be of use. If it has none the answer is
    // null, with no return to a weaker match.
    if (choice->options) return choice;
    return choice->n_nameserver != 0 ? choice : nullptr;
}

// ---- interface requests

int pvn_get_ioctl_socket() {
    // One descriptor serves the interface requests here and the link event reader in
    // pvn_store.cpp, so callers must not close it. It is non-blocking because that reader calls
    // recv until nothing is left. A failure is not remembered, so the next call tries again.
    auto& s = state();
    if (s.ioctlSocket != -1) return s.ioctlSocket;
    int fd = kernel::socket(kernel::kProtocolFamilySystem, kernel::kSocketRaw, kernel::kSysProtoEvent);
    int on = 1;
    if (fd < 0 || kernel::ioctl(fd, kernel::kFIONBIO, &on) != 0) {
        // Saved first, as logging and close may change errno.
        int error = errno;
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s socket() or ioctl(FIONBIO) failed: [%d] %s", __func__, error,
                             strerror(error));
        if (fd >= 0) kernel::close(fd);
        return -1;
    }
    s.ioctlSocket = fd;
    return fd;
}

// 0 means no delegate, but also an unknown index, no socket or a refused request; callers cannot
// tell these apart.
uint32_t pvn_interface_get_delegate(uint32_t ifindex) {
    char name[17];
    if (!nameForIndex(ifindex, name)) return 0;
    int fd = pvn_get_ioctl_socket();
    if (fd == -1) return 0;
    kernel::ifreq r = requestFor(name);
    if (kernel::ioctl(fd, kernel::kSIOCGIFDELEGATE, &r) != 0) return 0;
    return uint32_t(r.ifr_intval);
}

// Follows delegates to the end of the chain and returns the starting index when there is none. 9
// to 4 to 2 gives 2; a loop of 9 to 4 to 9 stops before the repeat and gives 4.
uint32_t pvn_interface_get_last_delegate(uint32_t ifindex) {
    uint32_t current = ifindex;
    std::vector<uint32_t> seen{ifindex};
    for (int hop = 0; hop < PVN_MAX_DELEGATE_HOPS; ++hop) {
        uint32_t next = pvn_interface_get_delegate(current);
        if (next == 0 || next == current || std::find(seen.begin(), seen.end(), next) != seen.end()) break;
        seen.push_back(next);
        current = next;
    }
    return current;
}

// Reads the flag when get is 1 and out is given, then writes it when set is 1; one call may do
// both. Returns 0 or an errno value. On an error before or during the read *out is left untouched,
// so callers must initialise it.
int pvn_interface_expensive_ioctl(uint32_t ifindex, int get, bool* out, int set, int value) {
    int fd = pvn_get_ioctl_socket();
    if (fd == -1) {
        trelvo_log(TRELVO_LOG_ERR, "%s no socket to query expensive flag", __func__);
        return EBADF;
    }
    char name[17];
    if (ifindex == 0 || !nameForIndex(ifindex, name)) return EINVAL;
    kernel::ifreq r = requestFor(name);
    if (out && get == 1) {
        if (kernel::ioctl(fd, kernel::kSIOCGIFEXPENSIVE, &r) != 0) return errno;
        *out = r.ifr_intval != 0;
    }
    if (set == 1) {
        r.ifr_intval = value;
        if (kernel::ioctl(fd, kernel::kSIOCSIFEXPENSIVE, &r) != 0) return errno;
    }
    return 0;
}

int pvn_interface_set_expensive(uint32_t ifindex, int value) {
    return pvn_interface_expensive_ioctl(ifindex, 0, nullptr, 1, value);
}

bool pvn_interface_test_with_delegates(uint32_t ifindex, const pvn_interface_test_t& test) {
    std::vector<uint32_t> seen;
    return testWithDelegates(ifindex, test, PVN_MAX_DELEGATE_HOPS, seen);
}

bool pvn_interface_is_cellular(uint32_t ifindex) {
    if (ifindex == 0) return false;
    return pvn_interface_test_with_delegates(ifindex,
                                             [](uint32_t, uint8_t type) { return type == kernel::kLinkTypeCellular; });
}

bool pvn_interface_is_expensive(uint32_t ifindex) {
    if (ifindex == 0) return false;
    return pvn_interface_test_with_delegates(ifindex, &expensiveTest);
}

// ---- client transactions and the calendar clock

void meshold_client_set_transaction_functions(meshold_client_transaction_function begin,
                                              meshold_client_transaction_function end) {
    auto& s = state();
    s.transactionBegin = std::move(begin);
    s.transactionEnd = std::move(end);
}

void meshold_client_transaction_begin(const std::shared_ptr<void>& client) {
    // Does nothing until the client broker has installed its functions.
    if (auto& f = state().transactionBegin) f(client);
}

void meshold_client_transaction_end(const std::shared_ptr<void>& client) {
    if (auto& f = state().transactionEnd) f(client);
}

uint64_t pvn_calendar_clock_nanoseconds() {
    // The calendar clock is the process clock's wall reading; nothing to look up more than once.
    return uint64_t(kestros::time::wallNanoseconds());
}
