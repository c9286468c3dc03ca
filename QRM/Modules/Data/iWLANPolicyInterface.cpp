/*
 * Keeps one shared policy object behind a mutex and numbers the starts made on it.
 */
#include "QRM/Modules/Data/iWLANPolicyInterface.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/base/Singleton.h"

namespace {
std::mutex gPolicyMutex;
std::shared_ptr<iWLANPolicyInterface> gPolicy;
}  // namespace

std::shared_ptr<iWLANPolicyInterface> iWLANPolicyInterface::instance() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Registered once, however often the reset runs; after a reset the next call makes a new
        // object counting from 0, while earlier holders keep theirs.
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gPolicyMutex);
            gPolicy.reset();
        });
    });
    std::lock_guard<std::mutex> lock(gPolicyMutex);
    if (!gPolicy) gPolicy = std::make_shared<iWLANPolicyInterface>();
    return gPolicy;
}

bool iWLANPolicyInterface::start() {
    const uint32_t n = ++starts_;
    makeStaticLogger("DATA:iWLANPolicy:start").logf(fku::level::kInfo, "started (%u)", n);
    return true;
}
