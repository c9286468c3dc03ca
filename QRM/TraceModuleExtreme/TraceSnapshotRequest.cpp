#include "QRM/TraceModuleExtreme/TraceSnapshotRequest.h"

#include "QRM/Modules/Registration/NoBBRadioModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/TraceModuleExtreme/TraceLogging.h"

bool requestTraceSnapshot(const std::string& reason) {
    QRMRadioModule* module = getRadioModule();
    if (!module) {
        traceLog("No radio module: no snapshot taken for '%s'\n", reason.c_str());
        return false;
    }
    // A module started without its trace module gets one now, so that a snapshot always writes
    // its files.
    if (!module->getTraceModule()) {
        if (auto* nobb = dynamic_cast<NoBBRadioModule*>(module)) nobb->startTraceModule();
    }
    module->requestDumpState(reason.c_str(), false, 0, 0);
    return true;
}
