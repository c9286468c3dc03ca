#include "QRM/Modules/Data/MaxDataRateManager.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "kestros/base/Singleton.h"

namespace {
constexpr uint32_t kRegistrationModel = 0x2000;

bool registrationRunning() {
    if (hasRadioModels(kRegistrationModel)) return true;
    makeStaticLogger(kQRMLogModuleMax).log(fku::level::kError, "Registration model is not running?");
    return false;
}

struct Holder {
    std::mutex mutex;
    std::shared_ptr<MaxDataRateManager> manager;
};
Holder& holder() {
    static Holder* h = [] {
        auto* made = new Holder;
        kestros::registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->manager.reset();
        });
        return made;
    }();
    return *h;
}
}  // namespace

MaxDataRateManager::~MaxDataRateManager() = default;

std::shared_ptr<MaxDataRateManager> MaxDataRateManager::instance() {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    if (!h.manager) h.manager = std::make_shared<MaxDataRateManager>();
    return h.manager;
}

void MaxDataRateManager::setInstance(std::shared_ptr<MaxDataRateManager> manager) {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    h.manager = std::move(manager);
}

// The rates themselves belong to the registration model, which this device does not have.
int32_t MaxDataRateManager::getMaxDataRate() {
    registrationRunning();
    return 0;
}

void MaxDataRateManager::getSupportedDataRates(std::vector<int32_t>&) { registrationRunning(); }

bool MaxDataRateManager::setMaxDataRate(int32_t) {
    registrationRunning();
    return false;
}

void MaxDataRateManager::resetNetworkSettings(kestros::dispatch::Group&) {
    makeStaticLogger(kQRMLogModuleMax)
        .log(fku::level::kInfo, "Resetting Enable 3G/LTE switch preferences as network settings have been reset");
}
