#include "kestros/activity/UserActivity.h"

#include <algorithm>

#include "kestros/log/Log.h"

namespace kestros::activity {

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

void UserActivity::registerTrailmarkType(const std::string& type, const std::optional<std::string>& dynamicType) {
    auto& s = ActivityService::shared();
    std::lock_guard lock(s.m_);
    s.registrations_.insert({type, dynamicType});
}

void UserActivity::unregisterTrailmarkType(const std::string& type, const std::optional<std::string>& dynamicType) {
    auto& s = ActivityService::shared();
    std::lock_guard lock(s.m_);
    if (dynamicType) {
        s.registrations_.erase({type, dynamicType});
        return;
    }
    // Without a dynamic type every registration of the type goes.
    std::erase_if(s.registrations_, [&](const auto& r) { return r.first == type; });
}

void UserActivity::becomeCurrent() {
    if (isInvalidated()) return;
    ActivityService::shared().makeCurrent(shared_from_this());
}

void UserActivity::resignCurrent() { ActivityService::shared().invalidated(this); }

void UserActivity::invalidate() {
    {
        std::lock_guard lock(ActivityService::shared().m_);
        invalidated_ = true;
    }
    ActivityService::shared().invalidated(this);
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

std::shared_ptr<BestAppSuggestionManager> BestAppSuggestionManager::create(
    std::weak_ptr<BestAppSuggestionManagerDelegate> delegate) {
    return std::shared_ptr<BestAppSuggestionManager>(new BestAppSuggestionManager(std::move(delegate)));
}

BestAppSuggestionManager::~BestAppSuggestionManager() { ActivityService::shared().setListening(this, false); }

void BestAppSuggestionManager::startListeningForBestAppSuggestions() {
    ActivityService::shared().setListening(this, true);
}

void BestAppSuggestionManager::stopListeningForBestAppSuggestions() {
    ActivityService::shared().setListening(this, false);
}

bool BestAppSuggestionManager::isListening() const { return ActivityService::shared().listening(this); }

ActivityService& ActivityService::shared() {
    // Leaked on purpose: suggestion work on its queue may run while the process exits.
    static ActivityService* service = new ActivityService();
    return *service;
}

ActivityService::ActivityService() : queue_(dispatch::Queue::createSerial("com.quillon.activity.suggestions")) {}

void ActivityService::makeCurrent(const UserActivityPtr& a) {
    std::lock_guard lock(m_);
    current_ = a;
    lastMadeCurrent_ = a;
    ++becomeCurrentCount_;
}

void ActivityService::invalidated(const UserActivity* a) {
    std::lock_guard lock(m_);
    if (current_.lock().get() == a) current_.reset();
}

void ActivityService::setListening(BestAppSuggestionManager* m, bool on) {
    std::lock_guard lock(m_);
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

bool ActivityService::isRegistered(const std::string& type, const std::optional<std::string>& dynamicType) const {
    std::lock_guard lock(m_);
    return registrations_.count({type, dynamicType}) != 0 || registrations_.count({type, std::nullopt}) != 0;
}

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
    std::lock_guard lock(m_);
    current_.reset();
    becomeCurrentCount_ = 0;
    lastMadeCurrent_.reset();
    registrations_.clear();
    listeners_.clear();
}

}  // namespace kestros::activity
