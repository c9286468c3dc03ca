/*
 * Turns a resolver record of the system's DNS configuration into an object that owns its domain
 * string and server endpoints, and compares such objects at two depths. initWithCResolver is the
 * way in, as the constructor is private. isShallowEqual asks whether two objects stand for the
 * same domain, and isEqual builds on it to find a difference in interface or servers. description
 * gives the log text.
 */
#include "meshold/Pvn/NETIMUnscopedDNSResolver.h"

#include "kestros/plist/Value.h"
#include "meshold/Util/trelvo_log.h"

std::shared_ptr<NETIMUnscopedDNSResolver> NETIMUnscopedDNSResolver::initWithCResolver(
    const kestros::net::dns_resolver_t* resolver) {
    if (!resolver) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null cResolver", "-[NETIMUnscopedDNSResolver initWithCResolver:]");
        return nullptr;
    }
    auto made = std::shared_ptr<NETIMUnscopedDNSResolver>(new NETIMUnscopedDNSResolver);
    made->interfaceIndex_ = resolver->if_index;
    made->domain_ = resolver->domain ? resolver->domain : "";
    if (resolver->n_nameserver > 0 && resolver->nameserver) {
        Servers servers;
        // An address that yields no endpoint is left out, so the list can be shorter than
        // n_nameserver, or empty.
        for (int32_t i = 0; i < resolver->n_nameserver; ++i)
            if (auto endpoint = kestros::net::NWAddressEndpoint::endpointWithAddress(resolver->nameserver[i]))
                servers.push_back(std::move(endpoint));
        made->servers_ = std::move(servers);
    }
    return made;
}

bool NETIMUnscopedDNSResolver::isShallowEqual(const NETIMUnscopedDNSResolver* other) const {
    return other && other->domain_ == domain_;
}

bool NETIMUnscopedDNSResolver::isEqual(const NETIMUnscopedDNSResolver* other) const {
    if (!isShallowEqual(other) || other->interfaceIndex_ != interfaceIndex_) return false;
    // No list and an empty list count as different; two missing lists are equal.
    if (!servers_ || !other->servers_) return !servers_ && !other->servers_;
    if (servers_->size() != other->servers_->size()) return false;
    // Order matters: the same servers listed in another order compare as a change.
    for (size_t i = 0; i < servers_->size(); ++i)
        if (!(*servers_)[i]->isEqual(*(*other->servers_)[i])) return false;
    return true;
}

std::string NETIMUnscopedDNSResolver::description() const {
    const kestros::plist::Value domain(domain_);
    std::string text = trelvo_format("[domain=%@, interfaceIndex=%d", &domain, int(interfaceIndex_));
    // A record whose every server address failed to convert has an empty list: no servers to show.
    if (servers_ && !servers_->empty()) {
        text += ", servers=";
        const char* separator = "";
        for (auto& server : *servers_) {
            const kestros::plist::Value host(server->hostname());
            text += trelvo_format("%s%@", separator, &host);
            separator = ", ";
        }
    }
    return text + "]";
}
