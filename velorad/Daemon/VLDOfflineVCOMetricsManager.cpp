#include "velorad/Daemon/VLDOfflineVCOMetricsManager.h"

using kestros::dispatch::Priority;
using kestros::dispatch::Queue;

VLDOfflineVCOMetricsManager::VLDOfflineVCOMetricsManager()
    : queue_(Queue::createSerial("com.quillon.assistant.offline-metrics", Queue::global(Priority::Utility))) {}

void VLDOfflineVCOMetricsManager::fetchFirstOfflineMetricsPlistUsingBlock(FetchBlock block) {
    if (!block) return;
    queue_->async([block = std::move(block)] {
        Queue::global(Priority::Default)->async([block] { block(std::nullopt, std::nullopt); });
    });
}
