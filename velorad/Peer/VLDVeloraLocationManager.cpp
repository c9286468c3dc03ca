#include "velorad/Peer/VLDVeloraLocationManager.h"

namespace loc = kestros::location;

loc::LocationManagerPtr vld_createVeloraLocationManagerWithSetupBlock(
    const std::function<void(const loc::LocationManagerPtr&)>& setup) {
    // The location service here serves any thread, so the manager is made on the caller's queue;
    // its delegate calls still come on the main queue, as the service's own do.
    auto manager = loc::LocationManager::create(kVLDLocationBundleIdentifier);
    manager->registerAsLocationClient();
    if (setup) setup(manager);
    return manager;
}
