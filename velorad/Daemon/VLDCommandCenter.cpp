#include "velorad/Daemon/VLDCommandCenter.h"

#include <chrono>

#include "kestros/af/AFLog.h"
#include "kestros/dispatch/Group.h"
#include "velorad/Daemon/VLDClientConnection.h"
#include "velorad/Daemon/VLDSharedInstance.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;

VLDCommandCenter& VLDCommandCenter::sharedCommandCenter() {
    return VLDSharedInstance<VLDCommandCenter>::get([] { return new VLDCommandCenter(); });
}

VLDCommandCenter::VLDCommandCenter() : queue_(kestros::dispatch::Queue::createSerial("VLDCommandCenterQueue")) {}

void VLDCommandCenter::preheatWithStyle(int64_t style) {
    queue_->async([this, style] {
        AFLog(7, AFLogContext::Daemon, "Preheat with style {}", style);
        lastPreheatStyle_ = style;
    });
}

void VLDCommandCenter::acquireLocationInUseAssertionForReason(const std::string& reason, std::function<void()> completion) {
    queue_->async([this, reason, completion = std::move(completion)] {
        locationAssertions_.insert(reason);
        if (completion) completion();
    });
}

void VLDCommandCenter::releaseLocationInUseAssertionForReason(const std::string&) {
    // Released by count: the reasons of acquire and release differ.
    queue_->async([this] {
        if (!locationAssertions_.empty()) locationAssertions_.erase(locationAssertions_.begin());
    });
}

void VLDCommandCenter::clientConnected(const std::shared_ptr<VLDClientConnection>& client) {
    queue_->async([this, client] { clients_.insert(client); });
}

void VLDCommandCenter::clientDisconnected(const std::shared_ptr<VLDClientConnection>& client) {
    queue_->async([this, client] { clients_.erase(client); });
}

void VLDCommandCenter::removeDelegate(const void*) {}

void VLDCommandCenter::sanityCheckAutodownloadedAssetsForced(bool) {}

void VLDCommandCenter::prepareForShutdown() {
    kestros::dispatch::Group group;
    group.async(queue_, [this] { clients_.clear(); });
    if (!group.wait(std::chrono::seconds(1))) AFLog(4, AFLogContext::Daemon, "Command center did not prepare for shutdown in time");
}

size_t VLDCommandCenter::connectedClientCount() const {
    size_t n = 0;
    queue_->sync([&] { n = clients_.size(); });
    return n;
}

std::optional<int64_t> VLDCommandCenter::lastPreheatStyle() const {
    std::optional<int64_t> s;
    queue_->sync([&] { s = lastPreheatStyle_; });
    return s;
}

size_t VLDCommandCenter::locationInUseAssertionCount() const {
    size_t n = 0;
    queue_->sync([&] { n = locationAssertions_.size(); });
    return n;
}
