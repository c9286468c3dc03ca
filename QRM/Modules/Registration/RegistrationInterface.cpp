/*
 * Gives the registration model its neutral answers and provides the process-wide slot in which the
 * model in use is published. A subclass overrides what it can really answer; commands it leaves
 * alone are silently ignored. The get and set functions at the end reach the slot through one
 * local helper, so both work on the same model.
 */
#include "QRM/Modules/Registration/RegistrationInterface.h"

#include <mutex>

#include "QRM/Source/Common/QRMSharedSlot.h"

RegistrationInterface::~RegistrationInterface() = default;

int32_t RegistrationInterface::getRegistrationStatus() { return kRegistrationStatusUnknown; }
int32_t RegistrationInterface::getDisplayRegistrationStatus() { return kRegistrationStatusUnknown; }
bool RegistrationInterface::isForcedRegisteredHome() { return false; }
int64_t RegistrationInterface::getRegistrationCauseCode() { return 0; }
int32_t RegistrationInterface::getRadioAccessTechnology() { return kRatUnknown; }
// Writes nothing, so the caller keeps what it passed in: a default RATSelection still has bandMask
// 0xf afterwards.
void RegistrationInterface::getRATSelection(RATSelection&) {}
void RegistrationInterface::setRATSelection(const RATSelection&) {}
bool RegistrationInterface::isDataAttached() { return false; }
int64_t RegistrationInterface::getDataMode() { return 0; }
std::string RegistrationInterface::getOperatorName() { return {}; }
std::string RegistrationInterface::getOperatorShortName() { return {}; }
std::string RegistrationInterface::getServiceProviderName() { return {}; }
uint32_t RegistrationInterface::countAvailableNetworks() { return 0; }
// False for every index, in line with the count of 0 above; info is not written, so it has no
// meaning after a false.
bool RegistrationInterface::getNetworkInfo(uint32_t, RegistrationNetworkInfo&) { return false; }
int64_t RegistrationInterface::getNetworkSelectionMode() { return 0; }
int64_t RegistrationInterface::getNetworkSelectionState() { return 0; }
std::string RegistrationInterface::getServingPLMN() { return {}; }
// Unknown is 0xffff and not 0, so callers must compare with kMccMncUnknown; a test for zero would
// take the unknown code for a real one.
uint32_t RegistrationInterface::getMobileCountryCode() { return kMccMncUnknown; }
uint32_t RegistrationInterface::getLastKnownMobileCountryCode() { return kMccMncUnknown; }
uint32_t RegistrationInterface::getMobileNetworkCode() { return kMccMncUnknown; }
bool RegistrationInterface::isEmergencyCallBackMode() { return false; }
void RegistrationInterface::enableEmergencyCallBackMode(bool) {}
bool RegistrationInterface::getEnableOnlyHomeNetwork() { return false; }
void RegistrationInterface::setEnableOnlyHomeNetwork(bool) {}
void RegistrationInterface::selectNetwork(const std::string&) {}
void RegistrationInterface::automaticallySelectNetwork() {}
void RegistrationInterface::fetchNetworkList() {}
bool RegistrationInterface::isNetworkSelectionMenuEnabled() { return false; }
// Unlike the other yes-or-no queries here, this one defaults to true.
bool RegistrationInterface::getServiceProvisioned() { return true; }
void RegistrationInterface::setRegNotificationStatus(bool) {}

namespace {
QRMSharedSlot<RegistrationInterface>& holder() { return sharedSlot<RegistrationInterface>(); }
}  // namespace

// The returned pointer shares ownership, so a caller's model stays alive even if the slot is given
// another one meanwhile.
std::shared_ptr<RegistrationInterface> getSharedRegistrationModel() {
    return holder().get();
}

void setSharedRegistrationModel(std::shared_ptr<RegistrationInterface> model) {
    holder().set(std::move(model));
}
