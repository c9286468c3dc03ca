#include "velorad/Domains/VLDDezuzuzuzAataManager.h"

#include "kestros/af/AFLog.h"
#include "velorad/Daemon/VLDSharedInstance.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;

VLDDezuzuzuzAataManager& VLDDezuzuzuzAataManager::sharedDataManager() {
    return VLDSharedInstance<VLDDezuzuzuzAataManager>::get([] { return new VLDDezuzuzuzAataManager; });
}

void VLDDezuzuzuzAataManager::setSpokelIsActive(bool active) {
    AFLog(6, AFLogContext::Daemon, "Spokel status changed, updating assistant data");
    // Readers ask from other queues and must see the new state at once.
    _spokelIsActive = active;
}
