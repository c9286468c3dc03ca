#pragma once

// Keeps the location service in use for a bundle while it is held (the service then serves the
// bundle's requests as if it were in the foreground). The reason is shown to whoever inspects the
// holders; destroying the object releases it.

#include <memory>
#include <string>
#include <vector>

namespace kestros::location {

class LocationInUseAssertion {
public:
    static std::shared_ptr<LocationInUseAssertion> newAssertionForBundle(std::string bundleIdentifier,
                                                                         std::string reason);
    ~LocationInUseAssertion();
    LocationInUseAssertion(const LocationInUseAssertion&) = delete;
    LocationInUseAssertion& operator=(const LocationInUseAssertion&) = delete;

    const std::string& bundleIdentifier() const { return bundle_; }
    const std::string& reason() const { return reason_; }

    struct Holder {
        std::string bundleIdentifier;
        std::string reason;
    };
    // The assertions alive now, oldest first.
    static std::vector<Holder> activeAssertions();

private:
    LocationInUseAssertion(std::string bundle, std::string reason, uint64_t id);
    std::string bundle_;
    std::string reason_;
    uint64_t id_;
};

}  // namespace kestros::location
