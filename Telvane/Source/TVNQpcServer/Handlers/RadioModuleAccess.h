#pragma once
// How the subscriber, settings, battery, SMS, phone-book and radio handlers reach the radio
// module and its models: the process-wide radio module's getters (the module without a baseband
// offers none of the models), or what a test installed in their place.
#include <cstdint>
#include <memory>

class QRMRadioModule;
class SimModel;
class SettingsModel;
class BatteryMeasurementModel;
class PhoneBookModel;

// The process-wide radio module (getRadioModule), or the one a test installed.
QRMRadioModule* handlerRadioModule();

std::shared_ptr<SimModel> radioSimModel();
std::shared_ptr<SettingsModel> radioSettingsModel();
std::shared_ptr<BatteryMeasurementModel> radioBatteryMeasurementModel();
std::shared_ptr<PhoneBookModel> radioPhoneBookModel();

// The radio's test mode; false (and nothing read) when the radio does not support it.
bool radioGetTestMode(uint32_t& mode, uint32_t& options);
void radioSetTestMode(uint32_t mode, uint32_t options);

// ---- test hooks ----
struct RadioModelsForTests {
    QRMRadioModule* module = nullptr;
    std::shared_ptr<SimModel> sim;
    std::shared_ptr<SettingsModel> settings;
    std::shared_ptr<BatteryMeasurementModel> battery;
    std::shared_ptr<PhoneBookModel> phoneBook;
    bool hasTestMode = false;
    uint32_t testMode = 0;
    uint32_t testModeOptions = 0;
};
// Installs the given module and models (null fields are "none"); the test mode set is recorded
// into the struct.
void setRadioModelsForTests(std::shared_ptr<RadioModelsForTests> models);
void clearRadioModelsForTests();
