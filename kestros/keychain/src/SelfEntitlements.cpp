/*
 * Looks up one entitlement of the running process, taking the dictionary a test has set or,
 * without one, the table entry for the process's own pid.
 */
#include <unistd.h>

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/keychain/SecurityLibrary.h"
#include "kestros/qpc/Connection.h"

namespace kestros::keychain {

namespace {

struct Override {
    std::mutex mutex;
    std::optional<plist::Value> entitlements;
};

// The object is never freed, so the reset callback's pointer stays valid; a reset clears only the
// value.
Override& given() {
    static Override* o = [] {
        auto* made = new Override;
        registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->entitlements.reset();
        });
        return made;
    }();
    return *o;
}

}  // namespace

std::optional<plist::Value> selfEntitlementValue(std::string_view entitlement) {
    plist::Value all;
    {
        auto& o = given();
        std::lock_guard lock(o.mutex);
        if (o.entitlements) all = *o.entitlements;
    }
    // Runs after the lock is released. An empty dictionary set by a test is not null, so it means
    // no entitlements.
    if (all.isNull()) all = qpc::entitlementsOfProcess(::getpid());
    if (!all.isDictionary()) return std::nullopt;
    const plist::Value* v = all.get(std::string(entitlement));
    if (!v) return std::nullopt;
    return *v;
}

void setSelfEntitlementsForTesting(std::optional<plist::Value> entitlements) {
    auto& o = given();
    std::lock_guard lock(o.mutex);
    o.entitlements = std::move(entitlements);
}

}  // namespace kestros::keychain
