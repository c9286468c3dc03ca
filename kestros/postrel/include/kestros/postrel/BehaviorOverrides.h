#pragma once

// The bulletin board's alert behaviour overrides (do not disturb): a list of overrides, each in
// effect during its effective intervals. The board answers whether quiet mode is active now and
// tells its observers and settings gateways of every change, also when an interval ends.
//
// On this device the board is a stand-in living in each process that uses it. The device
// simulator switches do not disturb from outside through the broker state of
// kPSTManualQuietModeNotification (1 on, 0 off), which every board under the device root follows
// as one override without an end.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace kestros::postrel {

class PSTObserver;

inline constexpr const char* kPSTManualQuietModeNotification = "com.quillon.postrel.manualQuietMode";
// The identifier of the interval the board makes for the simulator's switch.
inline constexpr const char* kPSTManualQuietModeIntervalIdentifier = "com.quillon.postrel.manual";
// A transition that never comes.
inline constexpr double kPSTDistantFuture = 63113904000.0;

// One interval of an override, in absolute-time seconds. A fixed effective period runs from its
// start for its length; the other kind (a schedule the board keeps) is always in effect here.
struct PSTBehaviorOverrideEffectiveInterval {
    enum class Kind { FixedPeriod, Scheduled };
    Kind kind = Kind::FixedPeriod;
    std::string identifier;
    double startDate = 0;
    double length = 0;

    static PSTBehaviorOverrideEffectiveInterval fixedPeriod(double startDate, double length, std::string identifier);
    static PSTBehaviorOverrideEffectiveInterval scheduled(std::string identifier);
    bool isFixedPeriod() const { return kind == Kind::FixedPeriod; }
    bool containsDate(double date) const;
    // The next start or end after date; kPSTDistantFuture once the period is over.
    double nextTransitionDateAfterDate(double date) const;
    bool operator==(const PSTBehaviorOverrideEffectiveInterval&) const = default;
};

// Override type 1 is do not disturb; mode 0 does nothing, any other mode keeps alerts quiet.
struct PSTBehaviorOverride {
    int64_t overrideType = 0;
    int64_t mode = 0;
    std::vector<PSTBehaviorOverrideEffectiveInterval> effectiveIntervals;

    bool isInEffectAtDate(double date) const;
    bool operator==(const PSTBehaviorOverride&) const = default;
};

class PSTBehaviorOverrideBoard;

// A client's handle on the board's settings: the overrides now, a handler told of every change
// on the gateway's queue, and the setter.
class PSTSettingsGateway : public std::enable_shared_from_this<PSTSettingsGateway> {
public:
    using OverridesHandler = std::function<void(const std::vector<PSTBehaviorOverride>& overrides)>;
    static std::shared_ptr<PSTSettingsGateway> create(dispatch::QueuePtr queue);

    // The handler is told the current overrides at once (on the queue), then at every change.
    void setBehaviorOverridesChangeHandler(OverridesHandler handler);
    std::vector<PSTBehaviorOverride> behaviorOverrides() const;
    void setBehaviorOverrides(std::vector<PSTBehaviorOverride> overrides, int64_t source);

private:
    friend class PSTBehaviorOverrideBoard;
    explicit PSTSettingsGateway(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}
    void deliver(const std::vector<PSTBehaviorOverride>& overrides);
    dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    OverridesHandler handler_;
};

// The board's side (tests read what clients set).
class PSTBehaviorOverrideBoard {
public:
    static PSTBehaviorOverrideBoard& shared();

    // The overrides clients set, with the simulator's manual one first while it is on.
    std::vector<PSTBehaviorOverride> behaviorOverrides() const;
    bool isQuietModeActive() const;
    // The source of the last change by a client.
    std::optional<int64_t> lastSource() const;

    // An observer whose delegate follows quiet mode: told the state now (on the main queue) and at
    // every change. Held weakly.
    void addQuietModeObserver(std::weak_ptr<PSTObserver> observer);
    void addGateway(std::weak_ptr<PSTSettingsGateway> gateway);

    void setBehaviorOverrides(std::vector<PSTBehaviorOverride> overrides, int64_t source);
    // The simulator's switch, as the broker state reports it.
    void setManualQuietMode(bool on);
    // Reads the broker state again (and starts following it on first use).
    void reloadManualQuietMode();

    // The senders whose notifications of a type are presented in spite of quiet mode (the
    // wearer's favourites, for instance); none at first.
    void setPresentedSenders(int64_t notificationType, std::set<std::string> senders);
    bool shouldPresentNotificationOfTypeFromSender(int64_t notificationType, const std::string& sender) const;

private:
    PSTBehaviorOverrideBoard() = default;
    void startFollowingManualSwitch();
    std::vector<PSTBehaviorOverride> overridesLocked() const;
    bool quietLocked(double now) const;
    // Tells everyone and re-arms the timer of the next transition.
    void changed();
    void reportQuietMode(bool force);

    mutable std::mutex m_;
    std::vector<PSTBehaviorOverride> overrides_;
    bool manual_ = false;
    std::optional<int64_t> source_;
    std::optional<bool> reported_;
    uint64_t timerGeneration_ = 0;
    int manualToken_ = -1;
    bool following_ = false;
    std::vector<std::weak_ptr<PSTObserver>> observers_;
    std::vector<std::weak_ptr<PSTSettingsGateway>> gateways_;
    std::map<int64_t, std::set<std::string>> presentedSenders_;
};

// The board's notification behaviour: whether a notification of a type from a sender should be
// presented. The handler is called once, on a global queue.
void PSTNotificationBehaviorShouldPresentNotificationOfTypeFromSenderWithHandler(int64_t notificationType,
                                                                                 const std::string& sender,
                                                                                 std::function<void(bool)> handler);

}  // namespace kestros::postrel
