#include "QRM/Modules/Common/PhoneServicesInterface.h"

#include <mutex>

#include "kestros/base/Singleton.h"

PhoneServicesInterface::~PhoneServicesInterface() = default;

namespace {
struct Holder {
    std::mutex mutex;
    std::shared_ptr<PhoneServicesInterface> services;
};
Holder& holder() {
    static Holder* h = [] {
        auto* made = new Holder;
        kestros::registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->services.reset();
        });
        return made;
    }();
    return *h;
}
}  // namespace

std::shared_ptr<PhoneServicesInterface> PhoneServicesInterface::instance() {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    if (!h.services) h.services = std::make_shared<PhoneServicesInterface>();
    return h.services;
}

void PhoneServicesInterface::setInstance(std::shared_ptr<PhoneServicesInterface> services) {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    h.services = std::move(services);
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
