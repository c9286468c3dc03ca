#pragma once

// User activities: what this device offers its user's other devices to continue (a call, a
// document), and the suggestions it gets of what they offer. The service lives in this process:
// one activity is current at a time; activities that other devices advertise arrive through
// receiveAdvertisement() and reach the best-app-suggestion listeners when this process registered
// for their type (and dynamic type).

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::activity {

inline constexpr const char* TRKTrailmarkAlwaysPickKey = "TRKTrailmarkAlwaysPickKey";
inline constexpr const char* TRKAlwaysAdvertise = "TRKAlwaysAdvertise";
// An option (boolean) that offers the activity to the paired device only.
inline constexpr const char* TRKTrailmarkForPairedDeviceKey = "TRKTrailmarkForPairedDeviceKey";
// The content user action of an activity that places a call.
inline constexpr const char* TRKContentUserActionCall = "call";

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
    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    const std::string& subtitle() const { return subtitle_; }
    void _setSubtitle(std::string s) { subtitle_ = std::move(s); }
    const std::string& contentUserAction() const { return contentUserAction_; }
    void _setContentUserAction(std::string a) { contentUserAction_ = std::move(a); }
    const std::set<std::string>& keywords() const { return keywords_; }
    void setKeywords(std::set<std::string> k) { keywords_ = std::move(k); }

private:
    UserActivity() = default;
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
    std::string title_;
    std::string subtitle_;
    std::string contentUserAction_;
    std::set<std::string> keywords_;
    bool invalidated_ = false;
};
using UserActivityPtr = std::shared_ptr<UserActivity>;

struct BestAppSuggestion {
    std::string activityType;
    std::optional<std::string> dynamicIdentifier;
    std::string description() const;
};

class BestAppSuggestionManagerDelegate {
public:
    virtual ~BestAppSuggestionManagerDelegate() = default;
    // Called on the service's own queue.
    virtual void bestAppSuggestionChanged(const BestAppSuggestion& suggestion) = 0;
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
    explicit BestAppSuggestionManager(std::weak_ptr<BestAppSuggestionManagerDelegate> d) : delegate_(std::move(d)) {}
    std::weak_ptr<BestAppSuggestionManagerDelegate> delegate_;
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
    void resetForTests();

private:
    friend class UserActivity;
    friend class BestAppSuggestionManager;
    ActivityService();
    void makeCurrent(const UserActivityPtr& a);
    void invalidated(const UserActivity* a);
    void setListening(BestAppSuggestionManager* m, bool on);
    bool listening(const BestAppSuggestionManager* m) const;

    mutable std::mutex m_;
    dispatch::QueuePtr queue_;
    std::weak_ptr<UserActivity> current_;
    size_t becomeCurrentCount_ = 0;
    UserActivityPtr lastMadeCurrent_;
    std::set<std::pair<std::string, std::optional<std::string>>> registrations_;
    std::vector<std::pair<BestAppSuggestionManager*, std::weak_ptr<BestAppSuggestionManager>>> listeners_;
};

}  // namespace kestros::activity
