#include "kestros/net/DnsConfiguration.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/notify/Notify.h"

namespace kestros::net {

namespace {

struct Current {
    std::mutex mutex;
    std::optional<DnsConfigurationDescription> description = DnsConfigurationDescription{};
    uint64_t generation = 1;
};

Current& current() {
    static Current* c = [] {
        auto* made = new Current;
        registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->description = DnsConfigurationDescription{};
            made->generation = 1;
        });
        return made;
    }();
    return *c;
}

// A copy and everything its records point into, kept in copies() until freed.
struct Owned {
    dns_config_t config{};
    std::deque<std::string> strings;
    std::deque<kernel::sockaddr_storage> addresses;
    std::deque<dns_sortaddr_t> sorts;
    std::deque<dns_resolver_t> records;
    std::deque<std::vector<kernel::sockaddr*>> serverLists;
    std::deque<std::vector<const char*>> searchLists;
    std::deque<std::vector<dns_sortaddr_t*>> sortLists;
    std::vector<dns_resolver_t*> defaults, scoped;

    const char* text(const std::optional<std::string>& s) {
        if (!s) return nullptr;
        return strings.emplace_back(*s).c_str();
    }

    dns_resolver_t* record(const DnsResolverDescription& d) {
        auto& r = records.emplace_back();
        r.domain = text(d.domain);
        auto& servers = serverLists.emplace_back();
        for (auto& n : d.nameservers) {
            kernel::sockaddr_storage a;
            if (!kernel::numericHostAddress(n, &a)) continue;
            servers.push_back(reinterpret_cast<kernel::sockaddr*>(&addresses.emplace_back(a)));
        }
        r.n_nameserver = int32_t(servers.size());
        r.nameserver = servers.empty() ? nullptr : servers.data();
        r.port = d.port;
        auto& search = searchLists.emplace_back();
        for (auto& s : d.search) search.push_back(strings.emplace_back(s).c_str());
        r.n_search = int32_t(search.size());
        r.search = search.empty() ? nullptr : search.data();
        auto& sorts_ = sortLists.emplace_back();
        for (auto& s : d.sortaddr) sorts_.push_back(&sorts.emplace_back(s));
        r.n_sortaddr = int32_t(sorts_.size());
        r.sortaddr = sorts_.empty() ? nullptr : sorts_.data();
        r.options = text(d.options);
        r.timeout = d.timeout;
        r.search_order = d.searchOrder;
        r.if_index = d.ifIndex;
        r.flags = d.flags;
        r.reach_flags = d.reachFlags;
        return &r;
    }
};

std::mutex copiesMutex;
std::map<dns_config_t*, std::unique_ptr<Owned>>& copies() {
    static auto* m = new std::map<dns_config_t*, std::unique_ptr<Owned>>;
    return *m;
}

}  // namespace

dns_config_t* dns_configuration_copy() {
    auto& c = current();
    std::lock_guard lock(c.mutex);
    if (!c.description) return nullptr;
    auto owned = std::make_unique<Owned>();
    for (auto& d : c.description->resolvers) owned->defaults.push_back(owned->record(d));
    for (auto& d : c.description->scopedResolvers) owned->scoped.push_back(owned->record(d));
    owned->config.n_resolver = int32_t(owned->defaults.size());
    owned->config.resolver = owned->defaults.empty() ? nullptr : owned->defaults.data();
    owned->config.n_scoped_resolver = int32_t(owned->scoped.size());
    owned->config.scoped_resolver = owned->scoped.empty() ? nullptr : owned->scoped.data();
    owned->config.generation = c.generation;
    dns_config_t* config = &owned->config;
    std::lock_guard copiesLock(copiesMutex);
    copies()[config] = std::move(owned);
    return config;
}

void dns_configuration_free(dns_config_t* config) {
    if (!config) return;
    std::lock_guard lock(copiesMutex);
    copies().erase(config);
}

const char* dns_configuration_notify_key() { return kDnsConfigurationNotifyKey; }

void setSimulatedDnsConfiguration(std::optional<DnsConfigurationDescription> description) {
    {
        auto& c = current();
        std::lock_guard lock(c.mutex);
        c.description = std::move(description);
        ++c.generation;
    }
    notify::notify_post(kDnsConfigurationNotifyKey);
}

}  // namespace kestros::net
