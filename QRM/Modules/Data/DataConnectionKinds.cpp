#include "QRM/Modules/Data/DataConnectionKinds.h"

#include <mutex>

#include "QRM/Modules/Data/RoamingHandler.h"

namespace {

std::mutex gRulesMutex;
// Leaked: the MMS controller may still ask from its queue while the process exits.
std::shared_ptr<MMSConnectionRules>* gRules = new std::shared_ptr<MMSConnectionRules>();

bool isRoaming() {
    auto handler = RoamingHandler::instance();
    return handler && handler->isRoaming(0);
}

const char* text(bool v) { return v ? "true" : "false"; }

}  // namespace

std::shared_ptr<MMSConnectionRules> MMSConnectionRules::getShared() {
    std::lock_guard lock(gRulesMutex);
    return *gRules;
}

void MMSConnectionRules::registerShared(std::shared_ptr<MMSConnectionRules> rules) {
    std::lock_guard lock(gRulesMutex);
    *gRules = std::move(rules);
}

#define KIND_LIFETIME(Class, Name)                                                                   \
    Class::Class(DataConnectionObserver* owner, DataConnectionType type) : DataConnection(owner, Name, type) { \
        logger(#Class).logf(fku::level::kInfo, "created <%p>", static_cast<void*>(this));             \
    }                                                                                                \
    Class::~Class() { logger("~" #Class).logf(fku::level::kInfo, "destroyed <%p>", static_cast<void*>(this)); }

KIND_LIFETIME(DataConnectionMMS, "MMS")
KIND_LIFETIME(DataConnectionBootstrap, "Bootstrap")
KIND_LIFETIME(DataConnectionBootstrapRoamingInternetBypass, "BootstrapRoamingInternetBypass")
KIND_LIFETIME(DataConnectionInternalDataProbe, "InternalDataProbe")
#undef KIND_LIFETIME

bool DataConnectionMMS::connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) {
    if (allowed) return true;
    if (!activateOriginator() && activating) return false;
    if (auto rules = MMSConnectionRules::getShared(); rules && rules->isAllowedWhileDataRoaming()) return true;
    if (activateOriginator()) error = -4;
    return false;
}

bool DataConnectionMMS::ignoresCellularDataSwitch() const {
    auto rules = MMSConnectionRules::getShared();
    return rules && rules->isAllowedWhileDataOff();
}

bool DataConnectionBootstrapRoamingInternetBypass::connectionInternationalDataRoamingTrigger(bool allowed, int32_t&,
                                                                                            bool activating) {
    const bool roaming = isRoaming();
    logger("connectionInternationalDataRoamingTrigger")
        .logf(fku::level::kInfo, "roamingAllowed: %s, activating: %s, isRoaming: %s", text(allowed), text(activating),
              text(roaming));
    return !activateOriginator() || (!allowed && roaming);
}

bool DataConnectionBootstrapRoamingInternetBypass::canActivateTrigger(int32_t& status) {
    const bool roaming = isRoaming();
    if (roaming) status = 0;
    logger("canActivateTrigger").logf(fku::level::kInfo, "isRoaming: %s, canActivate: %s", text(roaming), text(roaming));
    return roaming;
}
