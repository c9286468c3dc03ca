#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/TraceModuleExtreme/QRMLogTrace.h"
#include "QRM/TraceModuleExtreme/TelephonyLogTrace.h"
#include "QRM/TraceModuleExtreme/TraceCommon.h"
#include "QRM/TraceModuleExtreme/TraceModuleExtreme.h"

Trace* createTrace(TraceType type, const TraceConfiguration* config, TraceModuleExtreme* module) {
    Trace* trace = nullptr;
    switch (type) {
        case kTraceTypeTelephonyLog:
            trace = new TelephonyLogTrace();
            break;
        case kTraceTypeQRMLog:
            trace = new QRMLogTrace();
            break;
        default:
            // Only kinds 7 and 8 exist on this device; anything else is a programming error.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtautological-compare"
            QRM_ASSERT(type != type);
#pragma GCC diagnostic pop
            return nullptr;
    }
    // The module's settings must be there before init reads them.
    if (module) trace->setSettings(module->settings());
    if (!trace->init(type, config, module)) {
        delete trace;
        return nullptr;
    }
    return trace;
}
