#include "Telvane/Source/CarrierBundles/CarrierBundleRefresh.h"

#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/KernixPDPManager/KernixPDPConfig.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/notify/Notify.h"

namespace {
fku::StaticLogger refreshLog() { return makeStaticLogger("cb.client"); }
}  // namespace

void runCarrierChangeRefresh(bool notSetupError) {
    refreshLog().write(fku::level::kInfo, std::string("Refreshing after a carrier change") +
                                              (notSetupError ? "" : " (the bundle failed to set up)"));
    // The OMA-DM manager refreshes its tree itself at every bundle change; a second refresh here
    // would only repeat it.
    if (usingOMADM()) refreshLog().write(fku::level::kDebug, "OMA-DM in use, its manager refreshes the tree");
    APNStorage::refreshAll(KernixPDPConfig::instance(), 0);
    if (isNAISelectionAllowed()) getNAISelection().setNAISelection(getNAIDefault());
    ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kCarrierBundleChange, true, -1, false);
    // Without a radio module (no baseband) the radio has nothing to learn of the new carrier.
    kestros::notify::notify_post("NewCarrierNotification");
    kestros::notify::notify_post("kFNKCarrierSettingsNewCarrierNotification");
    // The entitlement controller follows "carrier_bundle_setup" itself and resets on that event.
    TVNQpcServer::sendNotification(kFNKEventNewCarrier, nullptr, nullptr);
    if (getProductCapabilities().fSupportsVoice)
        TVNQpcServer::sendNotification(kFNKEventVoiceCarrierBundleChanged, nullptr, nullptr);
}

void runOperatorChangeRefresh() {
    refreshLog().write(fku::level::kInfo, "Refreshing after an operator change");
    APNStorage::refreshAll(KernixPDPConfig::instance(), 0);
    ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kOperatorBundleChange, true, -1, false);
    kestros::notify::notify_post("NewOperatorNotification");
    TVNQpcServer::sendNotification(kFNKEventNewOperator, nullptr, nullptr);
}
