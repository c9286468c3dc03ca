#include "ringwardd/DWXRingwardDaemon/RWDRecentsController.h"

#include <fmt/format.h>

#include <algorithm>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/time/Clock.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallDataSource.h"
#include "ringwardd/DWXRingwardDaemon/RWDTransactionManager.h"

namespace {
constexpr const char* kCategory = "RecentsController";
constexpr size_t kRecordedCallsKept = 64;

bool isInternet(const DWXCall& c) { return c.service() == 2 || c.service() == 3; }
bool isFinal(const DWXCall& c) { return c.status() == DWXCallStatusDisconnected; }

DWXCallPtr callOf(const kestros::notify::Notification& n) {
    auto id = n.userInfo.getString("uniqueProxyIdentifier");
    return id ? DWXCallCenter::sharedInstance()->callWithUniqueProxyIdentifier(*id) : nullptr;
}
}  // namespace

DWXRecentCall RWDRecentCallWithCall(const DWXCall& call, double now) {
    DWXRecentCall r;
    r.uniqueId = call.callHistoryIdentifier();
    if (r.uniqueId.empty()) DWXAssertionFailure("This call's call history identifier is nil");
    r.callerId = call.destinationID();
    r.isoCountryCode = call.isoCountryCode();
    r.duration = call.callDuration();
    switch (call.service()) {
        case 1: r.callType = DWXRecentCallTypeNormal; break;
        case 2: r.callType = DWXRecentCallTypeVisoralAudio; break;
        case 3: r.callType = DWXRecentCallTypeVisoralVideo; break;
        default: r.callType = DWXRecentCallTypeOther; break;
    }
    if (isInternet(call)) r.bytesOfDataUsed = call.totalDataUsed();
    r.date = now - r.duration;
    bool lasted = r.duration > 0;
    r.read = call.disconnectedReason() == DWXCallDisconnectedReasonAnsweredElsewhere || call.wasDeclined() ||
             call.isOutgoing() || lasted;
    if (call.isOutgoing()) r.callStatus = lasted ? DWXRecentCallStatusConnectedOutgoing : DWXRecentCallStatusCancelled;
    else if (lasted) r.callStatus = DWXRecentCallStatusConnectedIncoming;
    else if (call.disconnectedReason() == DWXCallDisconnectedReasonAnsweredElsewhere)
        r.callStatus = DWXRecentCallStatusAnsweredElsewhere;
    else r.callStatus = DWXRecentCallStatusMissed;
    r.callerNetworkName = call.callerNameFromNetwork();
    r.callerIdAvailability = call.isBlocked() ? 1 : r.callerId.empty() ? 2 : 0;
    return r;
}

std::shared_ptr<RWDRecentsController> RWDRecentsController::create() {
    auto self = std::shared_ptr<RWDRecentsController>(new RWDRecentsController());
    self->start();
    return self;
}

RWDRecentsController::~RWDRecentsController() {
    for (auto t : observers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
}

void RWDRecentsController::start() {
    DWXCallCenter::sharedInstance();
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    std::weak_ptr<RWDRecentsController> weak = weak_from_this();
    for (const char* name : {DWXCallCenterCallStatusChangedNotification, DWXCallCenterVideoCallStatusChangedNotification})
        observers_.push_back(center.addWeakObserver<RWDRecentsController>(
            weak, name, nullptr, [](RWDRecentsController& self, const kestros::notify::Notification& n) {
                if (auto c = callOf(n)) self.callStatusChanged(c);
            }));
    observers_.push_back(center.addWeakObserver<RWDRecentsController>(
        weak, RWDCallDataUsageFinalizedNotification, nullptr,
        [](RWDRecentsController& self, const kestros::notify::Notification& n) {
            if (auto c = callOf(n)) self.callDataUsageFinalized(c);
        }));
    observers_.push_back(center.addWeakObserver<RWDRecentsController>(
        weak, RWDCallFilteredNotification, nullptr, [](RWDRecentsController& self, const kestros::notify::Notification& n) {
            // A filtered call never reached the call centre's list: its provider noted it there.
            if (auto c = callOf(n)) self.callFilteredOut(c);
        }));
}

bool RWDRecentsController::canAddCallToCallHistory(const DWXCall& c) {
    int r = c.disconnectedReason();
    return !c.isVoicemail() && c.isHostedOnCurrentDevice() && r != DWXCallDisconnectedReasonLooksLikeMMI &&
           r != DWXCallDisconnectedReasonDialFailed;
}

bool RWDRecentsController::shouldAddCallToCallHistoryForStatusChange(const DWXCall& c) {
    if (!canAddCallToCallHistory(c) || !isFinal(c)) return false;
    return c.service() == 1 || (isInternet(c) && c.callDuration() == 0);
}

bool RWDRecentsController::shouldAddCallToCallHistoryForDataUsageFinalized(const DWXCall& c) {
    return canAddCallToCallHistory(c) && isFinal(c) && c.callDuration() > 0;
}

std::string RWDRecentsController::transactionKey(const DWXCall& c) const {
    return fmt::format("RWDRecentsController:{}", c.uniqueProxyIdentifier());
}

// The transaction manager counts objects by address: one stable string per key.
const void* RWDRecentsController::transactionObject(const DWXCall& c) {
    std::string key = transactionKey(c);
    for (const auto& k : keys_)
        if (*k == key) return k.get();
    keys_.push_back(std::make_unique<std::string>(key));
    return keys_.back().get();
}

void RWDRecentsController::endTransaction(const DWXCall& c) {
    const void* object = transactionObject(c);
    RWDTransactionManager::sharedInstance()->endTransactionIfNecessaryForObject(object, transactionKey(c));
    std::erase_if(keys_, [&](const std::unique_ptr<std::string>& k) { return k.get() == object; });
}

DWXRecentCall RWDRecentsController::addCallToCallHistory(const DWXCall& call) {
    auto record = RWDRecentCallWithCall(call, kestros::time::wallSeconds());
    RWDLog(kCategory, 2, "Writing recent call to history: {}", record.descriptionForShortcutItem());
    if (auto s = DWXCallHistoryStore::sharedInstance()->addToCallHistory(record); !s)
        RWDLog(kCategory, 4, "Could not write the recent call: {}", s.error().localizedDescription());
    recorded_.push_back(call.uniqueProxyIdentifier());
    if (recorded_.size() > kRecordedCallsKept) recorded_.erase(recorded_.begin());
    return record;
}

void RWDRecentsController::clearNotificationsIfNecessary() {
    auto d = delegate();
    if (!d) return;
    std::vector<std::string> handleIds;
    for (const auto& r : DWXCallHistoryStore::sharedInstance()->unreadRecentCalls()) handleIds.push_back(r.callerId);
    d->clearReadNotificationsIgnoringHandleIds(handleIds);
}

void RWDRecentsController::callStatusChanged(const DWXCallPtr& call) {
    RWDLog(kCategory, 2, "Call status changed for call: {}", call->description());
    if (!canAddCallToCallHistory(*call)) return;
    if (!isFinal(*call))
        RWDTransactionManager::sharedInstance()->beginTransactionIfNecessaryForObject(transactionObject(*call),
                                                                                      transactionKey(*call));
    if (shouldAddCallToCallHistoryForStatusChange(*call)) {
        auto record = addCallToCallHistory(*call);
        if (record.callStatus == DWXRecentCallStatusMissed && !record.read)
            if (auto d = delegate()) d->postMissedCallNotificationForCall(call);
        endTransaction(*call);
    } else if (isFinal(*call) && isInternet(*call)) {
        waitForDataUsage(call);
    }
}

void RWDRecentsController::waitForDataUsage(const DWXCallPtr& call) {
    std::weak_ptr<RWDRecentsController> weak = weak_from_this();
    std::weak_ptr<DWXCall> weakCall = call;
    kestros::dispatch::Queue::main()->after(kDataUsageTimeout, [weak, weakCall] {
        auto self = weak.lock();
        auto call = weakCall.lock();
        if (!self || !call) return;
        if (std::find(self->recorded_.begin(), self->recorded_.end(), call->uniqueProxyIdentifier()) != self->recorded_.end())
            return;
        RWDLog(kCategory, 3, "Data usage of call {} never came; writing it without", call->uniqueProxyIdentifier());
        self->addCallToCallHistory(*call);
        self->endTransaction(*call);
    });
}

void RWDRecentsController::callDataUsageFinalized(const DWXCallPtr& call) {
    RWDLog(kCategory, 2, "Call data usage finalized: {}", call->description());
    if (std::find(recorded_.begin(), recorded_.end(), call->uniqueProxyIdentifier()) != recorded_.end()) return;
    if (!shouldAddCallToCallHistoryForDataUsageFinalized(*call)) return;
    addCallToCallHistory(*call);
    endTransaction(*call);
}

void RWDRecentsController::callFilteredOut(const DWXCallPtr& call) {
    RWDLog(kCategory, 2, "Call filtered out {}", call->description());
    if (canAddCallToCallHistory(*call)) addCallToCallHistory(*call);
}
