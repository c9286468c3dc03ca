#include "Telvane/Source/Logging/FNKLogServer.h"

#include <mutex>

#include "kestros/base/Singleton.h"

namespace {
std::mutex gServerMutex;
std::shared_ptr<fku::LogServer> gServer;
std::once_flag gResetOnce;
}  // namespace

std::shared_ptr<fku::LogServer> FNKLogServer::create() {
    // Registration with the service manager for the logging shutdown stage comes with the
    // daemon core's ServiceManager.
    return fku::make_shared_ptr<fku::LogServer>("Telvane", nullptr);
}

std::shared_ptr<fku::LogServer> FNKLogServer::instance() {
    std::call_once(gResetOnce, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gServerMutex);
            gServer.reset();
        });
    });
    std::lock_guard<std::mutex> lock(gServerMutex);
    if (!gServer) gServer = create();
    return gServer;
}

std::shared_ptr<fku::LogServer> getLogServer() { return FNKLogServer::instance(); }
