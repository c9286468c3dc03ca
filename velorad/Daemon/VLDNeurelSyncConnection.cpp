#include "velorad/Daemon/VLDNeurelSyncConnection.h"

#include "kestros/af/AFLog.h"
#include "kestros/qpc/Api.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Domains/VLDNeurelBundleIDRegistry.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;

std::optional<std::string> VLDNeurelSyncConnection::callerBundleIdentifierForConnection(
    const kestros::qpc::ObjectConnection& connection) {
    auto value = connection.valueForEntitlement("application-identifier");
    if (!value) return std::nullopt;
    const char* text = kestros::qpc::qpc_string_get_string_ptr(value);
    if (!text) return std::nullopt;
    std::string identifier(text);
    // "<team>.<bundle identifier>"
    auto dot = identifier.find('.');
    if (dot == std::string::npos || dot + 1 >= identifier.size()) return std::nullopt;
    return identifier.substr(dot + 1);
}

void VLDNeurelSyncConnection::askForSync() {
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    VLDCommandCenter::sharedCommandCenter().syncAnchorKeys({}, false, std::string("NeurelForcedSync"));
}

void VLDNeurelSyncConnection::syncForBundleID(std::string bundleIdentifier) {
    AFLog(6, AFLogContext::Daemon, "{} got {}", __func__, bundleIdentifier);
    // An application may have only its own vocabulary synced; any other name is refused.
    if (!callerBundleIdentifier_ || *callerBundleIdentifier_ != bundleIdentifier) {
        AFLog(3, AFLogContext::Daemon, "Refusing a sync for {} from a caller that is {}", bundleIdentifier,
              callerBundleIdentifier_.value_or("(no application)"));
        return;
    }
    VLDNeurelBundleIDRegistry::sharedInstance().registerBundleID(bundleIdentifier);
    VLDCommandCenter::sharedCommandCenter().syncAnchorKeys({}, false, "Neurel." + bundleIdentifier);
}
