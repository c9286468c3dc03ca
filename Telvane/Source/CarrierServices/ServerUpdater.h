#pragma once
// The carrier-services server updater: keeps the addresses the carrier's servers hand out. Work
// runs on the updater's own serial queue.
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"

inline constexpr const char* kActivityReportURLKey = "kActivityReportURL";
inline constexpr const char* kDeviceSpecificNoBackupDomain = "com.quillon.telvane.device_specific_nobackup";

class ServerUpdater {
public:
    // Created on first use.
    static std::shared_ptr<ServerUpdater> instance();

    // Queues storing the URL under "kActivityReportURL" (current user, any host, synchronised
    // at once); an empty URL is only logged.
    void saveActivityReportUrl(const std::string& url);

private:
    ServerUpdater();
    kestros::dispatch::QueuePtr queue_;
};
