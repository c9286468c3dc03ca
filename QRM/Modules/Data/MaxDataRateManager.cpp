#include "QRM/Modules/Data/MaxDataRateManager.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "QRM/Source/Common/QRMSharedSlot.h"

namespace {
constexpr uint32_t kRegistrationModel = 0x2000;

bool registrationRunning() {
    if (hasRadioModels(kRegistrationModel)) return true;
    makeStaticLogger(kQRMLogModuleMax).log(fku::level::kError, "Registration model is not running?");
    return false;
}

QRMSharedSlot<MaxDataRateManager>& holder() { return sharedSlot<MaxDataRateManager>(); }
}  // namespace

MaxDataRateManager::~MaxDataRateManager() = default;

std::shared_ptr<MaxDataRateManager> MaxDataRateManager::instance() {
    return holder().getOrCreate([] { return std::make_shared<MaxDataRateManager>(); });
}

void MaxDataRateManager::setInstance(std::shared_ptr<MaxDataRateManager> manager) {
    holder().set(std::move(manager));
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
