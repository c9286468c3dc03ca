/*
 * Tracks the process's activities, type registrations and suggestion listeners, and reports
 * changes to the daemon through a link. UserActivity and BestAppSuggestionManager act on one
 * shared ActivityService, whose mutex m_ guards its lists as well as each activity's invalidated
 * flag and delegate. Calls to the link are made after m_ is released. Suggestions travel the other
 * way, over the service's serial queue to the delegates of managers that are still listening.
 */
#include "kestros/activity/UserActivity.h"

#include <algorithm>

#include "ActivityDaemonLink.h"
#include "kestros/log/Log.h"

namespace kestros::activity {

// The activity must be owned by a shared_ptr from the start, because becomeCurrent calls
// shared_from_this.
UserActivityPtr UserActivity::initWithTypeIdentifier(std::string type, int suggestedActionType, plist::Value options) {
    auto a = std::shared_ptr<UserActivity>(new UserActivity());
    a->type_ = std::move(type);
    a->suggestedActionType_ = suggestedActionType;
    a->options_ = std::move(options);
    return a;
}

UserActivityPtr UserActivity::initWithTrailmarkType(std::string type, std::optional<std::string> dynamicType,
                                                    plist::Value options) {
    auto a = std::shared_ptr<UserActivity>(new UserActivity());
    a->type_ = std::move(type);
    a->dynamicType_ = std::move(dynamicType);
    a->options_ = std::move(options);
    return a;
}

// Registrations form a set, so registering the same pair twice keeps one entry and a single
// unregistration removes it.
void UserActivity::registerTrailmarkType(const std::string& type, const std::optional<std::string>& dynamicType) {
    auto& s = ActivityService::shared();
    {
        std::lock_guard lock(s.m_);
        s.registrations_.insert({type, dynamicType});
    }
    // The daemon maps advertisements of other devices back to dynamic types it was told of.
    if (dynamicType) s.link_->dynamicTypeAdded(type, *dynamicType);
}

void UserActivity::unregisterTrailmarkType(const std::string& type, const std::optional<std::string>& dynamicType) {
    auto& s = ActivityService::shared();
    {
        std::lock_guard lock(s.m_);
        if (dynamicType) {
            s.registrations_.erase({type, dynamicType});
        } else {
            // Without a dynamic type every registration of the type goes.
            std::erase_if(s.registrations_, [&](const auto& r) { return r.first == type; });
        }
    }
    // Sent whether or not an entry was found above.
    s.link_->dynamicTypeRemoved(type, dynamicType);
}

void UserActivity::becomeCurrent() {
    if (isInvalidated()) return;
    auto self = shared_from_this();
    auto& s = ActivityService::shared();
    // The service learns of the activity before the daemon does, so a lookup by UUID that follows
    // the daemon's notice can find it.
    s.makeCurrent(self);
    s.link_->activityBecameCurrent(self);
}

void UserActivity::resignCurrent() {
    auto& s = ActivityService::shared();
    // Despite its name, this call doesn't mark the activity invalid. It clears the current
    // activity if that is this one and tells whether it did, so an activity that isn't current
    // causes no notice.
    if (s.invalidated(this)) s.link_->currentResigned();
}

void UserActivity::invalidate() {
    auto& s = ActivityService::shared();
    {
        std::lock_guard lock(s.m_);
        // Test and set happen under one lock, so of several concurrent calls just the first goes
        // on to notify the daemon.
        if (invalidated_) return;
        invalidated_ = true;
        std::erase_if(s.live_, [&](const auto& w) {
            auto a = w.lock();
            return !a || a.get() == this;
        });
    }
    // Takes m_ itself, hence its place after the block that held the lock.
    s.invalidated(this);
    s.link_->activityInvalidated(uuid_);
}

// Passing false has no effect, and neither does true once the activity is invalidated.
void UserActivity::setNeedsSave(bool needsSave) {
    if (needsSave && !isInvalidated()) ActivityService::shared().link_->activityNeedsSave(uuid_);
}

void UserActivity::setDelegate(std::weak_ptr<UserActivityDelegate> d) {
    std::lock_guard lock(ActivityService::shared().m_);
    delegate_ = std::move(d);
}

std::shared_ptr<UserActivityDelegate> UserActivity::delegate() const {
    std::lock_guard lock(ActivityService::shared().m_);
    return delegate_.lock();
}

// Builds a fresh record from the present fields. Empty or unset values are left out, and user info
// that can't be packed leaves encodedUserInfo unset without an error.
KRTrailmarkInfoPtr UserActivity::record() const {
    auto r = std::make_shared<KRTrailmarkInfo>();
    r->uuid = uuid_;
    // Zero and negative action types become 1, others are kept: 0 gives 1, 5 gives 5.
    r->type = suggestedActionType_ > 0 ? static_cast<uint32_t>(suggestedActionType_) : 1;
    r->typeIdentifier = type_;
    r->dynamicIdentifier = dynamicType_;
    if (!title_.empty()) r->title = title_;
    if (!userInfo_.isNull()) r->encodedUserInfo = packUserInfo(userInfo_);
    if (options_.isDictionary()) r->options = options_;
    if (expirationDate_ > 0) r->expirationDate = expirationDate_;
    r->eligibleForRelavo = eligibleForRelavo_;
    r->eligibleForReminders = eligibleForReminders_;
    return r;
}

bool UserActivity::isCurrent() const {
    auto& s = ActivityService::shared();
    std::lock_guard lock(s.m_);
    return s.current_.lock().get() == this;
}

bool UserActivity::isInvalidated() const {
    std::lock_guard lock(ActivityService::shared().m_);
    return invalidated_;
}

std::string BestAppSuggestion::description() const {
    return "<BestAppSuggestion activityType=" + activityType + " dynamicIdentifier=" +
           dynamicIdentifier.value_or("(null)") + ">";
}

// Managers need shared ownership, since weak_from_this is handed to both the daemon link and the
// listener list.
std::shared_ptr<BestAppSuggestionManager> BestAppSuggestionManager::create(
    std::weak_ptr<BestAppSuggestionManagerDelegate> delegate) {
    return std::shared_ptr<BestAppSuggestionManager>(new BestAppSuggestionManager(std::move(delegate)));
}

BestAppSuggestionManager::~BestAppSuggestionManager() {
    // Listener entries are keyed by raw address. The entry must go before the memory is freed, or
    // a later manager at the same address would seem to be listening.
    ActivityService::shared().setListening(this, false);
    disconnectFromDaemon();
}

void BestAppSuggestionManager::startListeningForBestAppSuggestions() {
    // The listener is entered before the link starts, so a suggestion that arrives at once passes
    // the isListening check in deliver.
    ActivityService::shared().setListening(this, true);
    connectToDaemon();
}

void BestAppSuggestionManager::stopListeningForBestAppSuggestions() {
    ActivityService::shared().setListening(this, false);
    disconnectFromDaemon();
}

// Also serves to reconnect: the new link replaces the old one under linkMutex_, and the old one is
// stopped after the mutex is released.
void BestAppSuggestionManager::connectToDaemon() {
    auto link = detail::BestAppLink::start(weak_from_this());
    std::shared_ptr<detail::BestAppLink> old;
    {
        std::lock_guard lock(linkMutex_);
        old = std::exchange(link_, std::move(link));
    }
    if (old) old->stop();
}

void BestAppSuggestionManager::disconnectFromDaemon() {
    std::shared_ptr<detail::BestAppLink> old;
    {
        std::lock_guard lock(linkMutex_);
        old = std::move(link_);
        link_.reset();
    }
    if (old) old->stop();
}

bool BestAppSuggestionManager::isListening() const { return ActivityService::shared().listening(this); }

ActivityService& ActivityService::shared() {
    // Leaked on purpose: suggestion work on its queue may run while the process exits.
    static ActivityService* service = new ActivityService();
    return *service;
}

ActivityService::ActivityService()
    : queue_(dispatch::Queue::createSerial("com.quillon.activity.suggestions")),
      link_(std::make_shared<detail::DaemonLink>()) {}

// The count rises on each call, even for an activity that is already current, while live_ holds an
// activity at most once. lastMadeCurrent_ is a strong reference, unlike current_, and keeps the
// activity alive until another one replaces it.
void ActivityService::makeCurrent(const UserActivityPtr& a) {
    std::lock_guard lock(m_);
    current_ = a;
    lastMadeCurrent_ = a;
    ++becomeCurrentCount_;
    std::erase_if(live_, [](const auto& w) { return w.expired(); });
    if (std::none_of(live_.begin(), live_.end(), [&](const auto& w) { return w.lock() == a; })) live_.push_back(a);
}

bool ActivityService::invalidated(const UserActivity* a) {
    std::lock_guard lock(m_);
    if (current_.lock().get() != a) return false;
    current_.reset();
    return true;
}

UserActivityPtr ActivityService::activityWithUUID(const UUID& uuid) const {
    std::lock_guard lock(m_);
    for (const auto& w : live_)
        if (auto a = w.lock(); a && a->uuid() == uuid) return a;
    return nullptr;
}

bool ActivityService::isConnectedToDaemon() const { return link_->isConnected(); }

void ActivityService::daemonCameBack() {
    // Strong references are collected under the lock and used after it. If one of them turns out
    // to be the last, the manager's destructor runs here and locks m_ itself.
    std::vector<std::shared_ptr<BestAppSuggestionManager>> listening;
    {
        std::lock_guard lock(m_);
        for (auto& l : listeners_)
            if (auto m = l.second.lock()) listening.push_back(std::move(m));
    }
    for (auto& m : listening) m->connectToDaemon();
}

// An empty suggestion means that the earlier one was withdrawn. Listening state and delegate are
// looked up when the queued work runs, so a manager that stopped in the meantime hears nothing.
void ActivityService::deliver(const std::weak_ptr<BestAppSuggestionManager>& target,
                              std::optional<BestAppSuggestion> suggestion) {
    queue_->async([target, suggestion = std::move(suggestion)] {
        auto m = target.lock();
        if (!m || !m->isListening()) return;
        auto d = m->delegate_.lock();
        if (!d) return;
        if (suggestion)
            d->bestAppSuggestionChanged(*suggestion);
        else
            d->bestAppSuggestionWithdrawn();
    });
}

void ActivityService::setListening(BestAppSuggestionManager* m, bool on) {
    std::lock_guard lock(m_);
    // Removing first keeps one entry per manager, however often it starts listening.
    std::erase_if(listeners_, [&](const auto& l) { return l.first == m; });
    if (on) listeners_.emplace_back(m, m->weak_from_this());
}

bool ActivityService::listening(const BestAppSuggestionManager* m) const {
    std::lock_guard lock(m_);
    return std::any_of(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.first == m; });
}

UserActivityPtr ActivityService::currentActivity() const {
    std::lock_guard lock(m_);
    return current_.lock();
}

UserActivityPtr ActivityService::lastActivityMadeCurrent() const {
    std::lock_guard lock(m_);
    return lastMadeCurrent_;
}

size_t ActivityService::becomeCurrentCount() const {
    std::lock_guard lock(m_);
    return becomeCurrentCount_;
}

std::set<std::pair<std::string, std::optional<std::string>>> ActivityService::registrations() const {
    std::lock_guard lock(m_);
    return registrations_;
}

// A registration without a dynamic type covers the type's dynamic types as well: {"a.b", none}
// matches "a.b" with "x". The reverse doesn't hold, so {"a.b", "x"} doesn't match "a.b" without
// one.
bool ActivityService::isRegistered(const std::string& type, const std::optional<std::string>& dynamicType) const {
    std::lock_guard lock(m_);
    return registrations_.count({type, dynamicType}) != 0 || registrations_.count({type, std::nullopt}) != 0;
}

// True means that the suggestion was queued for at least one listener entry, not that a delegate
// has received it.
bool ActivityService::receiveAdvertisement(const std::string& type, const std::optional<std::string>& dynamicType) {
    if (!isRegistered(type, dynamicType)) {
        KESTROS_LOG(log::kInfo, "activity: dropping advertisement of {} ({}): not registered", type,
                    dynamicType.value_or("-"));
        return false;
    }
    std::vector<std::weak_ptr<BestAppSuggestionManager>> targets;
    {
        std::lock_guard lock(m_);
        for (auto& l : listeners_) targets.push_back(l.second);
    }
    if (targets.empty()) return false;
    BestAppSuggestion suggestion{type, dynamicType};
    queue_->async([targets, suggestion] {
        for (auto& w : targets) {
            auto m = w.lock();
            if (!m || !m->isListening()) continue;
            if (auto d = m->delegate_.lock()) d->bestAppSuggestionChanged(suggestion);
        }
    });
    return true;
}

void ActivityService::resetForTests() {
    // Done before m_ is taken, like the other calls to the link. Suggestions still queued find no
    // listener after the clearing below and are dropped.
    link_->reset();
    std::lock_guard lock(m_);
    live_.clear();
    current_.reset();
    becomeCurrentCount_ = 0;
    lastMadeCurrent_.reset();
    registrations_.clear();
    listeners_.clear();
}

}  // namespace kestros::activity
