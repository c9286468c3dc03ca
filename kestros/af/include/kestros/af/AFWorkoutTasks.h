#pragma once

// The workout tasks the assistant hands the workout app, as the app reads them: the start-workout
// and set-workout-state requests (the dictionaries the assistant's workout domain makes, kinds
// kAFStartWorkoutRequestClass and kAFSetWorkoutStateRequestClass), the task that carries one into
// the app with its answer, and the start-workout error codes.
//
// An application opened for a task finds it in its launch options under kAFVeloraTaskLaunchOptionKey
// (the request dictionary) and kAFVeloraTaskRequestIdLaunchOptionKey (text), as the taskmaster
// opens it. The launch options are outside input: a request of another form reads as an error.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/af/AFTaskRequests.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::af {

inline constexpr const char* kAFVeloraTaskLaunchOptionKey = "AFVeloraRequest";
inline constexpr const char* kAFVeloraTaskRequestIdLaunchOptionKey = "AFVeloraRequestId";
// A task or request of another form than its kind's (outside input).
inline constexpr const char* kAFVeloraTaskErrorDomain = "AFVeloraTaskErrorDomain";
inline constexpr int64_t kAFVeloraTaskErrorMalformed = 1;
// The response of a request that was carried out.
inline constexpr const char* kAFVeloraRequestSucceededResponseClassName = "AFVeloraRequestSucceededResponse";

// The start-workout error domain (the assistant turns its codes into the server's).
inline constexpr const char* kAFStartWorkoutErrorDomain = kAFWorkoutErrorDomain;
enum AFStartWorkoutErrorCode : int64_t {
    kAFStartWorkoutErrorCodeUnknown = 0,
    kAFStartWorkoutErrorCodeCannotStartWorkout = 100,
    kAFStartWorkoutErrorCodeWorkoutLocationUnspecified = 101,
    kAFStartWorkoutErrorCodeInvalidWorkout = 102,
    kAFStartWorkoutErrorCodeFitnessTrackingDisabled = 103,
    kAFStartWorkoutErrorCodeActivitySetupNeeded = 104,
    kAFStartWorkoutErrorCodeLocationTypeUnknown = 105,
    kAFStartWorkoutErrorCodeStartedAssumedIndoor = 200,
    kAFStartWorkoutErrorCodeStartedAssumedOutdoor = 201,
};
Error AFStartWorkoutError(int64_t code, std::string description = {});

// Activity types 1-7 (other, cycling, elliptical, rower, running, stair stepper, walking), 0 none.
enum AFWorkoutActivityType : int64_t {
    kAFWorkoutActivityTypeUnknown = 0,
    kAFWorkoutActivityTypeOther = 1,
    kAFWorkoutActivityTypeCycling = 2,
    kAFWorkoutActivityTypeElliptical = 3,
    kAFWorkoutActivityTypeRower = 4,
    kAFWorkoutActivityTypeRunning = 5,
    kAFWorkoutActivityTypeStairStepper = 6,
    kAFWorkoutActivityTypeWalking = 7,
};
enum AFWorkoutLocationType : int64_t {
    kAFWorkoutLocationTypeUnknown = 0,
    kAFWorkoutLocationTypeIndoor = 1,
    kAFWorkoutLocationTypeOutdoor = 2,
};
enum AFWorkoutGoalType : int64_t {
    kAFWorkoutGoalTypeNone = 0,
    kAFWorkoutGoalTypeEnergy = 1,
    kAFWorkoutGoalTypeDistance = 2,
    kAFWorkoutGoalTypeTime = 3,
};

// A goal amount as spoken: a health unit symbol ("m", "mi", "kcal", "min", ...) and a finite value.
// Whether the unit fits the goal type and the value the app's limits is the app's to judge.
struct AFWorkoutGoalQuantity {
    std::string unit;
    double value = 0;
    bool operator==(const AFWorkoutGoalQuantity&) const = default;
};

class AFStartWorkoutRequest {
public:
    AFStartWorkoutRequest() = default;
    // The request dictionary: {"class": kAFStartWorkoutRequestClass, "workoutType": integer,
    // "location": integer, "goalType": integer, "goal": {"unit": text, "value": number}
    // (optional), "isOpenGoal": boolean, "skipActivitySetup": boolean}. Numbers are kept as given
    // (the app maps values it does not know to none); a missing or mistyped member reads as 0/NO,
    // a goal that is not a unit with a finite value as none. Another kind, or not a dictionary, is
    // an error.
    static Result<AFStartWorkoutRequest> fromDictionary(const plist::Value& dictionary);
    plist::Value dictionary() const;

    int64_t workoutActivityType() const { return activityType_; }
    int64_t workoutLocationType() const { return locationType_; }
    int64_t workoutGoalType() const { return goalType_; }
    const std::optional<AFWorkoutGoalQuantity>& workoutGoalQuantity() const { return goalQuantity_; }
    bool isOpenGoal() const { return openGoal_; }
    bool skipActivitySetup() const { return skipActivitySetup_; }

    void setWorkoutActivityType(int64_t v) { activityType_ = v; }
    void setWorkoutLocationType(int64_t v) { locationType_ = v; }
    void setWorkoutGoalType(int64_t v) { goalType_ = v; }
    void setWorkoutGoalQuantity(std::optional<AFWorkoutGoalQuantity> q) { goalQuantity_ = std::move(q); }
    void setIsOpenGoal(bool v) { openGoal_ = v; }
    void setSkipActivitySetup(bool v) { skipActivitySetup_ = v; }

    bool operator==(const AFStartWorkoutRequest&) const = default;

private:
    int64_t activityType_ = kAFWorkoutActivityTypeUnknown;
    int64_t locationType_ = kAFWorkoutLocationTypeUnknown;
    int64_t goalType_ = kAFWorkoutGoalTypeNone;
    std::optional<AFWorkoutGoalQuantity> goalQuantity_;
    bool openGoal_ = false;
    bool skipActivitySetup_ = false;
};

// Target states: 0 active, 1 paused, 2 stopped.
enum AFWorkoutState : int64_t { kAFWorkoutStateActive = 0, kAFWorkoutStatePaused = 1, kAFWorkoutStateStopped = 2 };

class AFSetWorkoutStateRequest {
public:
    // {"class": kAFSetWorkoutStateRequestClass, "state": 0-2}; a state outside 0-2 or missing is
    // an error, as is another kind.
    static Result<AFSetWorkoutStateRequest> fromDictionary(const plist::Value& dictionary);
    plist::Value dictionary() const;
    int64_t workoutState() const { return state_; }
    void setWorkoutState(int64_t s) { state_ = s; }

private:
    int64_t state_ = kAFWorkoutStateActive;
};

// {"class": kAFVeloraRequestSucceededResponseClassName}: what a carried-out request answers.
plist::Value AFVeloraRequestSucceededResponse();

// One task handed to the app: its request and, once the app answered, the answer. A task is
// answered once, with a response or an error; later answers are logged and dropped. The answer
// handler (when given) hears the answer on the answering thread. Thread-safe.
class AFVeloraTask : public std::enable_shared_from_this<AFVeloraTask> {
public:
    using AnswerHandler =
        std::function<void(const AFVeloraTask& task, const std::optional<plist::Value>& response, const std::optional<Error>& error)>;

    static std::shared_ptr<AFVeloraTask> create(plist::Value request, std::string requestId, AnswerHandler handler = {});
    // The task of launch options (see above); none when they carry none. Malformed options (a
    // request that is not a dictionary, an identifier that is not text) are logged and give none.
    static std::shared_ptr<AFVeloraTask> fromLaunchOptions(const plist::Value& launchOptions, AnswerHandler handler = {});
    ~AFVeloraTask();

    const plist::Value& request() const { return request_; }
    const std::string& requestId() const { return requestId_; }
    // The request's "class"; empty when it has none.
    std::string requestClass() const;
    // The request read as that kind; an error for another kind or form.
    Result<AFStartWorkoutRequest> startWorkoutRequest() const;
    Result<AFSetWorkoutStateRequest> setWorkoutStateRequest() const;

    void completeWithResponse(plist::Value response);
    void fail(Error error);

    bool isAnswered() const;
    std::optional<plist::Value> response() const;
    std::optional<Error> error() const;

private:
    AFVeloraTask(plist::Value request, std::string requestId, AnswerHandler handler);
    void answer(std::optional<plist::Value> response, std::optional<Error> error);

    const plist::Value request_;
    const std::string requestId_;
    const AnswerHandler handler_;
    mutable std::mutex m_;
    bool answered_ = false;
    std::optional<plist::Value> response_;
    std::optional<Error> error_;
};
using AFVeloraTaskPtr = std::shared_ptr<AFVeloraTask>;

}  // namespace kestros::af
