#include "Telvane/Source/TVNQpcServer/Handlers/DataRadioAccess.h"

#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Source/Common/QRMLogModule.h"

namespace dataradio {
namespace {

void notSupported(const char* operation) {
    makeStaticLogger(std::string("NOBB:NoBBRadioModule_NOSUPPORT:") + operation)
        .log(fku::level::kInfo, "NOBB:NoBBRadioModule_NOSUPPORT");
}

}  // namespace

bool isFastDormancySupportEnabled() {
    notSupported("isFastDormancySupportEnabled");
    return true;
}
bool getCellularDataIsEnabledByUser() {
    notSupported("getCellularDataIsEnabledByUser");
    return true;
}
bool getCellularDataIsEnabled() {
    notSupported("getCellularDataIsEnabled");
    return true;
}
void setCellularDataIsEnabled(bool, bool) { notSupported("setCellularDataIsEnabled"); }
void enableFastDormancySupport(bool, bool) { notSupported("enableFastDormancySupport"); }
void forceFastDormancyAfterDelay() { notSupported("forceFastDormancyAfterDelay"); }
std::vector<std::string> getSubscriberID() {
    notSupported("getSubscriberID");
    return {};
}
bool hasCellularDataBeenUsedForSubscriberIDs(const std::vector<std::string>&) {
    notSupported("hasCellularDataBeenUsedForSubscriberIDs");
    return false;
}
std::optional<kestros::plist::Value> copyCellularDataPlanDeviceInfo() {
    notSupported("copyCellularDataPlanDeviceInfo");
    return std::nullopt;
}
void resetNetworkSettings(kestros::dispatch::Group& group) {
    // The message centre drops the MMS override and rereads the carrier's settings; the group
    // stays entered until that ran.
    if (auto centre = MessageCenterModel::getShared()) centre->reloadMmsSettings([token = group.token()] {});
    notSupported("resetNetworkSettings");
}

}  // namespace dataradio
