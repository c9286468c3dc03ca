/*
 * Keeps two kinds of per-bundle record: authorization set by bundle path, and the bundles that
 * were given a location. Path calls turn the path into a prefixed key and use the same
 * authorization calls as identifiers do, while the receipts sit in a mutex-guarded list of their
 * own.
 */
#include "kestros/location/LocationAuthorization.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/log/Log.h"

namespace kestros::location {

namespace {

// A bundle found by its path is kept under a name no bundle identifier can have.
std::string keyForBundlePath(const std::string& bundlePath) { return "bundle-path:" + bundlePath; }

struct Received {
    std::mutex mutex;
    std::vector<std::string> bundles;
};

// Built on first use and never deleted. The registered reset empties the list but keeps the
// object, so references to it stay valid.
Received& received() {
    static Received* r = [] {
        auto* made = new Received;
        registerSingletonReset([made] {
            std::lock_guard l(made->mutex);
            made->bundles.clear();
        });
        return made;
    }();
    return *r;
}

}  // namespace

AuthorizationStatus authorizationStatusForBundlePath(const std::string& bundlePath) {
    return LocationManager::authorizationStatus(keyForBundlePath(bundlePath));
}

void setAuthorizationStatusForBundlePath(const std::string& bundlePath, AuthorizationStatus status) {
    SimulatedLocation::shared().setAuthorization(keyForBundlePath(bundlePath), status);
}

void appReceivedLocation(const std::string& bundleIdentifier) {
    KESTROS_LOG(log::kInfo, "Location: {} received a location", bundleIdentifier);
    auto& r = received();
    std::lock_guard l(r.mutex);
    // Each call adds an entry, so a bundle that receives two locations is listed twice, in order
    // of arrival.
    r.bundles.push_back(bundleIdentifier);
}

std::vector<std::string> appsThatReceivedLocation() {
    auto& r = received();
    std::lock_guard l(r.mutex);
    return r.bundles;
}

void resetAppsThatReceivedLocationForTesting() {
    auto& r = received();
    std::lock_guard l(r.mutex);
    r.bundles.clear();
}

}  // namespace kestros::location
