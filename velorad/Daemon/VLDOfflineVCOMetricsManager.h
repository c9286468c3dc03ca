#pragma once

// Metrics commands kept until they can be sent, oldest first, on the manager's own queue
// "com.quillon.assistant.offline-metrics".
//
// What is here so far: the queue and the fetch, which answers off the caller's queue. Keeping
// the commands on disk comes with the metrics upload.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

class VLDOfflineVCOMetricsManager {
public:
    // The stored dictionary (without its token) and its token; none when nothing is stored.
    using FetchBlock = std::function<void(std::optional<kestros::plist::Value>, std::optional<std::string>)>;

    VLDOfflineVCOMetricsManager();
    void fetchFirstOfflineMetricsPlistUsingBlock(FetchBlock block);

private:
    kestros::dispatch::QueuePtr queue_;
};
