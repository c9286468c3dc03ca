/*
 * Carries the domain of an unscoped resolver with a NETChangeType code; the domain is copied, so
 * the resolver need not outlive the change.
 */
#pragma once

// An unscoped resolver appeared, disappeared or changed; the default resolver has domain "".

#include <cstdint>
#include <memory>
#include <string>

#include "meshold/Pvn/NETChangeType.h"
#include "meshold/Pvn/NETIMUnscopedDNSResolver.h"

class NETUnscopedDNSChange {
public:
    // A null resolver gives domain "", the same value the default resolver has.
    NETUnscopedDNSChange(const std::shared_ptr<NETIMUnscopedDNSResolver>& resolver, int32_t changeType)
        : domain_(resolver ? resolver->domain() : std::string()), changeType_(changeType) {}

    const std::string& domain() const { return domain_; }
    int32_t changeType() const { return changeType_; }
    void setDomain(std::string domain) { domain_ = std::move(domain); }
    void setChangeType(int32_t changeType) { changeType_ = changeType; }

private:
    std::string domain_;
    int32_t changeType_;
};
