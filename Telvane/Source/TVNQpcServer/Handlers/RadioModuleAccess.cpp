#include "Telvane/Source/TVNQpcServer/Handlers/RadioModuleAccess.h"

#include <mutex>

#include "QRM/Modules/Common/BatteryMeasurementModel.h"
#include "QRM/Modules/Common/PhoneBookModel.h"
#include "QRM/Modules/Common/SettingsModel.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Subscriber/SimModel.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"

namespace {
std::mutex gMutex;
std::shared_ptr<RadioModelsForTests> gOverride;

std::shared_ptr<RadioModelsForTests> overrides() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gOverride;
}
}  // namespace

QRMRadioModule* handlerRadioModule() {
    if (auto o = overrides(); o && o->module) return o->module;
    return getRadioModule();
}

std::shared_ptr<SimModel> radioSimModel() {
    if (auto o = overrides()) return o->sim;
    QRMRadioModule* module = getRadioModule();
    return module ? module->getSimModel() : nullptr;
}

std::shared_ptr<SettingsModel> radioSettingsModel() {
    if (auto o = overrides()) return o->settings;
    QRMRadioModule* module = getRadioModule();
    return module ? module->getSettingsModel() : nullptr;
}

std::shared_ptr<BatteryMeasurementModel> radioBatteryMeasurementModel() {
    if (auto o = overrides()) return o->battery;
    QRMRadioModule* module = getRadioModule();
    return module ? module->getBatteryMeasurementModel() : nullptr;
}

std::shared_ptr<PhoneBookModel> radioPhoneBookModel() {
    if (auto o = overrides()) return o->phoneBook;
    QRMRadioModule* module = getRadioModule();
    return module ? module->getPhoneBookModel() : nullptr;
}

bool radioGetTestMode(uint32_t& mode, uint32_t& options) {
    auto o = overrides();
    if (!o) {
        QRMRadioModule* module = getRadioModule();
        return module && module->getTestMode(mode, options);
    }
    if (!o->hasTestMode) return false;
    mode = o->testMode;
    options = o->testModeOptions;
    return true;
}

void radioSetTestMode(uint32_t mode, uint32_t options) {
    auto o = overrides();
    if (!o) {
        if (QRMRadioModule* module = getRadioModule()) module->setTestMode(mode, options);
        return;
    }
    if (!o->hasTestMode) return;
    o->testMode = mode;
    o->testModeOptions = options;
}

void setRadioModelsForTests(std::shared_ptr<RadioModelsForTests> models) {
    std::lock_guard<std::mutex> lock(gMutex);
    gOverride = std::move(models);
}

void clearRadioModelsForTests() { setRadioModelsForTests(nullptr); }
