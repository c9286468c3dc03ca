#include "QRM/Modules/Common/PhoneServicesInterface.h"

#include <mutex>

#include "QRM/Source/Common/QRMSharedSlot.h"

PhoneServicesInterface::~PhoneServicesInterface() = default;

namespace {
QRMSharedSlot<PhoneServicesInterface>& holder() { return sharedSlot<PhoneServicesInterface>(); }
}  // namespace

std::shared_ptr<PhoneServicesInterface> PhoneServicesInterface::instance() {
    return holder().getOrCreate([] { return std::make_shared<PhoneServicesInterface>(); });
}

void PhoneServicesInterface::setInstance(std::shared_ptr<PhoneServicesInterface> services) {
    holder().set(std::move(services));
}

std::optional<kestros::plist::Value> PhoneServicesInterface::copyVoiceCarrierBundleValue(
    const std::vector<std::string>&, int32_t) {
    return std::nullopt;
}
PhoneServicesCapability PhoneServicesInterface::getCapabilityStatus(int32_t) { return {}; }
PhoneServicesCapability PhoneServicesInterface::getCapabilityCanSet(int32_t) { return {}; }
void PhoneServicesInterface::setCapabilityEnabled(int32_t, bool, const std::optional<kestros::plist::Value>&) {}
void PhoneServicesInterface::updateRegisteredLocationStatus(int32_t, bool) {}
PhoneServicesDetails PhoneServicesInterface::getDeviceList(int32_t) { return {}; }
PhoneServicesDetails PhoneServicesInterface::getDeviceInfo(int32_t) { return {}; }
void PhoneServicesInterface::addDevice(int32_t, const std::optional<std::string>&, const std::string&) {}
void PhoneServicesInterface::removeDevice(int32_t, const std::optional<std::string>&, const std::string&) {}
void PhoneServicesInterface::enableDevice(int32_t, const std::optional<std::string>&, const std::string&) {}
void PhoneServicesInterface::disableDevice(int32_t, const std::optional<std::string>&, const std::string&) {}
void PhoneServicesInterface::handleNimbrelAccountReset() {}
