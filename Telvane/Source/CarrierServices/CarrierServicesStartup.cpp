// The carrier services that must run from the daemon's start rather than from their first user:
// the report updater (it listens for attach and subscriber events from the start) and the
// phone-number registration manager (it follows the property bus from the start). They are made
// when the client service sets its request units up; unit tests make their own.
#include "Telvane/Source/CarrierServices/ServerUpdater.h"
#include "Telvane/Source/Entitlements/PhoneNumberRegistration.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/dispatch/Scheduler.h"

namespace {

void startCarrierServices(TVNQpcServer&) {
    if (kestros::dispatch::isTestMode()) return;
    (void)ServerUpdater::instance();
    (void)PhoneNumberRegistrationManager::instance();
}

}  // namespace

static int s_carrierServicesStartupToken = TVNQpcServer::registerHandlerSetup(0, startCarrierServices);
