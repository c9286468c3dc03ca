#pragma once

// The one place that remembers which device this one is paired with: the paired device's product
// type (model identifier) and build version. The shared peer stream connection writes them when
// it refreshes its view of the paired device; the server connection reads them for its request
// headers. Reads wait for the queue; updates are queued behind them, so a read after an update on
// the same thread sees it.

#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"

class VLDPeerInfo {
public:
    static VLDPeerInfo& sharedPeerInfo();

    std::optional<std::string> productType() const;
    std::optional<std::string> buildVersion() const;
    // Both replace the previous values together (a none clears).
    void updateProductTypeBuildVersion(std::optional<std::string> productType, std::optional<std::string> buildVersion);

    VLDPeerInfo();

private:
    kestros::dispatch::QueuePtr _queue;
    std::optional<std::string> _productType;
    std::optional<std::string> _buildVersion;
};
