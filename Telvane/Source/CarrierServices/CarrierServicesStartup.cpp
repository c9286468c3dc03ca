// The carrier services that must run from the daemon's start rather than from their first user:
// the subscriber identity model (it must see every carrier-bundle set-up), the report updater (it
// listens for attach and subscriber events from the start) and the phone-number registration
// manager (it follows the property bus from the start), and the OMA-DM tree refresh at each carrier-bundle change. They are set up when the client service sets its
// request units up; unit tests make their own.
#include "Telvane/Source/CarrierServices/ServerUpdater.h"
#include "Telvane/Source/CarrierServices/SubscriberIDModel.h"
#include "Telvane/Source/DeviceManagement/DMManager.h"
#include "Telvane/Source/Entitlements/PhoneNumberRegistration.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/dispatch/Scheduler.h"

namespace {

void startCarrierServices(TVNQpcServer&) {
    if (kestros::dispatch::isTestMode()) return;
    (void)SubscriberIDModel::instance();
    (void)ServerUpdater::instance();
    (void)PhoneNumberRegistrationManager::instance();
    // Kept for the life of the process.
    static auto* treeRefresh = new boost::signals2::connection(DMManager::connectTreeRefreshOnBundleChange());
    (void)treeRefresh;
}

}  // namespace

static int s_carrierServicesStartupToken = TVNQpcServer::registerHandlerSetup(0, startCarrierServices);
