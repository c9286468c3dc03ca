/*
 * Guards two strings about the paired device with a serial queue in place of a lock; each getter
 * returns a copy taken on that queue.
 */
#include "velorad/Peer/VLDPeerInfo.h"

#include "kestros/base/SharedInstance.h"

VLDPeerInfo::VLDPeerInfo()
    : _queue(kestros::dispatch::Queue::createSerial(
          "", kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInteractive))) {}

VLDPeerInfo& VLDPeerInfo::sharedPeerInfo() { return kestros::SharedInstance<VLDPeerInfo>::get([] { return new VLDPeerInfo(); }); }

std::optional<std::string> VLDPeerInfo::productType() const {
    return _queue->syncValue([&] { return _productType; });
}

std::optional<std::string> VLDPeerInfo::buildVersion() const {
    return _queue->syncValue([&] { return _buildVersion; });
}

void VLDPeerInfo::updateProductTypeBuildVersion(std::optional<std::string> productType,
                                                std::optional<std::string> buildVersion) {
    // One block sets both values, so no read falls between the two assignments; two separate
    // getter calls can still see different updates.
    _queue->async([this, productType = std::move(productType), buildVersion = std::move(buildVersion)] {
        _productType = productType;
        _buildVersion = buildVersion;
    });
}
