#include "Telvane/Source/Events/EventLogger.h"

#include "Telvane/Source/Logging/FNKLogServer.h"

namespace event::detail {

namespace {
fku::StaticLogger eventLogger() { return fku::StaticLogger("event", FNKLogServer::instance()); }
}  // namespace

bool firingLogEnabled() { return eventLogger().enabled(fku::level::kInfo); }

void logFiring(const char* name, const std::string& params) {
    eventLogger().logf(fku::level::kInfo, "Firing event '%s': with params= %s", name, params.c_str());
}

}  // namespace event::detail
