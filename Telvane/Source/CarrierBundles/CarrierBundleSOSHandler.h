#pragma once
// Carries the carrier bundle's emergency-only countries ("DisplaySOSForEmergencyOnly" /
// "Countries") into the phone shell's list "LDCountryCodesShowingEmergencyOnly" of
// "com.quillon.leapdeck", through the mobile helper. The shell's list as it was before a write is
// kept under "TVNCountryCodesShowingEmergencyOnly" in "com.quillon.telvane" and put back when a
// later bundle names no countries. Only carrier and internal builds take part.
#include <boost/signals2/connection.hpp>

#include <memory>

#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

inline constexpr const char* kShellDomain = "com.quillon.leapdeck";
inline constexpr const char* kShellSOSCountriesKey = "LDCountryCodesShowingEmergencyOnly";
inline constexpr const char* kSavedSOSCountriesKey = "TVNCountryCodesShowingEmergencyOnly";

class CarrierBundleSOSHandler : public std::enable_shared_from_this<CarrierBundleSOSHandler> {
public:
    // Queues its bootstrap on the queue "CarrierBundleSOSHandler"; forBuild false stays idle.
    static std::shared_ptr<CarrierBundleSOSHandler> create();
    static std::shared_ptr<CarrierBundleSOSHandler> create(bool forBuild);
    ~CarrierBundleSOSHandler();

    // On the handler's queue; only the change type counts.
    void handleBundleSetupInfo(BundleTechnologyType technology, BundleChangeType change);
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    CarrierBundleSOSHandler();
    void bootstrap(bool forBuild);
    void restore();

    kestros::dispatch::QueuePtr queue_;
    boost::signals2::connection connection_;
};
