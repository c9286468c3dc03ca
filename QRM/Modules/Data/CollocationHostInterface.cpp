/*
 * Forwards three requests to the host PDP manager of an index. The manager is looked up on every
 * call, so no pointer to it is kept here that could go stale between calls.
 */
#include "QRM/Modules/Data/CollocationHostInterface.h"

#include "Telvane/Source/KernixPDPManager/KernixPDPManager.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"

void setCollocationThrottlingAvailability(int32_t pdpId, bool available) {
    if (KernixPDPManager* m = getPDPManager(pdpId)) m->setInterfaceAvailability(available, InterfaceAvailabilitySource::kThrottling);
}

void setCollocationInterfaceRank(int32_t pdpId, bool rankDefault) {
    if (KernixPDPManager* m = getPDPManager(pdpId)) m->setRankDefault(rankDefault);
}

void dumpCollocationHostInterface(int32_t pdpId) {
    if (KernixPDPManager* m = getPDPManager(pdpId)) m->dump();
}
