#pragma once

// The travel engine: per upcoming event with a location, estimates of when the wearer should
// leave (travel hypotheses), delivered to the engine's advice block. This device has no route
// service, so the estimates are scripted:
// - tests drive every started engine of the process through TravelEngineSimulator;
// - on the running device the engines read the fixture file kTravelEngineFixtureFile when they
//   start and again whenever the system-wide notification kTravelEngineFixtureChangedNotification
//   is posted (kestros::notify), and deliver what it holds:
//     {"authorized": bool (default true),
//      "hypotheses": [{"eventExternalURL": text, "travelState": int,
//                      "roundedConservativeDepartureDate": seconds since 2001 (or
//                      "departureInSeconds": seconds from now), "aggressiveDepartureDate": ... (or
//                      "aggressiveDepartureInSeconds"), "aggressiveTravelTime": seconds,
//                      "conservativeTravelTime": seconds, "transportType": int}],
//      "significantlyChanged": [text (external URLs)]}
//   An entry without an external URL or with dates that are not numbers is logged and skipped;
//   "hypotheses" entries with "clear": true deliver a none hypothesis.
// Blocks run on the engine's serial queue "com.quillon.calendar.travelengine"; a block never runs
// after stop().

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::calendar {

inline constexpr char kTravelEngineFixtureFile[] = "/var/mobile/Library/Calendar/TravelEngineFixture.plist";
inline constexpr char kTravelEngineFixtureChangedNotification[] = "com.quillon.calendar.travelengine.fixturechanged";

// Travel states of a hypothesis.
enum TravelState : int {
    kTravelStateUnknown = 0,
    kTravelStateNotTraveling = 1,
    kTravelStateDefinitelyTravelingToDestination = 2,
    kTravelStateTravelingTowardDestination = 3,
    kTravelStateTravelingAwayFromDestination = 4,
    kTravelStateArrived = 5,
};

// Transport kinds, as the calendar library's route types (CalRouteType).
enum TravelTransportType : int { kTravelTransportTypeDriving = 1, kTravelTransportTypeWalking = 2, kTravelTransportTypeTransit = 3 };

class TravelHypothesis {
public:
    int travelState = kTravelStateUnknown;
    double roundedConservativeDepartureDate = 0;  // the time to leave
    double aggressiveDepartureDate = 0;           // the latest time to leave
    double aggressiveTravelTime = 0;              // seconds, the shortest expected way
    double conservativeTravelTime = 0;            // seconds
    int transportType = kTravelTransportTypeDriving;

    // "<TravelHypothesis state=3 leaveBy=... latest=... travelTime=1500>"
    std::string description() const;
    plist::Value dictionary() const;
    // None when a field is of the wrong kind or a date is not finite.
    static std::optional<TravelHypothesis> fromDictionary(const plist::Value& value, double now);
};

// What a fixture (kTravelEngineFixtureFile's form) asks for, read once where it arrives.
struct TravelEngineFixture {
    std::optional<bool> authorized;
    // Per event, in the file's order; none clears the event's advice.
    std::vector<std::pair<std::string, std::optional<TravelHypothesis>>> hypotheses;
    std::vector<std::string> significantlyChanged;
    // One line per entry that was skipped.
    std::vector<std::string> problems;

    // Relative dates ("...InSeconds") count from now.
    static TravelEngineFixture fromValue(const plist::Value& value, double now);
};

// The engine's predicate: states 2 and 3 travel toward the destination.
bool TravelStateIndicatesTravelingTowardDestination(int travelState);

class TravelEngine : public std::enable_shared_from_this<TravelEngine> {
public:
    using AdviceBlock = std::function<void(const std::string& eventExternalURL, std::shared_ptr<TravelHypothesis> hypothesis)>;
    using AuthorizationChangedBlock = std::function<void()>;
    using EventSignificantlyChangedBlock = std::function<void(const std::string& eventExternalURL)>;

    static std::shared_ptr<TravelEngine> create();
    ~TravelEngine();

    void setAdviceBlock(AdviceBlock block);
    void setAuthorizationChangedBlock(AuthorizationChangedBlock block);
    void setEventSignificantlyChangedBlock(EventSignificantlyChangedBlock block);

    // Starts delivering (reads the fixture on the running device); stop ends it for good.
    void start();
    void stop();
    bool isRunning() const;
    bool authorized() const;

    // The engine stops watching the event: no more hypotheses for it until the event changes
    // significantly (the engine then looks at it again).
    void ceaseMonitoringForEventWithExternalURL(const std::string& eventExternalURL);
    void sendFeedbackForPostingLeaveByNotificationForEventWithExternalURL(const std::string& eventExternalURL);
    void sendFeedbackForPostingLeaveNowNotificationForEventWithExternalURL(const std::string& eventExternalURL);

    // What the engine was told, in order (tests; also logged at info).
    struct Call {
        std::string operation;  // "cease", "feedbackLeaveBy", "feedbackLeaveNow", "start", "stop"
        std::string eventExternalURL;
    };
    std::vector<Call> calls() const;
    std::set<std::string> ceasedEventExternalURLs() const;

private:
    friend class TravelEngineSimulator;
    TravelEngine();
    void deliverHypothesis(const std::string& url, std::shared_ptr<TravelHypothesis> hypothesis);
    void deliverAuthorizationChanged();
    void deliverSignificantChange(const std::string& url);
    void record(std::string operation, std::string url);
    void readFixture();

    struct State;
    std::shared_ptr<State> state_;
};

// Drives every started engine of the process (tests, and the fixture reader).
class TravelEngineSimulator {
public:
    // Hands the hypothesis (none clears) to the advice block of every running engine that still
    // watches the event (not ceased).
    static void postHypothesis(const std::string& eventExternalURL, std::optional<TravelHypothesis> hypothesis);
    // Changes the authorization; the authorization blocks run when it changed.
    static void setAuthorized(bool authorized);
    static bool authorized();
    // The event changed significantly: every running engine watches it again and runs its block.
    static void postEventSignificantlyChanged(const std::string& eventExternalURL);
    // Applies a fixture (the running device's file, or a test's) to every running engine.
    static void applyFixture(const plist::Value& fixture);
    // The engines created in this process that are still alive.
    static std::vector<std::shared_ptr<TravelEngine>> engines();
    // Authorized again, no engines remembered.
    static void resetForTesting();
};

}  // namespace kestros::calendar
