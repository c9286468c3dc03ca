/*
 * Supplies the default bodies for operations a radio module may leave out: queries answer empty,
 * null, zero or a fixed bool, and commands do nothing. The fixed bools are not all negative, since
 * several queries answer true. One method does work, setTraceEnabled, which forwards to the
 * virtual setTraceProperty. No state is kept here, so what a setter receives never shows up in the
 * matching getter.
 */
#include "QRM/Modules/Registration/QRMRadioModule.h"

uint32_t QRMRadioModule::getModelMask() { return 0; }
std::string QRMRadioModule::getDeviceSoftwareVersion() { return {}; }
std::string QRMRadioModule::getDeviceId() { return {}; }
std::optional<kestros::plist::Value> QRMRadioModule::copyMobileEquipmentInfo() { return std::nullopt; }
void QRMRadioModule::setLowLevelTrace(const char*) {}
void QRMRadioModule::setDisableModemResetDetect(bool) {}
// Answers true although the default enterLowPower refuses, so a true here is no promise that an
// entry will be accepted; the caller has to look at the result of enterLowPower itself.
bool QRMRadioModule::canEnterLowPower() { return true; }
// The completion is not called on this path, so a caller that gets false must not wait for it or
// leave the release of its context to it.
bool QRMRadioModule::enterLowPower(LowPowerCompletion, void*, intptr_t) { return false; }
void QRMRadioModule::exitLowPower() {}
void QRMRadioModule::powerOff() {}
void QRMRadioModule::requestDumpState(const char*, bool, int, int) {}
void QRMRadioModule::dumpState(const std::string&) {}
void QRMRadioModule::addReasonToLastDump(const std::string&) {}
bool QRMRadioModule::getTraceProperty(const std::string&, const std::string&, std::string&) { return false; }
bool QRMRadioModule::setTraceProperty(const std::string&, const std::string&, const std::string&) { return false; }
bool QRMRadioModule::setTraceEnabled(const std::string& traceName, bool enabled) {
    // The call is virtual, so a subclass that overrides just setTraceProperty gets this switch
    // too. ("QRMLog", false) becomes ("QRMLog", "enabled", "false"); with the default body above
    // the answer is false.
    return setTraceProperty(traceName, "enabled", enabled ? "true" : "false");
}
TraceModuleExtreme* QRMRadioModule::getTraceModule() { return nullptr; }
std::shared_ptr<SimModel> QRMRadioModule::getSimModel() { return nullptr; }
std::shared_ptr<SettingsModel> QRMRadioModule::getSettingsModel() { return nullptr; }
std::shared_ptr<BatteryMeasurementModel> QRMRadioModule::getBatteryMeasurementModel() { return nullptr; }
std::shared_ptr<PhoneBookModel> QRMRadioModule::getPhoneBookModel() { return nullptr; }
std::shared_ptr<RegistrationInterface> QRMRadioModule::getRegistrationModel() { return nullptr; }
std::shared_ptr<SimToolkitModel> QRMRadioModule::getSimToolkitModel() { return nullptr; }
std::shared_ptr<AudioRoutingModel> QRMRadioModule::getAudioRoutingModel() { return nullptr; }
bool QRMRadioModule::getTestMode(uint32_t&, uint32_t&) { return false; }
void QRMRadioModule::setTestMode(uint32_t, uint32_t) {}
bool QRMRadioModule::inOperatingMode(int) { return true; }
bool QRMRadioModule::isFastDormancySupportEnabled() { return true; }
void QRMRadioModule::enableFastDormancySupport(bool, bool) {}
void QRMRadioModule::forceFastDormancyAfterDelay() {}
void QRMRadioModule::suspendFastDormancy(bool) {}
void QRMRadioModule::restartFastDormancyTimer() {}
void QRMRadioModule::migrateDataAccount(const std::string&, int) {}
void QRMRadioModule::setEventSender(EventSender) {}
bool QRMRadioModule::getCellularDataIsEnabledByUser() { return true; }
// Stays true even after setCellularDataIsEnabled(false, ...), whose default body drops the
// request.
bool QRMRadioModule::getCellularDataIsEnabled() { return true; }
void QRMRadioModule::setCellularDataIsEnabled(bool, bool) {}
std::vector<std::string> QRMRadioModule::getSubscriberID() { return {}; }
bool QRMRadioModule::hasCellularDataBeenUsedForSubscriberIDs(const std::vector<std::string>&) { return false; }
std::optional<kestros::plist::Value> QRMRadioModule::copyCellularDataPlanDeviceInfo() { return std::nullopt; }
// Enters nothing into the group, so this body adds nothing for the caller to wait on.
void QRMRadioModule::resetNetworkSettings(kestros::dispatch::Group&) {}
void QRMRadioModule::reset(const char*) {}
void QRMRadioModule::flushStats() {}
bool QRMRadioModule::handleManufacturerMMI(const std::string&, int, size_t, uint32_t) { return false; }
