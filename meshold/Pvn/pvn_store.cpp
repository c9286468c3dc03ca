// Service signatures and addresses from the configuration store, link quality from the kernel's
// data-link events, the proxy configuration and its published count, and the state text.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/net/Kernel.h"
#include "kestros/net/ProxySettings.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/Convert.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

namespace kernel = kestros::net::kernel;
namespace net = kestros::net;
using kestros::dispatch::Queue;
using kestros::plist::Value;
using namespace kestros::qpc;

namespace {

constexpr size_t kLqmReadSize = 256;
// Added to an address sum when an address cannot be converted, so that the address still counts in
// the interface's hash.
constexpr uint64_t kFailedHash = 12345678;

// The entity snapshot and the interface list each remember the generation they were built at and
// are current while it equals generation; 0 means never built. The list is owned here and released
// by freeList. -1 marks a notification token that is not registered.
struct StoreState {
    std::shared_ptr<net::DynamicStore> store;
    uint64_t generation = 0;
    std::optional<std::string> statePattern, setupPattern;
    bool patternListMade = false;
    std::optional<Value> entities;
    uint64_t entitiesGeneration = 0;
    pvn_interface_entry* list = nullptr;
    uint64_t listGeneration = 0;
    bool lqmStarted = false;
    std::shared_ptr<kestros::dispatch::ReadSource> lqmSource;
    qpc_object_t lastDetails;
    // proxies
    std::optional<Value> proxies;
    int proxyToken = -1;
    bool proxyRegistering = false;
    int proxyCount = 0;
    int countToken = -1;
    bool proxyHandledOnce = false;
    std::function<void()> proxiesChanged;
    std::function<void()> proxiesUpdated;
};

// Each next pointer is read before its node is deleted. Service entries belong to one interface
// entry and go with it.
void freeList(pvn_interface_entry* list) {
    while (list) {
        pvn_interface_entry* next = list->next;
        for (pvn_service_entry* s = list->services; s;) {
            pvn_service_entry* n = s->next;
            delete s;
            s = n;
        }
        delete list;
        list = next;
    }
}

// The reset cancels the event source and tokens and frees the list before assigning a fresh
// StoreState, since the list is a plain pointer that the assignment would merely overwrite.
StoreState& state() {
    static auto* s = [] {
        auto* made = new StoreState;
        kestros::registerSingletonReset([made] {
            if (made->lqmSource) made->lqmSource->cancel();
            if (made->proxyToken != -1) kestros::notify::notify_cancel(made->proxyToken);
            if (made->countToken != -1) kestros::notify::notify_cancel(made->countToken);
            freeList(made->list);
            *made = StoreState{};
        });
        return made;
    }();
    return *s;
}

// Keeps the low 32 bits, which leaves room to add many address hashes in a 64-bit sum.
uint32_t hash32(const Value& v) { return uint32_t(v.hash()); }

// True when it told the count handler.
bool handleProxyChanged();

// Creates the connection once, under a name made of the program name and process id, such as
// "name.123". A failure leaves store empty, so the next caller tries again. Store changes arrive
// on the main queue and do no more than move the generation.
net::DynamicStore* storeConnection() {
    auto& s = state();
    if (!s.store) {
        char name[64];
        std::snprintf(name, sizeof name, "%s.%d", program_invocation_short_name, int(getpid()));
        s.store = net::DynamicStore::create(name, [](net::DynamicStore&, const std::vector<std::string>&) { pvn_callback(); });
        if (!s.store) return nullptr;
        // Gives the generation its first nonzero value; while it is 0 neither cache counts as
        // current.
        pvn_callback();
        s.store->setDispatchQueue(Queue::main());
    }
    return s.store.get();
}

std::string serviceKey(const char* domain, const std::string& service, const char* entity) {
    return net::DynamicStoreKeyCreateNetworkServiceEntity(domain, service, entity);
}

std::string globalIPv4Key() {
    return net::DynamicStoreKeyCreateNetworkGlobalEntity(net::kDynamicStoreDomainSetup, net::kEntityIPv4);
}

// The store connection with its watch in place. The watch is set before anything is read, so
// that a first read with no service order yet still hears when one appears; the global key
// holds the order itself.
net::DynamicStore* watchedStore() {
    auto& s = state();
    net::DynamicStore* store = storeConnection();
    if (!store) return nullptr;
    // Both patterns are set together, and not before a connection exists, so callers may
    // dereference them once this function has returned a store. "IPv[46]" covers both address
    // entities of each service.
    if (!s.statePattern || !s.setupPattern) {
        s.statePattern = serviceKey(net::kDynamicStoreDomainState, net::kDynamicStoreAnyRegex, "IPv[46]");
        s.setupPattern = serviceKey(net::kDynamicStoreDomainSetup, net::kDynamicStoreAnyRegex, "IPv[46]");
        store->setNotificationKeys({globalIPv4Key()}, {*s.statePattern, *s.setupPattern});
    }
    return store;
}

void lqmInit();

// Appends the entity's addresses as raw socket addresses. Elements that are not strings or not
// numeric addresses are skipped. The array is created with the first good address, so null means
// the service has none.
void addAddresses(pvn_service_entry* service, const Value* entity) {
    if (!entity) return;
    auto addresses = entity->getArray(net::kPropAddresses);
    if (!addresses) return;
    for (auto& a : addresses->elements()) {
        if (!a.isString()) continue;
        kernel::sockaddr_storage address;
        if (!kernel::numericHostAddress(a.stringValue(), &address)) continue;
        if (!service->addresses) service->addresses = qpc_array_create();
        qpc_array_append_value(service->addresses, qpc_data_create(&address, std::min<size_t>(address.ss_len, 128)));
    }
}

// Files one service's IPv4 or IPv6 entity under its interface. The State entity is required, as it
// names the interface; the Setup entity can just add addresses. Interfaces keep the order in which
// services first mention them: S1 on en0, S2 on en1 and S3 on en0 give en0 with S1 and S3, then
// en1 with S2. A service with both entities gets two service entries.
void addServiceEntity(pvn_interface_entry** list, const std::string& service, const char* entity) {
    const Value* entities = pvn_get_service_entities();
    if (!entities) return;
    const Value* setup = entities->get(serviceKey(net::kDynamicStoreDomainSetup, service, entity));
    const Value* stateEntity = entities->get(serviceKey(net::kDynamicStoreDomainState, service, entity));
    if (!stateEntity || !stateEntity->isDictionary()) return;
    auto interfaceName = stateEntity->getString(net::kPropInterfaceName);
    if (!interfaceName) return;
    if (setup && !setup->isDictionary()) setup = nullptr;

    // tail walks the links rather than the nodes, so when no record matches it points at the null
    // link where the new one is attached.
    pvn_interface_entry** tail = list;
    pvn_interface_entry* record = nullptr;
    for (; *tail; tail = &(*tail)->next) {
        if ((*tail)->nameObject == *interfaceName) {
            record = *tail;
            break;
        }
    }
    if (!record) {
        // A name the kernel could not hold is no interface of ours.
        if (interfaceName->empty() || interfaceName->size() > 16) return;
        record = new pvn_interface_entry;
        // name has 17 zeroed bytes, so even a 16-character name keeps its NUL.
        std::memcpy(record->name, interfaceName->data(), interfaceName->size());
        record->nameObject = *interfaceName;
        record->index = interface_index_for_name(record->name);
        // Event delivery is set up before the first reading of the metric, so a later change is
        // heard. If the reading fails, the quality stays 0 until an event brings a value.
        lqmInit();
        int fd = pvn_get_ioctl_socket();
        if (fd != -1) {
            kernel::ifreq r{};
            std::memcpy(r.ifr_name, record->name, std::min<size_t>(16, interfaceName->size()));
            if (kernel::ioctl(fd, kernel::kSIOCGIFLINKQUALITYMETRIC, &r) == 0) record->linkQuality = r.ifr_intval;
        }
        *tail = record;
    }
    auto* entry = new pvn_service_entry;
    entry->service = qpc_string_create(service.c_str());
    if (auto signature = stateEntity->getString(net::kPropNetworkSignature)) {
        // Signatures are cut to 127 bytes here, so lookups and hashes see the shortened text.
        std::string text = signature->substr(0, 127);
        entry->signature = qpc_string_create(text.c_str());
    }
    // Setup addresses come before State ones, and an address found in both is stored twice.
    addAddresses(entry, setup);
    addAddresses(entry, stateEntity);
    pvn_service_entry** s = &record->services;
    while (*s) s = &(*s)->next;
    *s = entry;
}

// Derives each interface's signature and hashes from its finished service list, so it must run
// after the last addServiceEntity. An interface whose services have no signature keeps a null
// signature and hash 0.
void computeSignatureAndHash(pvn_interface_entry* list) {
    for (pvn_interface_entry* r = list; r; r = r->next) {
        qpc_object_t combined;
        for (pvn_service_entry* s = r->services; s; s = s->next) {
            if (!s->signature) continue;
            if (!combined) {
                combined = s->signature;
            } else {
                // A single signature stays a plain string; each further one wraps what is there.
                // A, B and C become [[A, B], C], so the service order affects the result and its
                // hash.
                qpc_object_t pair = qpc_array_create(&combined, 1);
                qpc_array_append_value(pair, s->signature);
                combined = pair;
            }
        }
        if (combined) {
            r->signature = combined;
            auto asValue = toPlist(combined);
            r->signatureHash = asValue.ok() ? hash32(asValue.value()) : 0;
        }
        // Addresses are summed by family, so their order makes no difference to the hash, while a
        // repeated address is added twice.
        r->ipv4Hash = r->ipv6Hash = 0;
        for (pvn_service_entry* s = r->services; s; s = s->next) {
            const size_t count = s->addresses ? qpc_array_get_count(s->addresses) : 0;
            for (size_t i = 0; i < count; ++i) {
                qpc_object_t a = qpc_array_get_value(s->addresses, i);
                if (qpc_get_type(a) != QPC_TYPE_DATA) {
                    trelvo_log(TRELVO_LOG_ERR, "%s Invalid qpc object interface addresses", "pvn_interface_list_compute_signature_and_hash");
                    continue;
                }
                uint64_t h;
                auto asValue = toPlist(a);
                if (asValue.ok()) {
                    h = hash32(asValue.value());
                } else {
                    trelvo_log(TRELVO_LOG_ERR, "%s _CFQPCCreateCFObjectFromQPCObject failed for interface %s",
                               "pvn_interface_list_compute_signature_and_hash", r->name);
                    h = kFailedHash;
                }
                const auto* bytes = static_cast<const uint8_t*>(qpc_data_get_bytes_ptr(a));
                const size_t length = qpc_data_get_length(a);
                // Byte 0 of a stored socket address is its length and byte 1 its family, hence the
                // test for two bytes before reading bytes[1].
                if (length >= 2 && bytes[1] == kernel::kFamilyInet6) r->ipv6Hash += h;
                else if (length >= 2 && bytes[1] == kernel::kFamilyInet) r->ipv4Hash += h;
            }
        }
    }
}

// Finds the first entry with exactly this index, building the list if needed. 0 is not a wildcard
// here, unlike in pvn_copy_network_signature_for_address. The result lives until the list is
// rebuilt.
const pvn_interface_entry* recordFor(uint32_t ifindex) {
    for (const pvn_interface_entry* r = pvn_get_interface_list(); r; r = r->next)
        if (r->index == ifindex) return r;
    return nullptr;
}

bool hasFamily(const pvn_service_entry* s, uint8_t family) {
    const size_t count = s->addresses ? qpc_array_get_count(s->addresses) : 0;
    for (size_t i = 0; i < count; ++i) {
        qpc_object_t a = qpc_array_get_value(s->addresses, i);
        if (qpc_data_get_length(a) >= 2 && static_cast<const uint8_t*>(qpc_data_get_bytes_ptr(a))[1] == family) return true;
    }
    return false;
}

// Compares length, family and address bytes, four at offset 4 for IPv4 and sixteen at offset 8 for
// IPv6. Port, flow label and scope are not compared, so the same host with another port matches.
// address must be a full socket address with its length byte filled in.
bool addressMatches(const qpc_object_t& data, const uint8_t* address) {
    const size_t length = qpc_data_get_length(data);
    const auto* bytes = static_cast<const uint8_t*>(qpc_data_get_bytes_ptr(data));
    if (!bytes || length != address[0] || length < 2 || bytes[1] != address[1]) return false;
    if (address[1] == kernel::kFamilyInet) return length >= 8 && std::memcmp(bytes + 4, address + 4, 4) == 0;
    if (address[1] == kernel::kFamilyInet6) return length >= 24 && std::memcmp(bytes + 8, address + 8, 16) == 0;
    return false;
}

// ---- link quality events

void lqmInit() {
    auto& s = state();
    if (s.lqmStarted) return;
    // Set before the attempt, so a failure here is logged once and not retried for each new
    // interface; the qualities then stay as read when the list was built.
    s.lqmStarted = true;
    int fd = pvn_get_ioctl_socket();
    if (fd == -1) {
        trelvo_log(TRELVO_LOG_ERR, "%s Failed to create kerenl event socket", "pvn_lqm_init");
        return;
    }
    // Limits delivery to data-link events, the same three codes that pvn_lqm_handle_event checks
    // again.
    kernel::kev_request filter{kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassDataLink};
    if (kernel::ioctl(fd, kernel::kSIOCSKEVFILT, &filter) != 0) {
        int error = errno;
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s ioctl(SIOCSKEVFILT) failed: [%d] %s", "pvn_lqm_init", error,
                             strerror(error));
        return;
    }
    s.lqmSource = kestros::dispatch::ReadSource::createUncounted(fd, Queue::main());
    s.lqmSource->setHandler([fd] {
        uint8_t buffer[kLqmReadSize];
        // Drains the events that are waiting, one per recv. The loop ends because the socket is
        // non-blocking: an empty queue gives an error instead of a wait.
        for (;;) {
            ssize_t n = kernel::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            pvn_lqm_handle_event(buffer, size_t(n));
        }
    });
    s.lqmSource->resume();
}

// ---- proxies

int countEnabled(const Value& d) {
    static const char* const keys[] = {net::kProxiesFTPEnable,   net::kProxiesGopherEnable,
                                       net::kProxiesHTTPEnable,  net::kProxiesHTTPSEnable,
                                       net::kProxiesRTSPEnable,  net::kProxiesSOCKSEnable,
                                       net::kProxiesProxyAutoConfigEnable, net::kProxiesProxyAutoDiscoveryEnable};
    int count = 0;
    for (const char* key : keys) {
        const Value* v = d.get(key);
        // A key that is missing, not a number, zero or negative is not counted. HTTP and HTTPS set
        // to 1 with SOCKS set to 0 give 2.
        if (v && v->isNumber() && int(v->asInt64()) > 0) ++count;
    }
    return count;
}

// Publishes the count as the state of a system notification. The token is registered on first use,
// and a failed registration is tried again at the next change of the count.
void notifyCount() {
    auto& s = state();
    if (s.countToken == -1) {
        if (kestros::notify::notify_register_check(PVN_PROXY_COUNT_NOTIFICATION, &s.countToken) != 0) {
            trelvo_log(TRELVO_LOG_ERR, "%s notify_register_check for %s failed", "pvn_proxy_notify_count",
                       PVN_PROXY_COUNT_NOTIFICATION);
            s.countToken = -1;
            return;
        }
    }
    uint64_t current = 0;
    if (kestros::notify::notify_get_state(s.countToken, &current) != 0) return;
    // With proxies switched off in the settings, 0 is published, while pvn_get_proxy_count still
    // returns the real count.
    const uint64_t value =
        meshold_settings_get_bool_with_default("tcp_connect_use_proxies", true) ? uint64_t(int64_t(s.proxyCount)) : 0;
    // The state is set before the post, so a listener woken by it reads the new number. An
    // unchanged value, or a failed set, posts nothing.
    if (current != value && kestros::notify::notify_set_state(s.countToken, value) == 0)
        kestros::notify::notify_post(PVN_PROXY_COUNT_NOTIFICATION);
}

// Recounts the proxies, publishes the number and calls the changed handler when it goes to or from
// zero. The result tells the caller whether that handler ran, so that it can call the updated
// handler otherwise. Invalid settings leave the old count in place.
bool handleProxyChanged() {
    auto& s = state();
    const Value* proxies = pvn_get_proxies();
    if (!proxies || !proxies->isDictionary()) {
        trelvo_log(TRELVO_LOG_ERR, "%s Invalid network proxies %@", "pvn_handle_proxy_changed", proxies);
        return false;
    }
    int count = countEnabled(*proxies);
    if (auto supplemental = proxies->getArray(net::kProxiesSupplemental))
        for (auto& d : supplemental->elements())
            if (d.isDictionary()) count += countEnabled(d);
    // Each service entry counts as one whatever it holds, while supplemental and scoped
    // dictionaries count their enabled kinds. Two kinds at the top, one in a scoped dictionary and
    // two services make 5.
    if (auto services = proxies->get(net::kProxiesServices); services && services->isDictionary())
        count += int(services->size());
    if (auto scoped = proxies->get(net::kProxiesScoped); scoped && scoped->isDictionary()) {
        for (auto& [key, value] : scoped->entries()) {
            if (!value.isDictionary()) {
                trelvo_log(TRELVO_LOG_ERR, "%s Invalid scoped proxy value", "pvn_scoped_proxy_dict_applier");
                continue;
            }
            count += countEnabled(value);
        }
    }
    trelvo_log(TRELVO_LOG_DEBUG, "%s Old proxy count: %d, new proxy count: %d", "pvn_handle_proxy_changed",
               s.proxyCount, count);
    // The first count always goes on, even when it is 0 like the initial value, so that the
    // published state is set once at the start.
    if (count == s.proxyCount && s.proxyHandledOnce) return false;
    const bool wasZero = s.proxyCount == 0;
    s.proxyCount = count;
    notifyCount();
    bool told = false;
    // 0 to 3 and 3 to 0 call the handler; 3 to 2 is published but not told here.
    if (s.proxiesChanged && (count == 0 || wasZero)) {
        // Runs a copy, so the handler may install another one without destroying the function that
        // is running.
        auto handler = s.proxiesChanged;
        handler();
        told = true;
    }
    s.proxyHandledOnce = true;
    return told;
}

}  // namespace

// ---- store and generation

net::DynamicStore* pvn_get_dynamic_store() { return storeConnection(); }

uint64_t pvn_get_generation() { return state().generation; }

// Starts a new generation, which makes the entity snapshot and the interface list stale. Nothing
// is read here: the next getter rebuilds what it needs, so a burst of changes costs one rebuild.
void pvn_callback() {
    auto& s = state();
    uint64_t now = trelvo_mach_time_now();
    // 0 is reserved for "never built" and must not become a real generation.
    if (now == 0) now = 1;
    trelvo_log(TRELVO_LOG_DEBUG, "%s pvn_generation %llu->%llu", __func__, (unsigned long long)s.generation,
               (unsigned long long)now);
    s.generation = now;
}

// Returns the snapshot while its generation is current and copies it again otherwise. A failed
// copy leaves entities empty, so the next call retries. The pointer ends with the next refresh.
const Value* pvn_get_service_entities() {
    auto& s = state();
    if (s.entities && s.entitiesGeneration != 0 && s.entitiesGeneration == s.generation) return &*s.entities;
    s.entities.reset();
    net::DynamicStore* store = watchedStore();
    if (!store) return nullptr;
    const std::vector<std::string> patterns{*s.statePattern, *s.setupPattern};
    auto copied = store->copyMultiple({}, patterns);
    if (!copied) return nullptr;
    s.entities = std::move(*copied);
    // Taken after watchedStore, which can itself move the generation when it creates the
    // connection.
    s.entitiesGeneration = s.generation;
    return &*s.entities;
}

// Rebuilds the list when the generation has moved. The old entries are freed first, so no caller
// may keep an entry, or a string inside it, across a store change. Without a store nothing is
// marked as built, and the next call tries again.
const pvn_interface_entry* pvn_get_interface_list() {
    auto& s = state();
    if (s.listGeneration != 0 && s.listGeneration == s.generation) return s.list;
    freeList(s.list);
    s.list = nullptr;
    net::DynamicStore* store = watchedStore();
    if (!store) return nullptr;
    auto global = store->copyValue(globalIPv4Key());
    std::optional<Value> order;
    if (global && global->isDictionary()) order = global->getArray(net::kPropServiceOrder);
    if (order) {
        // The service order decides the order of the interfaces and of the services within each,
        // and so which signature the lookups below find first.
        for (auto& service : order->elements()) {
            if (!service.isString()) continue;
            addServiceEntity(&s.list, service.stringValue(), net::kEntityIPv4);
            addServiceEntity(&s.list, service.stringValue(), net::kEntityIPv6);
        }
        computeSignatureAndHash(s.list);
    }
    // An empty list is marked as built too, so a null list is not read from the store again until
    // something changes.
    s.listGeneration = s.generation;
    return s.list;
}

// Returns the signature of the first service in order that has both a signature and an address of
// the family. A service with a signature but no such address is passed over.
qpc_object_t pvn_copy_network_signature_for_family(uint32_t ifindex, int family) {
    uint8_t wanted;
    if (family == PVN_FAMILY_IPV4) wanted = kernel::kFamilyInet;
    else if (family == PVN_FAMILY_IPV6) wanted = kernel::kFamilyInet6;
    else return nullptr;
    const pvn_interface_entry* r = recordFor(ifindex);
    if (!r) return nullptr;
    for (const pvn_service_entry* s = r->services; s; s = s->next)
        if (s->signature && hasFamily(s, wanted)) return s->signature;
    return nullptr;
}

// Index 0 searches every interface; another index searches that one and stops. Services without a
// signature are skipped even if they hold the address, so a later service with the same address
// can still answer.
qpc_object_t pvn_copy_network_signature_for_address(uint32_t ifindex, const void* address) {
    if (!address) return nullptr;
    const auto* a = static_cast<const uint8_t*>(address);
    for (const pvn_interface_entry* r = pvn_get_interface_list(); r; r = r->next) {
        if (ifindex != 0 && r->index != ifindex) continue;
        for (const pvn_service_entry* s = r->services; s; s = s->next) {
            if (!s->signature) continue;
            const size_t count = s->addresses ? qpc_array_get_count(s->addresses) : 0;
            for (size_t i = 0; i < count; ++i)
                if (addressMatches(qpc_array_get_value(s->addresses, i), a)) return s->signature;
        }
        if (ifindex != 0) break;
    }
    return nullptr;
}

qpc_object_t pvn_copy_interface_signature(uint32_t ifindex) {
    const pvn_interface_entry* r = recordFor(ifindex);
    return r ? r->signature : nullptr;
}

// Gives the first service's signature as text, also where the interface's combined signature is an
// array. The pointer belongs to the list entry and ends with it.
const char* pvn_interface_signature_string(uint32_t ifindex) {
    const pvn_interface_entry* r = recordFor(ifindex);
    if (!r) return nullptr;
    for (const pvn_service_entry* s = r->services; s; s = s->next)
        if (s->signature) return qpc_string_get_string_ptr(s->signature);
    return nullptr;
}

uint64_t pvn_interface_signature_hash(uint32_t ifindex) {
    const pvn_interface_entry* r = recordFor(ifindex);
    return r ? r->signatureHash : 0;
}

// Checks the header, then handles two event codes: a delegate change just alerts the connections,
// and a link-quality change updates the interface's entry first. Other events are ignored.
void pvn_lqm_handle_event(const uint8_t* bytes, size_t length) {
    if (!bytes || length < kernel::kKernelEventHeaderSize) return;
    kernel::kern_event_msg header;
    std::memcpy(&header, bytes, sizeof header);
    if (header.vendor_code != kernel::kVendorPlatform || header.kev_class != kernel::kClassNetwork ||
        header.kev_subclass != kernel::kSubclassDataLink)
        return;
    // total_size is the kernel's claim about the event. Checking it against the bytes received
    // lets the later size test rely on it.
    if (length < header.total_size) {
        trelvo_log(TRELVO_LOG_ERR, "%s buffer too small (%u vs %u) for event code %u", "pvn_lqm_handle_event",
                   unsigned(kLqmReadSize), unsigned(header.total_size), unsigned(header.event_code));
        return;
    }
    if (header.event_code == kernel::kEventInterfaceDelegateChanged) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s Received KEV_DL_IFDELEGATE_CHANGED event", "pvn_lqm_handle_event");
        meshold_connections_handle_change("pvn_lqm_handle_event", __LINE__);
        return;
    }
    if (header.event_code != kernel::kEventLinkQualityMetricChanged) return;
    // Must stay ahead of the copies below, which read the interface data and the metric that
    // follow the header.
    if (header.total_size < kernel::kLinkQualityEventSize) {
        trelvo_log(TRELVO_LOG_ERR, "%s Received undersize KEV_DL_LINK_QUALITY_METRIC_CHANGED from kernel",
                   "pvn_lqm_handle_event");
        return;
    }
    // Copied out with memcpy because the byte buffer promises no alignment for these types.
    kernel::net_event_data data;
    std::memcpy(&data, bytes + kernel::kKernelEventHeaderSize, sizeof data);
    int32_t metric;
    std::memcpy(&metric, bytes + kernel::kKernelEventHeaderSize + sizeof data, sizeof metric);
    char name[17];
    // The kernel sends name and unit apart: "en" and 0 become "en0". The precision stops at the
    // field's end, as if_name need not have a NUL.
    std::snprintf(name, sizeof name, "%.*s%d", int(strnlen(data.if_name, sizeof data.if_name)), data.if_name,
                  int(data.if_unit));
    // Uses the list as it stands instead of pvn_get_interface_list, so an event causes no rebuild.
    // An interface that is not listed needs no update, since its metric is read when its entry is
    // made.
    for (pvn_interface_entry* r = state().list; r; r = r->next) {
        if (std::strncmp(r->name, name, 17) != 0) continue;
        // Connections are told of real changes and not of repeated reports. The loop then ends, as
        // a name has one entry.
        if (r->linkQuality != metric) {
            trelvo_log(TRELVO_LOG_DEBUG, "%s %s link quality metric changed: %d -> %d", "pvn_lqm_handle_event", name,
                       r->linkQuality, metric);
            r->linkQuality = metric;
            meshold_connections_handle_change("pvn_lqm_handle_event", __LINE__);
        }
        break;
    }
}

// Builds one dictionary per interface index that is active for IPv4 or IPv6, with the address hash
// of each active family. When the network state cannot be read, the last list built is returned,
// or null if there was none.
qpc_object_t pvn_copy_active_interface_details_list_from_network_state() {
    auto& s = state();
    pvn_setup_nwi_notifications();
    auto nwi = net::NetworkInformationState::copy();
    if (!nwi) return s.lastDetails;
    qpc_object_t details = qpc_array_create();
    for (const auto& name : nwi->interfaceNames()) {
        const auto* entry = nwi->interfaceNamed(name);
        const bool v4 = entry && (entry->flags & net::kNetworkInformationIPv4);
        const bool v6 = entry && (entry->flags & net::kNetworkInformationIPv6);
        // An interface listed for DNS alone is left out.
        if (!v4 && !v6) continue;
        const uint32_t index = kernel::if_nametoindex(name.c_str());
        if (index == 0) {
            trelvo_log(TRELVO_LOG_ERR, "%s invalid interface index", "pvn_copy_active_interface_details_list_from_network_state");
            continue;
        }
        // Looks for an existing dictionary with this index, so that two names with one index share
        // it.
        qpc_object_t found;
        for (size_t i = 0; i < qpc_array_get_count(details); ++i) {
            qpc_object_t d = qpc_array_get_value(details, i);
            if (qpc_get_type(d) != QPC_TYPE_DICTIONARY) {
                trelvo_log(TRELVO_LOG_ERR, "%s unexpected qpc type for interface details",
                           "pvn_copy_active_interface_details_list_from_network_state");
                continue;
            }
            if (qpc_dictionary_get_int64(d, "ifindex") == int64_t(index)) {
                found = d;
                break;
            }
        }
        if (!found) {
            found = qpc_dictionary_create();
            qpc_dictionary_set_int64(found, "ifindex", int64_t(index));
            qpc_array_append_value(details, found);
        }
        const pvn_interface_entry* record = recordFor(index);
        // The key's presence shows that the family is active; 0 means that the store has no entry
        // or no such addresses for the interface.
        if (v4) qpc_dictionary_set_uint64(found, "ifindex_ipv4_hash", record ? record->ipv4Hash : 0);
        if (v6) qpc_dictionary_set_uint64(found, "ifindex_ipv6_hash", record ? record->ipv6Hash : 0);
    }
    s.lastDetails = details;
    return details;
}

// ---- proxies

const Value* pvn_get_proxies() {
    auto& s = state();
    // Without a store connection there are no proxies, even if settings were read before.
    if (!storeConnection()) return nullptr;
    if (!s.proxies) {
        s.proxies = net::copySystemProxies();
        trelvo_log(TRELVO_LOG_DEBUG, "%s %@", __func__, s.proxies ? &*s.proxies : nullptr);
    }
    // A registration that failed is tried again by the next caller, never by the recount it runs.
    if (s.proxyToken == -1 && !s.proxyRegistering) {
        // handleProxyChanged calls back into this function; the flag makes that inner call return
        // the settings instead of registering again.
        s.proxyRegistering = true;
        if (kestros::notify::notify_register_dispatch(net::kProxiesNotifyKey, &s.proxyToken, Queue::main(), [](int) {
                trelvo_log(TRELVO_LOG_DEBUG, "%s Network Proxies Changed", "pvn_get_proxies_block_invoke");
                // Dropped before the recount, which then reads fresh settings through
                // pvn_get_proxies. Pointers returned earlier end here.
                state().proxies.reset();
                if (!handleProxyChanged() && state().proxiesUpdated) {
                    auto updated = state().proxiesUpdated;
                    updated();
                }
            }) != 0)
            s.proxyToken = -1;
        // Runs whether or not the registration succeeded, so the count is right for the settings
        // just read.
        handleProxyChanged();
        s.proxyRegistering = false;
    }
    // Looked up again rather than kept from above, because the recount and its handler have run in
    // between.
    return s.proxies ? &*s.proxies : nullptr;
}

int pvn_get_proxy_count() { return state().proxyCount; }

void pvn_set_proxies_changed_handler(std::function<void()> handler) { state().proxiesChanged = std::move(handler); }

void pvn_set_proxies_updated_handler(std::function<void()> handler) { state().proxiesUpdated = std::move(handler); }

namespace {

// The matching options of a connection, the same for both matchers so that they cannot drift.
Value matchingOptions(const char* caller, const char* host, uint32_t ifindex, const qpc_object_t& identifier) {
    // Each option is added just when it is known: a null host, index 0 or an identifier that is
    // not a UUID adds nothing.
    std::vector<kestros::plist::Entry> options;
    if (host) options.emplace_back(net::kProxiesOptionServer, Value(host));
    if (ifindex != 0) {
        char name[17];
        if (interface_name_for_index(ifindex, name, sizeof name)) {
            options.emplace_back(net::kProxiesOptionInterface, Value(name));
        } else {
            // The interface can vanish between the caller's choice and this lookup. Matching then
            // goes on without the interface option instead of failing.
            trelvo_log(TRELVO_LOG_ERR,
                       "%s interface index %u specified but interface name is not found (interface going away?), "
                       "ignoring this option",
                       caller, unsigned(ifindex));
        }
    }
    if (qpc_get_type(identifier) == QPC_TYPE_UUID) {
        const uint8_t* b = qpc_uuid_get_bytes(identifier);
        // 32 hex digits, four hyphens and a NUL make 37.
        char text[37];
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
        options.emplace_back(net::kProxiesOptionUUID, Value(text));
    }
    return Value::dictionary(std::move(options));
}

}  // namespace

std::optional<Value> pvn_copy_matching_proxies(const Value* proxies, const char* host, uint32_t ifindex,
                                               const qpc_object_t& identifier) {
    // The caller's settings win; the system's are the fallback. No value comes back when neither
    // exists.
    if (!proxies) proxies = pvn_get_proxies();
    if (!proxies) return std::nullopt;
    return net::copyMatchingProxies(*proxies, matchingOptions(__func__, host, ifindex, identifier));
}

std::optional<Value> pvn_copy_matching_proxy_settings(const Value* proxies, const char* host, uint32_t ifindex,
                                                      const qpc_object_t& identifier) {
    if (!proxies) proxies = pvn_get_proxies();
    if (!proxies) return std::nullopt;
    return net::copyMatchingProxySettings(*proxies, matchingOptions(__func__, host, ifindex, identifier));
}

// ---- description

namespace {
// Writes one resolver in full. Missing strings print as "NULL", so that an absent domain can be
// told from an empty one.
void appendResolver(char** text, const net::dns_resolver_t* r) {
    trelvo_append_format(text, "  domain: %s\n", r->domain ? r->domain : "NULL");
    trelvo_append_format(text, "  n_nameserver: %d\n", r->n_nameserver);
    for (int32_t i = 0; i < r->n_nameserver; ++i) trelvo_append_format(text, "    nameserver[%d]: %N\n", i, r->nameserver[i]);
    trelvo_append_format(text, "  port: %d\n", int(r->port));
    trelvo_append_format(text, "  n_search: %d\n", r->n_search);
    for (int32_t i = 0; i < r->n_search; ++i) trelvo_append_format(text, "    search[%d]: %s\n", i, r->search[i]);
    trelvo_append_format(text, "  n_sortaddr: %d\n", r->n_sortaddr);
    for (int32_t i = 0; i < r->n_sortaddr; ++i) {
        const auto* s = r->sortaddr[i];
        trelvo_append_format(text, "    sort[%d]: {%d.%d.%d.%d, %d.%d.%d.%d}\n", i, s->address[0], s->address[1],
                             s->address[2], s->address[3], s->mask[0], s->mask[1], s->mask[2], s->mask[3]);
    }
    trelvo_append_format(text, "  options: %s\n", r->options ? r->options : "NULL");
    trelvo_append_format(text, "  timeout: %u\n", r->timeout);
    trelvo_append_format(text, "  search_order: %u\n", r->search_order);
    trelvo_append_format(text, "  if_index: %u\n", r->if_index);
    trelvo_append_format(text, "  flags: %x\n", r->flags);
    trelvo_append_format(text, "  reach_flags: %x\n", r->reach_flags);
}

void appendNwi(char** text, const char* title, const std::vector<net::NetworkInformationInterface>& list) {
    trelvo_append_format(text, "%s", title);
    // A generation of 0 prints as 1, in step with what pvn_interface_nwi_flags returns.
    for (auto& i : list)
        trelvo_append_format(text, "    %s: %s since %llu\n", i.name.c_str(), pvn_nwi_flags_text(i.flags),
                             (unsigned long long)(i.generation == 0 ? 1 : i.generation));
}
}  // namespace

// Appends section after section to one growing string, which the caller must free. It is not a
// passive read: it can rebuild the interface list, set up the DNS watch and load the proxies.
char* pvn_copy_state_description() {
    char* text = nullptr;
    trelvo_append_format(&text, "-- Interfaces --\n");
    for (const pvn_interface_entry* r = pvn_get_interface_list(); r; r = r->next) {
        // Index 0 means that the interface has no known index, so neither question is asked of the
        // kernel.
        const bool expensive = r->index != 0 && pvn_interface_is_expensive(r->index);
        const bool cellular = r->index != 0 && pvn_interface_is_cellular(r->index);
        trelvo_append_format(&text, "  %d - %s (IPv4 hash=%llu, IPv6 hash=%llu, LQM=%d%s%s)\n", int(r->index), r->name,
                             (unsigned long long)r->ipv4Hash, (unsigned long long)r->ipv6Hash, r->linkQuality,
                             expensive ? ", expensive" : "", cellular ? ", cellular" : "");
        for (const pvn_service_entry* s = r->services; s; s = s->next) {
            Value service(qpc_string_get_string_ptr(s->service) ? qpc_string_get_string_ptr(s->service) : "");
            const char* signature = s->signature ? qpc_string_get_string_ptr(s->signature) : nullptr;
            trelvo_append_format(&text, "    %@, Signature: \"%s\"\n", &service, signature ? signature : "<NULL>");
            const size_t count = s->addresses ? qpc_array_get_count(s->addresses) : 0;
            for (size_t i = 0; i < count; ++i)
                trelvo_append_format(&text, "      Address: %N\n", qpc_data_get_bytes_ptr(qpc_array_get_value(s->addresses, i)));
        }
    }
    if (auto nwi = net::NetworkInformationState::copy()) {
        appendNwi(&text, "nwi ipv4 interfaces:\n", nwi->ipv4());
        appendNwi(&text, "nwi ipv6 interfaces:\n", nwi->ipv6());
    }
    // pvn_dns_current_configuration does no setup of its own; without this call the resolvers
    // would be missing if no lookup had come first.
    pvn_dns_get_settings();
    if (const net::dns_config_t* config = pvn_dns_current_configuration()) {
        trelvo_append_format(&text, "n_resolver: %d\n", config->n_resolver);
        for (int32_t i = 0; i < config->n_resolver; ++i) {
            trelvo_append_format(&text, "resolver[%d]\n", i);
            appendResolver(&text, config->resolver[i]);
        }
        trelvo_append_format(&text, "n_scoped_resolver: %d\n", config->n_scoped_resolver);
        for (int32_t i = 0; i < config->n_scoped_resolver; ++i) {
            trelvo_append_format(&text, "scoped_resolver[%d]\n", i);
            appendResolver(&text, config->scoped_resolver[i]);
        }
    }
    trelvo_append_format(&text, "-- Proxies --%@\n", pvn_get_proxies());
    return text;
}
