#include "ringwardd/DWXRingwardDaemon/Relay/RWDTrailmark.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "kestros/dwx/DWXLogging.h"
#include "kestros/time/Clock.h"

using kestros::activity::UserActivity;
using kestros::plist::Value;

namespace {
constexpr const char* kCategory = "RWDTrailmark";
constexpr const char* kCommunicatorCategory = "TrailmarkCommunicator";
constexpr double kAppHistoryLifetime = 864000;  // ten days

Value handOverOptions() {
    return kestros::plist::Dictionary()
        .set(kestros::activity::TRKTrailmarkAlwaysPickKey, int64_t{1})
        .set(kestros::activity::TRKAlwaysAdvertise, true)
        .freeze();
}

std::string describe(const std::shared_ptr<RWDTrailmark>& a) { return a ? a->description() : "(null)"; }

// Dynamic identifiers and the strings of an activity's user info are the callers' handles and
// numbers: the log shows only their length.
std::string redacted(const std::optional<std::string>& id) { return RWDTrailmark::redactedIdentifier(id); }

Value redactedStrings(const Value& v) {
    if (v.isString()) return Value(redacted(v.stringValue()));
    if (v.isArray()) {
        kestros::plist::Array a;
        for (const auto& e : v.elements()) a.append(redactedStrings(e));
        return std::move(a).freeze();
    }
    if (v.isDictionary()) {
        kestros::plist::Dictionary d;
        for (const auto& [k, e] : v.entries()) d.set(k, redactedStrings(e));
        return std::move(d).freeze();
    }
    return v;
}
}  // namespace

std::shared_ptr<RWDTrailmark> RWDTrailmark::activityWithType(RWDTrailmarkType type,
                                                             std::optional<std::string> dynamicIdentifier,
                                                             Value userInfo) {
    auto w = std::make_shared<RWDTrailmark>();
    switch (type) {
    case RWDTrailmarkTypePhoneApp:
        w->trailmark_ = UserActivity::initWithTypeIdentifier(kRWDTrailmarkPhoneAppType, 12,
                                                             kestros::plist::Dictionary().freeze());
        break;
    case RWDTrailmarkTypeCallHandOver:
    case RWDTrailmarkTypeSuppressRingtone:
        w->trailmark_ = UserActivity::initWithTrailmarkType(*_trailmarkTypeStringForActivityType(type),
                                                            dynamicIdentifier, handOverOptions());
        break;
    case 0:
    case RWDTrailmarkTypeAppHistory:
        RWDLog(kCategory, 3, "Bad activity type passed to {}: {}",
               "+[RWDTrailmark activityWithType:dynamicIdentifier:userInfo:]", type);
        break;
    default:
        break;
    }
    w->dynamicIdentifier_ = std::move(dynamicIdentifier);
    if (w->trailmark_) w->trailmark_->setUserInfo(std::move(userInfo));
    return w;
}

std::shared_ptr<RWDTrailmark> RWDTrailmark::appHistoryActivity(const std::string& title, const std::string& subtitle,
                                                               const std::vector<std::string>& keywords,
                                                               Value userInfo) {
    auto w = std::make_shared<RWDTrailmark>();
    auto a = UserActivity::initWithTypeIdentifier(DWXCallPhoneAppHistoryActivityType, 1, Value());
    a->_setContentType(DWXCallPhoneAppHistoryActivityType);
    a->setExpirationDate(static_cast<double>(kestros::time::wallNanoseconds()) / 1e9 + kAppHistoryLifetime);
    a->setEligibleForSearch(true);
    a->setEligibleForPublicIndexing(false);
    a->setEligibleForRelavo(false);
    a->setTitle(title);
    a->_setSubtitle(subtitle);
    a->_setContentUserAction(kestros::activity::TRKContentUserActionCall);
    a->setKeywords(std::set<std::string>(keywords.begin(), keywords.end()));
    a->setUserInfo(std::move(userInfo));
    w->trailmark_ = std::move(a);
    return w;
}

void RWDTrailmark::registerActivityType(RWDTrailmarkType type, const std::optional<std::string>& dynamicIdentifier) {
    if (type == RWDTrailmarkTypeCallHandOver || type == RWDTrailmarkTypeSuppressRingtone) {
        auto typeString = *_trailmarkTypeStringForActivityType(type);
        RWDLog(kCategory, 2, "Registering for {} user activity type and dynamic type {}", typeString,
               redacted(dynamicIdentifier));
        UserActivity::registerTrailmarkType(typeString, dynamicIdentifier);
    } else if (type >= 0 && type <= RWDTrailmarkTypeAppHistory) {
        RWDLog(kCategory, 3, "Asked to register for activity type {}, but that is not supported", type);
    }
}

void RWDTrailmark::unregisterActivityType(RWDTrailmarkType type, const std::optional<std::string>& dynamicIdentifier) {
    if (type == RWDTrailmarkTypeCallHandOver || type == RWDTrailmarkTypeSuppressRingtone) {
        auto typeString = *_trailmarkTypeStringForActivityType(type);
        RWDLog(kCategory, 2, "Unregistering for {} user activity type and dynamic type {}", typeString,
               redacted(dynamicIdentifier));
        UserActivity::unregisterTrailmarkType(typeString, dynamicIdentifier);
    } else if (type >= 0 && type <= RWDTrailmarkTypeAppHistory) {
        RWDLog(kCategory, 3, "Asked to unregister for activity type {}, but that is not supported", type);
    }
}

RWDTrailmarkType RWDTrailmark::activityTypeForTrailmarkTypeString(const std::string& typeString) {
    for (RWDTrailmarkType t : {RWDTrailmarkTypePhoneApp, RWDTrailmarkTypeCallHandOver, RWDTrailmarkTypeSuppressRingtone})
        if (typeString == *_trailmarkTypeStringForActivityType(t)) return t;
    return 0;
}

std::optional<std::string> RWDTrailmark::_trailmarkTypeStringForActivityType(RWDTrailmarkType type) {
    switch (type) {
    case RWDTrailmarkTypePhoneApp: return kRWDTrailmarkPhoneAppType;
    case RWDTrailmarkTypeCallHandOver: return DWXCallRelavoActivityType;
    case RWDTrailmarkTypeSuppressRingtone: return kRWDTrailmarkSuppressRingtoneType;
    case RWDTrailmarkTypeAppHistory: return DWXCallPhoneAppHistoryActivityType;
    default: return std::nullopt;
    }
}

std::string RWDTrailmark::redactedIdentifier(const std::optional<std::string>& id) {
    if (!id) return "(null)";
    return id->empty() ? "(empty)" : "<" + std::to_string(id->size()) + " characters>";
}

std::string RWDTrailmark::description() const {
    return fmt::format("<RWDTrailmark {} activityType={} dynamicIdentifier={} activityUserInfo={}>",
                       static_cast<const void*>(this), trailmark_ ? trailmark_->activityType() : "(null)",
                       redacted(dynamicIdentifier_),
                       trailmark_ && !trailmark_->userInfo().isNull() ? redactedStrings(trailmark_->userInfo()).description()
                                                                      : "(null)");
}

std::shared_ptr<RWDTrailmarkCommunicator> RWDTrailmarkCommunicator::create() {
    auto c = std::shared_ptr<RWDTrailmarkCommunicator>(new RWDTrailmarkCommunicator());
    c->bestAppSuggestionManager_ = kestros::activity::BestAppSuggestionManager::create(c);
    return c;
}

RWDTrailmarkCommunicator::RWDTrailmarkCommunicator()
    : queue_(kestros::dispatch::Queue::createSerial(kRWDTrailmarkCommunicatorQueueName)) {}

RWDTrailmarkCommunicator::~RWDTrailmarkCommunicator() {
    if (bestAppSuggestionManager_) bestAppSuggestionManager_->stopListeningForBestAppSuggestions();
}

void RWDTrailmarkCommunicator::broadcastActivity(RWDTrailmarkPtr a, double timeout, bool shouldPrioritize) {
    queue_->async([weak = weak_from_this(), a = std::move(a), timeout, shouldPrioritize] {
        if (auto self = weak.lock()) self->_broadcastActivity(a, timeout, shouldPrioritize);
    });
}

void RWDTrailmarkCommunicator::stopBroadcastingActivity(RWDTrailmarkPtr a) {
    queue_->async([weak = weak_from_this(), a = std::move(a)] {
        if (auto self = weak.lock()) self->_stopBroadcastingActivity(a);
    });
}

void RWDTrailmarkCommunicator::listenForActivityType(RWDTrailmarkType type, std::optional<std::string> dynamicIdentifier) {
    queue_->async([weak = weak_from_this(), type, d = std::move(dynamicIdentifier)] {
        if (auto self = weak.lock()) self->_listenForActivityType(type, d);
    });
}

void RWDTrailmarkCommunicator::stopListeningForActivityType(RWDTrailmarkType type) {
    queue_->async([weak = weak_from_this(), type] {
        if (auto self = weak.lock()) self->_stopListeningForActivityType(type);
    });
}

RWDTrailmarkPtr RWDTrailmarkCommunicator::currentlyBroadcastedActivity() const {
    return queue_->syncValue([&] { return currentlyBroadcastedActivity_; });
}

std::vector<RWDTrailmarkPtr> RWDTrailmarkCommunicator::activityQueue() const {
    return queue_->syncValue([&] { return activityQueue_; });
}

void RWDTrailmarkCommunicator::_broadcastActivity(const RWDTrailmarkPtr& a, double timeout, bool shouldPrioritize) {
    queue_->assertCurrent();
    if (!a) return;
    bool queued = std::find(activityQueue_.begin(), activityQueue_.end(), a) != activityQueue_.end();
    if (shouldPrioritize) {
        RWDLog(kCommunicatorCategory, 2, "Queueing activity at beginning of queue: {} (timeout: {:f})", a->description(),
               timeout);
        if (!queued) activityQueue_.insert(activityQueue_.begin(), a);
    } else {
        RWDLog(kCommunicatorCategory, 2, "Queueing activity at end of queue: {} (timeout: {:f})", a->description(),
               timeout);
        if (!queued) activityQueue_.push_back(a);
    }
    if (timeout >= 0) {
        auto delay = std::chrono::nanoseconds(static_cast<int64_t>(timeout * 1e9));
        queue_->after(delay, [weak = weak_from_this(), a] {
            if (auto self = weak.lock()) self->_stopBroadcastingActivity(a);
        });
    }
    _updateCurrentlyBroadcastedActivity();
}

void RWDTrailmarkCommunicator::_stopBroadcastingActivity(const RWDTrailmarkPtr& a) {
    queue_->assertCurrent();
    if (!a) return;
    RWDLog(kCommunicatorCategory, 2, "Dequeueing activity: {}", a->description());
    std::erase(activityQueue_, a);
    if (a->trailmark()) a->trailmark()->invalidate();
    _updateCurrentlyBroadcastedActivity();
}

void RWDTrailmarkCommunicator::_updateCurrentlyBroadcastedActivity() {
    queue_->assertCurrent();
    RWDTrailmarkPtr first = activityQueue_.empty() ? nullptr : activityQueue_.front();
    if (first == currentlyBroadcastedActivity_) return;
    currentlyBroadcastedActivity_ = first;
    if (first && first->trailmark()) first->trailmark()->becomeCurrent();
    RWDLog(kCommunicatorCategory, 2, "Updated currently broadcasted activity to {}", describe(first));
}

void RWDTrailmarkCommunicator::_listenForActivityType(RWDTrailmarkType type,
                                                      const std::optional<std::string>& dynamicIdentifier) {
    queue_->assertCurrent();
    RWDTrailmark::registerActivityType(type, dynamicIdentifier);
    if (RWDTrailmark::activityTypeRequiresBestAppSuggestionListener(type)) {
        RWDLog(kCommunicatorCategory, 2,
               "Registered to listen for activity type {} and dynamic identifier {} and started listening for best app "
               "suggestions",
               type, redacted(dynamicIdentifier));
        bestAppSuggestionManager_->startListeningForBestAppSuggestions();
    } else {
        RWDLog(kCommunicatorCategory, 2, "Registered to listen for activity type {} and dynamic identifier {}", type,
               redacted(dynamicIdentifier));
    }
}

void RWDTrailmarkCommunicator::_stopListeningForActivityType(RWDTrailmarkType type) {
    queue_->assertCurrent();
    RWDTrailmark::unregisterActivityType(type, std::nullopt);
    if (RWDTrailmark::activityTypeRequiresBestAppSuggestionListener(type)) {
        RWDLog(kCommunicatorCategory, 2,
               "Unregistered to listen for activity type {} and stopped listening for best app suggestions", type);
        bestAppSuggestionManager_->stopListeningForBestAppSuggestions();
    } else {
        RWDLog(kCommunicatorCategory, 2, "Unregistered to listen for activity type {}", type);
    }
}

void RWDTrailmarkCommunicator::bestAppSuggestionChanged(const kestros::activity::BestAppSuggestion& s) {
    RWDLog(kCommunicatorCategory, 2, "Best app suggestion changed to {}",
           fmt::format("<BestAppSuggestion activityType={} dynamicIdentifier={}>", s.activityType,
                       redacted(s.dynamicIdentifier)));
    RWDTrailmarkType type = RWDTrailmark::activityTypeForTrailmarkTypeString(s.activityType);
    if (type == 0) return;
    RWDLog(kCommunicatorCategory, 2,
           "Firing delegate callback with activity type {} (trailmarkType={}) and dynamicIdentifier {}", type,
           s.activityType, redacted(s.dynamicIdentifier));
    kestros::dispatch::Queue::main()->async([weak = weak_from_this(), type, d = s.dynamicIdentifier] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate_.lock()) delegate->receivedBroadcastedActivityType(type, d);
    });
}
