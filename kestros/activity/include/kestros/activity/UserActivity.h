#pragma once

// User activities: what this device offers its user's other devices to continue (a call, a
// document), and the suggestions it gets of what they offer. This process keeps its own view (one
// activity is current at a time; activities that other devices advertise arrive through
// receiveAdvertisement() and reach the best-app-suggestion listeners when this process registered
// for their type and dynamic type). When the hand-over daemon serves its activity-client service,
// the same changes also go to it, and its call-backs (save now, resumed elsewhere) reach the
// activity's delegate; a listening best-app manager then also hears the daemon's suggestions.
// Without the daemon (it never answered, or is not running) the view stays in this process until
// the daemon announces itself again, when this process's live state is sent to it afresh.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/base/UUID.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::activity {

// Options the daemon reads from an activity: the always-pick priority (an integer; the activity
// wins the pick while its app may use it), eligibility while the app is in the background (an
// integer), the team identifier an app with the right may advertise under, and documents not yet
// synchronized (a boolean; the activity waits for them before it goes on air).
inline constexpr const char* TRKDedoZeduzedeAlwaysPickKey = "TRKTrailmarkAlwaysPickKey";
inline constexpr const char* TRKDedoZeduzedeEligibleEvenWhenInBackgroundKey = "TRKDedoZeduzedeEligibleEvenWhenInBackgroundKey";
inline constexpr const char* TRKDedoZeduzedeTypeTeamIDOverideKey = "TRKDedoZeduzedeTypeTeamIDOverideKey";
inline constexpr const char* TRKActivityHasUnsynchronizedDocumentsKey = "TRKActivityHasUnsynchronizedDocuments";
// The always-pick option under the name the call relay uses: one key.
inline constexpr const char* TRKTrailmarkAlwaysPickKey = TRKDedoZeduzedeAlwaysPickKey;
inline constexpr const char* TRKAlwaysAdvertise = "TRKAlwaysAdvertise";
// An option (boolean) that offers the activity to the paired device only.
inline constexpr const char* TRKTrailmarkForPairedDeviceKey = "TRKTrailmarkForPairedDeviceKey";
// An option (boolean) saying that the activity holds a file-provider URL; its advertisement then
// tells the other devices so before they ask for the payload.
inline constexpr const char* TRKActivityContainsFileProviderURLKey = "TRKActivityContainsFileProviderURL";
// The content user action of an activity that places a call.
inline constexpr const char* TRKContentUserActionCall = "call";

namespace detail {
class DaemonLink;
class BestAppLink;
}  // namespace detail

class UserActivity;

// Call-backs of the hand-over daemon about one activity, on the daemon connection's queue.
class UserActivityDelegate {
public:
    virtual ~UserActivityDelegate() = default;
    // About to be sent to another device: bring the activity's fields up to date now.
    virtual void userActivityWillSave(UserActivity&) {}
    // Another device resumed the activity.
    virtual void userActivityWasContinued(UserActivity&) {}
};

class UserActivity : public std::enable_shared_from_this<UserActivity> {
public:
    // An activity of a plain type.
    static std::shared_ptr<UserActivity> initWithTypeIdentifier(std::string type, int suggestedActionType,
                                                                plist::Value options);
    // An activity advertised under a type and a dynamic type (the account or the number it is for).
    static std::shared_ptr<UserActivity> initWithTrailmarkType(std::string type, std::optional<std::string> dynamicType,
                                                               plist::Value options);
    // Registers this process for activities of (type, dynamic type) from other devices.
    static void registerTrailmarkType(const std::string& type, const std::optional<std::string>& dynamicType);
    static void unregisterTrailmarkType(const std::string& type, const std::optional<std::string>& dynamicType);

    // Makes this the device's one current activity; an invalidated activity cannot become current.
    void becomeCurrent();
    // Stops being the current activity (when it is) and may become current again.
    void resignCurrent();
    // Ends the activity; it stops being current.
    void invalidate();
    bool isCurrent() const;
    bool isInvalidated() const;

    // The activity's identity with the daemon (random, fixed for its life).
    const UUID& uuid() const { return uuid_; }
    // The activity's fields changed: the daemon asks the delegate to save before it next hands the
    // activity out.
    void setNeedsSave(bool needsSave);
    void setDelegate(std::weak_ptr<UserActivityDelegate> d);
    std::shared_ptr<UserActivityDelegate> delegate() const;
    // The record the daemon is sent for this activity (an activity without kind counts as a user
    // activity, kind 1).
    KRTrailmarkInfoPtr record() const;

    const std::string& activityType() const { return type_; }
    const std::optional<std::string>& dynamicActivityType() const { return dynamicType_; }
    int suggestedActionType() const { return suggestedActionType_; }
    const plist::Value& options() const { return options_; }
    void setOptions(plist::Value o) { options_ = std::move(o); }
    const plist::Value& userInfo() const { return userInfo_; }
    void setUserInfo(plist::Value u) { userInfo_ = std::move(u); }
    const std::string& contentType() const { return contentType_; }
    void _setContentType(std::string t) { contentType_ = std::move(t); }
    // Seconds since 1970 of the process clock; 0 when none.
    double expirationDate() const { return expirationDate_; }
    void setExpirationDate(double d) { expirationDate_ = d; }
    bool eligibleForSearch() const { return eligibleForSearch_; }
    void setEligibleForSearch(bool v) { eligibleForSearch_ = v; }
    bool eligibleForPublicIndexing() const { return eligibleForPublicIndexing_; }
    void setEligibleForPublicIndexing(bool v) { eligibleForPublicIndexing_ = v; }
    bool eligibleForRelavo() const { return eligibleForRelavo_; }
    void setEligibleForRelavo(bool v) { eligibleForRelavo_ = v; }
    bool eligibleForReminders() const { return eligibleForReminders_; }
    void setEligibleForReminders(bool v) { eligibleForReminders_ = v; }
    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    const std::string& subtitle() const { return subtitle_; }
    void _setSubtitle(std::string s) { subtitle_ = std::move(s); }
    const std::string& contentUserAction() const { return contentUserAction_; }
    void _setContentUserAction(std::string a) { contentUserAction_ = std::move(a); }
    const std::set<std::string>& keywords() const { return keywords_; }
    void setKeywords(std::set<std::string> k) { keywords_ = std::move(k); }

private:
    UserActivity() : uuid_(UUID::random()) {}
    UUID uuid_;
    std::weak_ptr<UserActivityDelegate> delegate_;
    std::string type_;
    std::optional<std::string> dynamicType_;
    int suggestedActionType_ = 0;
    plist::Value options_;
    plist::Value userInfo_;
    std::string contentType_;
    double expirationDate_ = 0;
    bool eligibleForSearch_ = false;
    bool eligibleForPublicIndexing_ = false;
    bool eligibleForRelavo_ = true;
    bool eligibleForReminders_ = false;
    std::string title_;
    std::string subtitle_;
    std::string contentUserAction_;
    std::set<std::string> keywords_;
    bool invalidated_ = false;
};
using UserActivityPtr = std::shared_ptr<UserActivity>;

struct BestAppSuggestion {
    std::string activityType{};
    std::optional<std::string> dynamicIdentifier{};
    // Set when the daemon made the suggestion.
    std::optional<std::string> uuid{};
    int64_t type = 0;
    std::optional<std::string> bundleIdentifier{};
    std::optional<std::string> deviceName{};
    std::optional<std::string> deviceIdentifier{};
    std::optional<std::string> deviceType{};
    // Absolute seconds of the daemon's look at its store.
    std::optional<double> when{};
    std::string description() const;
};

class BestAppSuggestionManagerDelegate {
public:
    virtual ~BestAppSuggestionManagerDelegate() = default;
    // Called on the service's own queue.
    virtual void bestAppSuggestionChanged(const BestAppSuggestion& suggestion) = 0;
    // The daemon has nothing to suggest any more (the last suggestion is gone); on the same queue.
    virtual void bestAppSuggestionWithdrawn() {}
};

class BestAppSuggestionManager : public std::enable_shared_from_this<BestAppSuggestionManager> {
public:
    static std::shared_ptr<BestAppSuggestionManager> create(std::weak_ptr<BestAppSuggestionManagerDelegate> delegate);
    ~BestAppSuggestionManager();
    void startListeningForBestAppSuggestions();
    void stopListeningForBestAppSuggestions();
    bool isListening() const;

private:
    friend class ActivityService;
    friend class detail::BestAppLink;
    explicit BestAppSuggestionManager(std::weak_ptr<BestAppSuggestionManagerDelegate> d) : delegate_(std::move(d)) {}
    // Connects to the daemon's best-app service (again) while listening.
    void connectToDaemon();
    void disconnectFromDaemon();
    std::weak_ptr<BestAppSuggestionManagerDelegate> delegate_;
    mutable std::mutex linkMutex_;
    std::shared_ptr<detail::BestAppLink> link_;
};

// The device's activity service (process-wide; kept alive until exit on purpose, since queue work
// may still reach it then).
class ActivityService {
public:
    static ActivityService& shared();
    UserActivityPtr currentActivity() const;
    // How often an activity became current (a re-advertisement counts again), and the last one
    // that did, even when it has been invalidated since.
    size_t becomeCurrentCount() const;
    UserActivityPtr lastActivityMadeCurrent() const;
    std::set<std::pair<std::string, std::optional<std::string>>> registrations() const;
    bool isRegistered(const std::string& type, const std::optional<std::string>& dynamicType) const;
    // Another device of the account advertises (type, dynamic type). Listening managers get it as
    // a suggestion on the service's queue when this process registered for the type with that
    // dynamic type or with none; anything else is dropped. Returns whether it was suggested.
    bool receiveAdvertisement(const std::string& type, const std::optional<std::string>& dynamicType);
    // A live activity (made current at least once, not invalidated) by its UUID.
    UserActivityPtr activityWithUUID(const UUID& uuid) const;
    // Whether the daemon's activity-client service answered this process (it initialised us).
    bool isConnectedToDaemon() const;
    void resetForTests();

private:
    friend class UserActivity;
    friend class BestAppSuggestionManager;
    friend class detail::DaemonLink;
    friend class detail::BestAppLink;
    ActivityService();
    void makeCurrent(const UserActivityPtr& a);
    // Whether the activity was the current one (it no longer is).
    bool invalidated(const UserActivity* a);
    void setListening(BestAppSuggestionManager* m, bool on);
    bool listening(const BestAppSuggestionManager* m) const;

    // Listening managers hear of the daemon again when it announces itself.
    void daemonCameBack();
    // None: tells the delegate that the daemon withdrew its suggestion.
    void deliver(const std::weak_ptr<BestAppSuggestionManager>& target, std::optional<BestAppSuggestion> suggestion);

    mutable std::mutex m_;
    dispatch::QueuePtr queue_;
    std::shared_ptr<detail::DaemonLink> link_;
    // Every activity that was made current and not invalidated, by UUID (for the daemon's calls).
    std::vector<std::weak_ptr<UserActivity>> live_;
    std::weak_ptr<UserActivity> current_;
    size_t becomeCurrentCount_ = 0;
    UserActivityPtr lastMadeCurrent_;
    std::set<std::pair<std::string, std::optional<std::string>>> registrations_;
    std::vector<std::pair<BestAppSuggestionManager*, std::weak_ptr<BestAppSuggestionManager>>> listeners_;
};

}  // namespace kestros::activity
