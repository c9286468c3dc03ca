#include "Telvane/Source/CarrierServices/ServerUpdater.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/base/Singleton.h"
#include "kestros/prefs/Preferences.h"

namespace {
std::mutex gMutex;
std::shared_ptr<ServerUpdater> gInstance;

// Made per use: the daemon's log server may be replaced (tests do).
fku::StaticLogger logger() { return makeStaticLogger(kQRMLogModuleEnt); }
}  // namespace

ServerUpdater::ServerUpdater() : queue_(kestros::dispatch::Queue::createSerial("ServerUpdater")) {}

std::shared_ptr<ServerUpdater> ServerUpdater::instance() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gInstance) {
        gInstance.reset(new ServerUpdater());
        static bool registered = false;
        if (!registered) {
            registered = true;
            kestros::registerSingletonReset([] {
                std::lock_guard<std::mutex> l(gMutex);
                gInstance.reset();
            });
        }
    }
    return gInstance;
}

void ServerUpdater::saveActivityReportUrl(const std::string& url) {
    queue_->async([url] {
        if (url.empty()) {
            logger().write(fku::level::kInfo, "Cannot save empty activity url");
            return;
        }
        namespace prefs = kestros::prefs;
        prefs::setValue(kActivityReportURLKey, kestros::plist::Value(url), kDeviceSpecificNoBackupDomain,
                        prefs::kCurrentUser, prefs::kAnyHost);
        prefs::synchronize(kDeviceSpecificNoBackupDomain, prefs::kCurrentUser, prefs::kAnyHost);
    });
}
