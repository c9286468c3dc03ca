#pragma once

// Hand-over activities of calls: the wrapper of one platform activity with the dynamic identifier
// it was made with, and the communicator that advertises a queue of them (only the first is
// current) and listens for the ones the user's other devices advertise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/activity/UserActivity.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

// The platform's activity types of a call offered for hand-over and of the phone app's history.
inline constexpr const char* DWXCallRelavoActivityType = "com.quillon.dialwick.callrelavo";
inline constexpr const char* DWXCallPhoneAppHistoryActivityType = "com.quillon.dialwick.phoneapphistory";
inline constexpr const char* DWXCallTrailmarkDestinationIDKey = "DWXCallTrailmarkDestinationIDKey";
inline constexpr const char* DWXCallTrailmarkCallIdentifierKey = "DWXCallTrailmarkCallIdentifierKey";
inline constexpr const char* DWXCallTrailmarkServiceKey = "DWXCallTrailmarkServiceKey";
inline constexpr const char* kRWDTrailmarkPhoneAppType = "com.quillon.tonavel";
inline constexpr const char* kRWDTrailmarkSuppressRingtoneType = "com.quillon.dialwick.suppressringtone";
inline constexpr const char* kRWDTrailmarkCommunicatorQueueName = "com.quillon.dialwick.ringwardd.trailmarkcommunicator";

using RWDTrailmarkType = int32_t;
inline constexpr RWDTrailmarkType RWDTrailmarkTypePhoneApp = 1;
inline constexpr RWDTrailmarkType RWDTrailmarkTypeCallHandOver = 2;
inline constexpr RWDTrailmarkType RWDTrailmarkTypeSuppressRingtone = 3;
inline constexpr RWDTrailmarkType RWDTrailmarkTypeAppHistory = 4;

class RWDTrailmark {
public:
    static std::shared_ptr<RWDTrailmark> activityWithType(RWDTrailmarkType type,
                                                          std::optional<std::string> dynamicIdentifier,
                                                          kestros::plist::Value userInfo);
    static std::shared_ptr<RWDTrailmark> appHistoryActivity(const std::string& title, const std::string& subtitle,
                                                            const std::vector<std::string>& keywords,
                                                            kestros::plist::Value userInfo);
    static void registerActivityType(RWDTrailmarkType type, const std::optional<std::string>& dynamicIdentifier);
    static void unregisterActivityType(RWDTrailmarkType type, const std::optional<std::string>& dynamicIdentifier);
    static bool activityTypeRequiresBestAppSuggestionListener(RWDTrailmarkType type) {
        return type == RWDTrailmarkTypeSuppressRingtone;
    }
    static RWDTrailmarkType activityTypeForTrailmarkTypeString(const std::string& typeString);
    static std::optional<std::string> _trailmarkTypeStringForActivityType(RWDTrailmarkType type);
    // A handle or number as the log shows it: its length only.
    static std::string redactedIdentifier(const std::optional<std::string>& id);

    // Null for the types that make no activity.
    const kestros::activity::UserActivityPtr& trailmark() const { return trailmark_; }
    const std::optional<std::string>& dynamicIdentifier() const { return dynamicIdentifier_; }
    std::string description() const;

private:
    kestros::activity::UserActivityPtr trailmark_;
    std::optional<std::string> dynamicIdentifier_;
};
using RWDTrailmarkPtr = std::shared_ptr<RWDTrailmark>;

class RWDTrailmarkCommunicatorDelegate {
public:
    virtual ~RWDTrailmarkCommunicatorDelegate() = default;
    // On the main queue.
    virtual void receivedBroadcastedActivityType(RWDTrailmarkType type,
                                                 const std::optional<std::string>& dynamicIdentifier) = 0;
};

class RWDTrailmarkCommunicator : public kestros::activity::BestAppSuggestionManagerDelegate,
                                 public std::enable_shared_from_this<RWDTrailmarkCommunicator> {
public:
    static std::shared_ptr<RWDTrailmarkCommunicator> create();
    ~RWDTrailmarkCommunicator() override;
    void setDelegate(std::weak_ptr<RWDTrailmarkCommunicatorDelegate> d) { delegate_ = std::move(d); }

    // Each hands the work to the communicator's queue and returns at once. A negative time-out
    // never ends the broadcast by itself.
    void broadcastActivity(RWDTrailmarkPtr a) { broadcastActivity(std::move(a), -1.0); }
    void broadcastActivity(RWDTrailmarkPtr a, double timeout) { broadcastActivity(std::move(a), timeout, false); }
    void broadcastActivity(RWDTrailmarkPtr a, double timeout, bool shouldPrioritize);
    void stopBroadcastingActivity(RWDTrailmarkPtr a);
    void listenForActivityType(RWDTrailmarkType type, std::optional<std::string> dynamicIdentifier);
    void stopListeningForActivityType(RWDTrailmarkType type);

    RWDTrailmarkPtr currentlyBroadcastedActivity() const;
    std::vector<RWDTrailmarkPtr> activityQueue() const;
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    bool isListeningForBestAppSuggestions() const { return bestAppSuggestionManager_->isListening(); }

    // kestros::activity::BestAppSuggestionManagerDelegate, on a queue of the platform's choosing.
    void bestAppSuggestionChanged(const kestros::activity::BestAppSuggestion& s) override;

private:
    RWDTrailmarkCommunicator();
    void _broadcastActivity(const RWDTrailmarkPtr& a, double timeout, bool shouldPrioritize);
    void _stopBroadcastingActivity(const RWDTrailmarkPtr& a);
    void _updateCurrentlyBroadcastedActivity();
    void _listenForActivityType(RWDTrailmarkType type, const std::optional<std::string>& dynamicIdentifier);
    void _stopListeningForActivityType(RWDTrailmarkType type);

    kestros::dispatch::QueuePtr queue_;
    // On queue_.
    std::vector<RWDTrailmarkPtr> activityQueue_;
    RWDTrailmarkPtr currentlyBroadcastedActivity_;
    std::shared_ptr<kestros::activity::BestAppSuggestionManager> bestAppSuggestionManager_;
    std::weak_ptr<RWDTrailmarkCommunicatorDelegate> delegate_;
};
