#include "QRM/Modules/Data/DataServiceQueries.h"

#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"

namespace {
std::optional<kestros::plist::Value> deviceManagement() {
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    auto value = settings->copyValue(kCarrierBundleDomain, "DeviceManagement", std::nullopt, false);
    if (!value || !value->isDictionary()) return std::nullopt;
    return value;
}
}  // namespace

std::optional<kestros::plist::Value> isTEMSSupported() {
    if (!hasRadioModels(0x4020) || !IsInternalOrCarrierBuild()) return std::nullopt;
    auto path = joinBundleFile(CarrierBundleHandler::instance().getCarrierBundleDirectory(), "com.quillon.tems.plist");
    if (!path || !fileExists(*path)) return std::nullopt;
    return kestros::plist::Value::dictionary({{"kFNKTEMSsupport", kestros::plist::Value(true)}});
}

bool usingOMADM() { return deviceManagement().has_value(); }

bool useAPNValuesFromOMADM() {
    auto dm = deviceManagement();
    return dm && dm->getBool("UseAPNValuesFromOMADM").value_or(false);
}

bool isServiceProvisioningPending() {
    // A device with its own baseband learns of its provisioning from the data service's
    // activation, never from here.
    if (getProductCapabilities().fHasBaseband) return false;
    if (!usingOMADM() || !hasRadioModels(0x1000000)) return false;
    auto model = getSharedRegistrationModel();
    return model ? !model->getServiceProvisioned() : false;
}
