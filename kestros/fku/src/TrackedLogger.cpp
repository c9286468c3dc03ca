#include "kestros/fku/TrackedLogger.h"

#include "kestros/fku/LogServer.h"

namespace kestros::fku {

TrackedLogger::~TrackedLogger() = default;

void TrackedLogger::registerLoggerToServer(const std::shared_ptr<LogServer>& server, const std::string& domain,
                                           std::weak_ptr<TrackedLogger> logger) {
    if (server) server->registerTrackedLogger(domain, std::move(logger));
}

}  // namespace kestros::fku
