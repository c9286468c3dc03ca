/*
 * Logs the teardown, drops the store handle and marks the link quality invalid.
 */
#include "coexordd/LinkEval/CXO_PVNService.h"

#include "coexordd/Coex/CXN_Logging.h"

CXO_PVNService::~CXO_PVNService() {
    CXN_Logging::logLevel(IRAT_TrCellular, "CXO_PVNService dealloc");
    mStore.reset();
    mValidDataLqm = false;
}
