#include "Telvane/Source/Events/EventLogger.h"

#include "QRM/Source/Common/QRMLogModule.h"

namespace event {

void QRMEventLogger::log(const char* name, const std::string& params) {
    fku::StaticLogger logger = makeStaticLogger(kQRMLogModuleEvt);
    if (logger.enabled(fku::level::kInfo))
        logger.logf(fku::level::kInfo, "Firing event '%s': with params= %s", name, params.c_str());
}

void QRMEventLogger::logFiringEvent(const char* name) {
    fku::StaticLogger logger = makeStaticLogger(kQRMLogModuleEvt);
    if (logger.enabled(fku::level::kInfo)) logger.logf(fku::level::kInfo, "Firing event '%s'", name);
}

}  // namespace event
