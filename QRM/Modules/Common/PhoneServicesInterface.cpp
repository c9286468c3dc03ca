/*
 * Holds the process-wide phone-services object and the neutral answers of the base class. Callers
 * get the object through a shared slot, filled on first use with the phone-services controller or
 * beforehand by setInstance. A derived class overrides the operations it supports; for the rest,
 * queries report nothing available and updates are ignored.
 */
#include "QRM/Modules/Common/PhoneServicesInterface.h"

#include <mutex>

#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"
#include "QRM/Source/Common/QRMSharedSlot.h"

// Defined out of line, which gives the class one home for its virtual table on platforms using the
// Itanium C++ ABI.
PhoneServicesInterface::~PhoneServicesInterface() = default;

namespace {
QRMSharedSlot<PhoneServicesInterface>& holder() { return sharedSlot<PhoneServicesInterface>(); }
}  // namespace

std::shared_ptr<PhoneServicesInterface> PhoneServicesInterface::instance() {
    // The explicit return type makes the lambda yield an interface pointer, as the slot stores the
    // base type and not the controller's.
    return holder().getOrCreate([]() -> std::shared_ptr<PhoneServicesInterface> { return PhoneServicesControl::instance(); });
}

std::shared_ptr<PhoneServicesInterface> PhoneServicesInterface::existingInstance() {
    // Two slots are looked at because the controller may have been made through its own accessor
    // without this interface's slot being filled. Neither lookup creates anything, so the result
    // can be null.
    if (auto services = holder().get()) return services;
    return sharedSlot<PhoneServicesControl>().get();
}

void PhoneServicesInterface::setInstance(std::shared_ptr<PhoneServicesInterface> services) {
    holder().set(std::move(services));
}

std::optional<kestros::plist::Value> PhoneServicesInterface::copyVoiceCarrierBundleValue(
    const std::vector<std::string>&, int32_t) {
    return std::nullopt;
}
// An empty result has ready false, so its false value means "not known yet" and must not be read
// as switched off.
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
void PhoneServicesInterface::forceUpdateAccountStatus(int32_t, bool) {}
// The first false says that no state is stored, which leaves the second without meaning.
std::pair<bool, bool> PhoneServicesInterface::isCapabilitySwitchStoredOn(int32_t) { return {false, false}; }
void PhoneServicesInterface::handleRestoredFromBackup() {}
void PhoneServicesInterface::refreshProvisioning() {}
std::optional<kestros::plist::Value> PhoneServicesInterface::copyTechSettings() { return std::nullopt; }
// False tells the caller that the info argument was not filled in.
bool PhoneServicesInterface::copyIMSInfo(IMSInfo&) { return false; }
std::optional<kestros::plist::Value> PhoneServicesInterface::copyIMSConfig() { return std::nullopt; }
// The caller's fallback comes back unchanged, so an empty fallback gives an empty result.
std::optional<kestros::plist::Value> PhoneServicesInterface::copyIMSConfigValue(
    const std::vector<std::string>&, const std::optional<kestros::plist::Value>& fallback) {
    return fallback;
}
std::optional<kestros::plist::Value> PhoneServicesInterface::copyCBValue(
    const std::vector<std::string>&, const std::optional<kestros::plist::Value>& fallback) {
    return fallback;
}
std::shared_ptr<APNInfo> PhoneServicesInterface::copyRelayAPNInfo(uint32_t) { return nullptr; }
// Unlike the capability queries this one answers yes, so that the base class does not block
// dialling.
bool PhoneServicesInterface::canDialNumber(const std::string&) { return true; }
void PhoneServicesInterface::setCapabilityInformation(const kestros::plist::Value&) {}
