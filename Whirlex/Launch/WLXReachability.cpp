/*
 * Wraps the platform's reachability object and turns its flag callbacks into an in-process
 * notification. The factories return null when the platform gives no object for the address or
 * name. After startNotifier the callback stores the newest flags and then posts, so an observer
 * that asks for the status during the notification already gets the new value. Without stored
 * flags the status is read from the platform on demand.
 */
#include "Whirlex/Launch/WLXReachability.h"

#include <array>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/Reachability.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

using namespace kestros;

namespace {
// A 16-byte IPv4 socket address as the platform lays it out: length, family 2, port, address.
std::array<uint8_t, 16> ipv4Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return {16, 2, 0, 0, a, b, c, d, 0, 0, 0, 0, 0, 0, 0, 0};
}
}  // namespace

std::shared_ptr<WLXReachability> WLXReachability::reachabilityWithAddress(const void* socketAddress, size_t length) {
    auto ref = net::Reachability::createWithAddress(socketAddress, length);
    if (!ref || !*ref) return nullptr;
    return std::shared_ptr<WLXReachability>(new WLXReachability(*ref));
}

std::shared_ptr<WLXReachability> WLXReachability::reachabilityWithHostName(const std::string& hostName) {
    auto ref = net::Reachability::createWithName(hostName);
    if (!ref || !*ref) return nullptr;
    return std::shared_ptr<WLXReachability>(new WLXReachability(*ref));
}

std::shared_ptr<WLXReachability> WLXReachability::reachabilityForInternetConnection() {
    auto zero = ipv4Address(0, 0, 0, 0);
    return reachabilityWithAddress(zero.data(), zero.size());
}

std::shared_ptr<WLXReachability> WLXReachability::reachabilityForLocalWiFi() {
    auto linkLocal = ipv4Address(169, 254, 0, 0);
    auto r = reachabilityWithAddress(linkLocal.data(), linkLocal.size());
    if (r) r->alwaysReturnLocalWiFiStatus_ = true;
    return r;
}

WLXReachability::~WLXReachability() {
    // The queue goes first, so that no further callback is scheduled while the callback is being
    // removed.
    if (ref_) {
        ref_->setDispatchQueue(nullptr);
        ref_->setCallback(nullptr);
    }
}

bool WLXReachability::startNotifier() {
    if (!ref_) return false;
    // ref_ stores the callback, so a strong capture would form a cycle and the observer would
    // never be destroyed.
    std::weak_ptr<WLXReachability> weak = weak_from_this();
    ref_->setCallback([weak](uint32_t flags) {
        auto self = weak.lock();
        if (!self) return;
        self->setFlags(flags);
        notify::NotificationCenter::defaultCenter().post(kWLXNetworkReachabilityChangedNotification, self.get());
    });
    auto queue = dispatch::Queue::current();
    if (ref_->setDispatchQueue(queue ? queue : dispatch::Queue::main())) return true;
    // Without a queue the callback would never run; it is taken back so that a failed start leaves
    // nothing installed.
    ref_->setCallback(nullptr);
    return false;
}

void WLXReachability::stopNotifier() {
    if (ref_) ref_->setDispatchQueue(nullptr);
    // Zero makes currentReachabilityStatus read the platform again instead of answering with flags
    // from before the stop.
    flags_ = 0;
}

WLXNetworkStatus WLXReachability::currentReachabilityStatus() const {
    uint32_t flags = flags_;
    // Zero stands for no stored flags; unreadable flags count as zero too.
    if (flags == 0 && ref_) flags = ref_->flags().value_or(0);
    return alwaysReturnLocalWiFiStatus_ ? WLXLocalWiFiStatusForFlags(flags) : WLXNetworkStatusForFlags(flags);
}

bool WLXReachability::connectionRequired() const {
    auto flags = ref_ ? ref_->flags() : std::nullopt;
    return flags && (*flags & WLXReachabilityFlag::kConnectionRequired);
}

}  // namespace whirlex
