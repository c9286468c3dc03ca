#include "QRM/Modules/Registration/NoBBRegistrationController.h"

#include "QRM/Source/Common/QRMLogModule.h"

namespace {

// One empty line on the operation's own logger: the operation means nothing without a modem.
void logNotSupported(const char* operation) {
    fku::StaticLogger logger = makeStaticLogger(std::string("NOBB:NoBBRegistration_NOSUPPORT:") + operation);
    if (logger.enabled(fku::level::kInfo)) logger.write(fku::level::kInfo, "");
}

}  // namespace

NoBBRegistrationController::NoBBRegistrationController() {
    makeStaticLogger("NOBB:NoBBRegistration_NOSUPPORT:NoBBRegistrationController")
        .write(fku::level::kInfo, "Object constructed <----------");
}

NoBBRegistrationController::~NoBBRegistrationController() = default;

int32_t NoBBRegistrationController::getDisplayRegistrationStatus() { return getRegistrationStatus(); }

bool NoBBRegistrationController::isForcedRegisteredHome() { return false; }

int32_t NoBBRegistrationController::getRegistrationStatus() {
    logNotSupported("getRegistrationStatus");
    return 4;
}

int64_t NoBBRegistrationController::getRegistrationCauseCode() {
    logNotSupported("getRegistrationCauseCode");
    return 0;
}

bool NoBBRegistrationController::isDataAttached() {
    logNotSupported("isDataAttached");
    return false;
}

bool NoBBRegistrationController::isCSAttached() {
    logNotSupported("isCSAttached");
    return false;
}

int64_t NoBBRegistrationController::getDataMode() {
    logNotSupported("getDataMode");
    return 14;
}

int32_t NoBBRegistrationController::getRadioAccessTechnology() {
    logNotSupported("getRadioAccessTechnology");
    return 7;
}

void NoBBRegistrationController::setRATSelection(const RATSelection&) {
    logNotSupported("setRATSelection");
}

void NoBBRegistrationController::getRATSelection(RATSelection&) {
    logNotSupported("getRATSelection");
}

std::string NoBBRegistrationController::getOperatorName() {
    logNotSupported("getOperatorName");
    return "WiFiBypass";
}

std::string NoBBRegistrationController::getOperatorShortName() {
    logNotSupported("getOperatorShortName");
    return "WiFiB";
}

std::string NoBBRegistrationController::getServiceProviderName() {
    logNotSupported("getServiceProviderName");
    return "WiFiBp";
}

void NoBBRegistrationController::fetchNetworkList() {
    logNotSupported("fetchNetworkList");
}

uint32_t NoBBRegistrationController::countAvailableNetworks() {
    logNotSupported("countAvailableNetworks");
    return 1;
}

bool NoBBRegistrationController::getNetworkInfo(uint32_t, RegistrationNetworkInfo&) {
    logNotSupported("getNetworkInfo");
    return false;
}

void NoBBRegistrationController::selectNetwork(const std::string&) {
    logNotSupported("selectNetwork");
}

void NoBBRegistrationController::automaticallySelectNetwork() {
    logNotSupported("automaticallySelectNetwork");
}

int64_t NoBBRegistrationController::getNetworkSelectionMode() {
    logNotSupported("getNetworkSelectionMode");
    return 0;
}

int64_t NoBBRegistrationController::getNetworkSelectionState() {
    logNotSupported("getNetworkSelectionState");
    return 4;
}

int64_t NoBBRegistrationController::getNetworkTime() {
    logNotSupported("getNetworkTime");
    return 0;
}

std::string NoBBRegistrationController::getServingPLMN() {
    logNotSupported("getServingPLMN");
    return {};
}

uint32_t NoBBRegistrationController::getMobileCountryCode() {
    logNotSupported("getMobileCountryCode");
    return 301;
}

std::string NoBBRegistrationController::getNetworkMcc() {
    logNotSupported("getNetworkMcc");
    return "301";
}

uint32_t NoBBRegistrationController::getMobileNetworkCode() {
    logNotSupported("getMobileNetworkCode");
    return 310;
}

std::string NoBBRegistrationController::getNetworkMnc() {
    logNotSupported("getNetworkMnc");
    return "310";
}

uint32_t NoBBRegistrationController::getLastKnownMobileCountryCode() {
    logNotSupported("getLastKnownMobileCountryCode");
    return 333;
}

int64_t NoBBRegistrationController::getERIVersion() {
    logNotSupported("getERIVersion");
    return 1;
}

void NoBBRegistrationController::setRegNotificationStatus(bool enabled) {
    regNotificationRequested_ = enabled;
    logNotSupported("setRegNotificationStatus");
}

void NoBBRegistrationController::enableEmergencyCallBackMode(bool) {
    logNotSupported("enableEmergencyCallBackMode");
}

bool NoBBRegistrationController::isEmergencyCallBackMode() {
    logNotSupported("isEmergencyCallBackMode");
    return false;
}

void NoBBRegistrationController::setEnableOnlyHomeNetwork(bool) {
    logNotSupported("setEnableOnlyHomeNetwork");
}

bool NoBBRegistrationController::getEnableOnlyHomeNetwork() {
    logNotSupported("getEnableOnlyHomeNetwork");
    return false;
}

bool NoBBRegistrationController::isNetworkSelectionMenuEnabled() {
    logNotSupported("isNetworkSelectionMenuEnabled");
    return false;
}

void NoBBRegistrationController::sendLTEEnabledSetting(bool) {
    logNotSupported("sendLTEEnabledSetting");
}

void NoBBRegistrationController::send3GEnabledSetting(bool) {
    logNotSupported("send3GEnabledSetting");
}

void NoBBRegistrationController::setServiceProvisioned(bool) {
    logNotSupported("setServiceProvisioned");
}

bool NoBBRegistrationController::getServiceProvisioned() {
    logNotSupported("getServiceProvisioned");
    return true;
}

void NoBBRegistrationController::updateImsStatus(int32_t, int32_t, uint64_t) {
    logNotSupported("updateImsStatus");
}

bool NoBBRegistrationController::isEmergencyOverIMSEnabled() {
    logNotSupported("isEmergencyOverIMSEnabled");
    return true;
}

bool NoBBRegistrationController::isLteLimitedService() {
    logNotSupported("isLteLimitedService");
    return false;
}

void NoBBRegistrationController::setMaxTransmitPower(int32_t) {
    logNotSupported("setMaxTransmitPower");
}

void NoBBRegistrationController::setMaxTransmitPower(int32_t, int32_t) {
    logNotSupported("setMaxTransmitPower");
}

int64_t NoBBRegistrationController::getSignalStrengthRaw() {
    logNotSupported("getSignalStrengthRaw");
    return 10;
}

int64_t NoBBRegistrationController::getSignalStrengthBars() {
    logNotSupported("getSignalStrengthBars");
    return 5;
}

int64_t NoBBRegistrationController::getAreaCode() {
    logNotSupported("getAreaCode");
    return 650;
}

int64_t NoBBRegistrationController::getCellId() {
    logNotSupported("getCellId");
    return 1;
}

int64_t NoBBRegistrationController::getBaseId() {
    logNotSupported("getBaseId");
    return 1;
}

int64_t NoBBRegistrationController::getHDRSubnetLength() {
    logNotSupported("getHDRSubnetLength");
    return 0;
}

int64_t NoBBRegistrationController::getRegistrationHintStatus() {
    logNotSupported("getRegistrationHintStatus");
    return 0;
}

std::optional<kestros::plist::Value> NoBBRegistrationController::copyServingCellInfo() {
    logNotSupported("copyServingCellInfo");
    return std::nullopt;
}

std::string NoBBRegistrationController::getFreqList() {
    logNotSupported("getFreqList");
    return {};
}

std::optional<kestros::plist::Value> NoBBRegistrationController::copySupportedAndActiveBands() {
    logNotSupported("copySupportedAndActiveBands");
    return std::nullopt;
}

int64_t NoBBRegistrationController::getLTEWithCDRXState() {
    logNotSupported("getLTEWithCDRXState");
    return 0;
}
