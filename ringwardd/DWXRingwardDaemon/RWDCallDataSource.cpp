/*
 * Tracks the calls of one provider and passes their news upward. A status change ends in
 * registerCall, which puts the call into, or takes it out of, a strong ordered list and a weak
 * lookup table. Frequency changes and named notifications go through the call controller to its
 * state controller, and are dropped when either is gone.
 */
#include "ringwardd/DWXRingwardDaemon/RWDCallDataSource.h"

#include <algorithm>

#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/notify/NotificationCenter.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallController.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"

std::vector<RWDCallPtr> RWDCallDataSource::calls() const { return currentCallSet_; }
std::vector<RWDCallPtr> RWDCallDataSource::cachedCalls() const { return currentCallSet_; }

// The mutex covers the table, not the list. Entries are weak, so null means either an unknown
// identifier or a call already freed.
RWDCallPtr RWDCallDataSource::callWithUniqueProxyIdentifier(const std::string& identifier) const {
    std::lock_guard lock(tableMutex_);
    auto it = uniqueProxyIdentifierToCallTable_.find(identifier);
    return it == uniqueProxyIdentifierToCallTable_.end() ? nullptr : it->second.lock();
}

void RWDCallDataSource::registerCall(const RWDCallPtr& call) {
    if (!call) return;
    int s = call->status();
    if (s == DWXCallStatusIdle || s == DWXCallStatusDisconnected) stopTrackingCall(call);
    else startTrackingCall(call);
}

void RWDCallDataSource::startTrackingCall(const RWDCallPtr& call) {
    // A call is registered again at each status change; the search keeps it to one entry in its
    // first place.
    if (std::find(currentCallSet_.begin(), currentCallSet_.end(), call) == currentCallSet_.end())
        currentCallSet_.push_back(call);
    // Runs before the lock is taken, so the delegate work does not happen with the mutex held.
    if (auto controller = callController())
        if (auto csc = controller->callStateController()) csc->setCallDelegatesIfNeeded(call);
    std::lock_guard lock(tableMutex_);
    uniqueProxyIdentifierToCallTable_[call->uniqueProxyIdentifier()] = call;
}

void RWDCallDataSource::stopTrackingCall(const RWDCallPtr& call) {
    std::erase(currentCallSet_, call);
    std::lock_guard lock(tableMutex_);
    // From here on a lookup misses the call even while others still hold it.
    uniqueProxyIdentifierToCallTable_.erase(call->uniqueProxyIdentifier());
}

void RWDCallDataSource::handleCallStatusChanged(const RWDCallPtr& call) {
    if (!call) return;
    RWDLog(categoryName(), 2, "handleCallStatusChanged {}", call->description());
    // Comes before propertiesChanged so that whoever hears of the change sees the call with this
    // update applied.
    if (call->status() == DWXCallStatusDisconnected) call->updateForDisconnection();
    call->propertiesChanged();
    registerCall(call);
}

// A filtered call is not put into the list or the table; it is made known to the call centre and
// announced. The notification carries a raw pointer, so an observer that keeps the call needs its
// own reference.
void RWDCallDataSource::handleFilteredCall(const RWDCallPtr& call) {
    if (!call) return;
    RWDLog(categoryName(), 2, "handleFilteredCall {}", call->description());
    DWXCallCenter::sharedInstance()->noteCall(call);
    kestros::notify::NotificationCenter::defaultCenter().post(
        RWDCallFilteredNotification, call.get(),
        kestros::plist::Dictionary().set("uniqueProxyIdentifier", call->uniqueProxyIdentifier()).freeze());
}

void RWDCallDataSource::handleLocalFrequencyChanged(double frequency, const std::vector<RWDCallPtr>& calls) {
    if (auto controller = callController())
        if (auto csc = controller->callStateController()) csc->updateClientsWithLocalFrequency(frequency, calls);
}

void RWDCallDataSource::handleRemoteFrequencyChanged(double frequency, const std::vector<RWDCallPtr>& calls) {
    if (auto controller = callController())
        if (auto csc = controller->callStateController()) csc->updateClientsWithRemoteFrequency(frequency, calls);
}

void RWDCallDataSource::postClientNotificationName(const std::string& name, const RWDCallPtr& call,
                                                   const kestros::plist::Value& userInfo) {
    if (auto controller = callController())
        if (auto csc = controller->callStateController()) csc->sendClientsNotificationName(name, call, userInfo);
}
