// The workout tasks as the workout app reads them: requests of the assistant's form, the task from
// the launch options it is opened with, and its one answer.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFWorkoutTasks.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::af {
namespace {

using plist::Value;

class AFWorkoutTasksTest : public testing::DeviceTest {};

// Called with no extras it gives the barest request that still parses, which the state test also
// uses as a request of the wrong kind.
Value startRequest(std::vector<plist::Entry> extra) {
    plist::Dictionary d;
    d.set("class", Value(kAFStartWorkoutRequestClass));
    for (auto& [k, v] : extra) d.set(k, v);
    return std::move(d).freeze();
}

TEST_F(AFWorkoutTasksTest, ReadsStartWorkoutRequestsAndRefusesOtherKinds) {
    const Value fiveKilometres = Value::dictionary({{"unit", Value("m")}, {"value", Value(5000.0)}});
    // Only a wrong or missing kind, or a value that is no dictionary, makes parsing fail. Other
    // members fall back one by one to 0, nullopt or false, without conversion: location true reads
    // as 0 and skipActivitySetup 1 as false. In rows with ok false the remaining columns are not
    // compared.
    const struct {
        const char* what;
        Value dictionary;
        bool ok;
        int64_t activity, location, goalType;
        std::optional<AFWorkoutGoalQuantity> goal;
        bool skip;
    } cases[] = {
        {"an outdoor run to 5 km",
         startRequest({{"workoutType", Value::integer(int64_t{5})}, {"location", Value::integer(int64_t{2})},
                       {"goalType", Value::integer(int64_t{2})}, {"goal", fiveKilometres}, {"skipActivitySetup", Value(true)}}),
         true, 5, 2, 2, AFWorkoutGoalQuantity{"m", 5000}, true},
        {"nothing but the kind", startRequest({}), true, 0, 0, 0, std::nullopt, false},
        {"a type outside 1-7 is kept for the app to map", startRequest({{"workoutType", Value::integer(int64_t{42})}}), true, 42, 0, 0,
         std::nullopt, false},
        {"mistyped members read as none",
         startRequest({{"workoutType", Value("running")}, {"location", Value(true)}, {"skipActivitySetup", Value::integer(int64_t{1})},
                       {"goal", Value("5 km")}}),
         true, 0, 0, 0, std::nullopt, false},
        {"a goal without a finite value is none",
         startRequest({{"goalType", Value::integer(int64_t{1})},
                       {"goal", Value::dictionary({{"unit", Value("kcal")}, {"value", Value(std::numeric_limits<double>::infinity())}})}}),
         true, 0, 0, 1, std::nullopt, false},
        {"a goal without a unit is none",
         startRequest({{"goal", Value::dictionary({{"unit", Value("")}, {"value", Value(3.0)}})}}), true, 0, 0, 0, std::nullopt, false},
        {"another kind", Value::dictionary({{"class", Value(kAFSetWorkoutStateRequestClass)}}), false, 0, 0, 0, std::nullopt, false},
        {"no kind", Value::dictionary({{"workoutType", Value::integer(int64_t{5})}}), false, 0, 0, 0, std::nullopt, false},
        {"not a dictionary", Value::array({}), false, 0, 0, 0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto r = AFStartWorkoutRequest::fromDictionary(c.dictionary);
        // Must be an ASSERT: the checks below dereference r, which holds a request only when
        // parsing succeeded.
        ASSERT_EQ(r.ok(), c.ok) << c.what;
        if (!r) {
            EXPECT_EQ(r.error().domain(), kAFVeloraTaskErrorDomain) << c.what;
            continue;
        }
        EXPECT_EQ(r->workoutActivityType(), c.activity) << c.what;
        EXPECT_EQ(r->workoutLocationType(), c.location) << c.what;
        EXPECT_EQ(r->workoutGoalType(), c.goalType) << c.what;
        // A dropped goal leaves its type alone: the infinite kcal goal reads as nullopt while
        // goalType stays 1.
        EXPECT_EQ(r->workoutGoalQuantity(), c.goal) << c.what;
        EXPECT_EQ(r->skipActivitySetup(), c.skip) << c.what;
        // Compares the parsed requests and not the dictionaries, because the source may hold
        // members the parser ignored. A workoutType of "running" reads as 0, and must read as 0
        // again from the dictionary written out.
        auto again = AFStartWorkoutRequest::fromDictionary(r->dictionary());
        ASSERT_TRUE(again) << c.what;
        EXPECT_EQ(*again, *r) << c.what << ": its dictionary reads back";
    }
}

TEST_F(AFWorkoutTasksTest, ReadsSetWorkoutStateRequestsWithATargetState) {
    // Takes the state as a Value so that a case can pass one of the wrong type.
    auto request = [](Value state) { return Value::dictionary({{"class", Value(kAFSetWorkoutStateRequestClass)}, {"state", std::move(state)}}); };
    for (int64_t state : {0, 1, 2}) {
        auto r = AFSetWorkoutStateRequest::fromDictionary(request(Value::integer(state)));
        ASSERT_TRUE(r) << state;
        EXPECT_EQ(r->workoutState(), state);
    }
    // 3 is the first number past the accepted 0 to 2. Unlike an unfamiliar workoutType, which is
    // kept, a state out of range or mistyped refuses the whole request.
    EXPECT_FALSE(AFSetWorkoutStateRequest::fromDictionary(request(Value::integer(int64_t{3}))));
    EXPECT_FALSE(AFSetWorkoutStateRequest::fromDictionary(request(Value("paused"))));
    EXPECT_FALSE(AFSetWorkoutStateRequest::fromDictionary(startRequest({})));
}

TEST_F(AFWorkoutTasksTest, ATaskComesFromTheLaunchOptionsAndIsAnsweredOnce) {
    const Value request = startRequest({{"workoutType", Value::integer(int64_t{7})}});
    std::vector<std::string> answers;
    // Flattens each answer to one string, so the list shows order, count and content together. A
    // failure with code 103 and no response gives "req-17 failed 103"; a success ends in the class
    // of its response.
    auto record = [&](const AFVeloraTask& task, const std::optional<Value>& response, const std::optional<Error>& error) {
        answers.push_back(task.requestId() + (error ? " failed " + std::to_string(error->code()) : " completed ") +
                          (response ? response->getString("class").value_or("") : ""));
    };
    auto task = AFVeloraTask::fromLaunchOptions(
        Value::dictionary({{kAFVeloraTaskLaunchOptionKey, request}, {kAFVeloraTaskRequestIdLaunchOptionKey, Value("req-17")}}), record);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->requestClass(), kAFStartWorkoutRequestClass);
    ASSERT_TRUE(task->startWorkoutRequest());
    // Ties the number 7 in the request to the named constant for walking.
    EXPECT_EQ(task->startWorkoutRequest()->workoutActivityType(), kAFWorkoutActivityTypeWalking);
    // The accessor for the other kind of request gives nothing, so a caller can try each in turn.
    EXPECT_FALSE(task->setWorkoutStateRequest());
    // The first answer settles the task. The completion after it neither reaches the callback nor
    // sets a response, so error() and response() are not both filled.
    task->fail(AFStartWorkoutError(kAFStartWorkoutErrorCodeFitnessTrackingDisabled));
    task->completeWithResponse(AFVeloraRequestSucceededResponse());
    EXPECT_EQ(answers, std::vector<std::string>{"req-17 failed 103"}) << "the later answer is dropped";
    ASSERT_TRUE(task->error());
    EXPECT_TRUE(task->error()->is(kAFStartWorkoutErrorDomain, 103));
    EXPECT_FALSE(task->response());

    // Built without launch options, and with its own answered state: req-17 being settled does not
    // stop this one. Its answer is read with back() because the list still holds the earlier
    // failure.
    auto succeeded = AFVeloraTask::create(request, "req-18", record);
    succeeded->completeWithResponse(AFVeloraRequestSucceededResponse());
    EXPECT_EQ(answers.back(), std::string("req-18 completed ") + kAFVeloraRequestSucceededResponseClassName);

    // Options without a task, or with one of another form, give none.
    EXPECT_FALSE(AFVeloraTask::fromLaunchOptions(Value::dictionary({})));
    EXPECT_FALSE(AFVeloraTask::fromLaunchOptions(Value::dictionary({{kAFVeloraTaskLaunchOptionKey, Value("start")}})));
    // The request here is valid, but an id that is not a string is enough to give no task; it is
    // not replaced by an empty one.
    EXPECT_FALSE(AFVeloraTask::fromLaunchOptions(
        Value::dictionary({{kAFVeloraTaskLaunchOptionKey, request}, {kAFVeloraTaskRequestIdLaunchOptionKey, Value::integer(int64_t{4})}})));
    EXPECT_FALSE(AFVeloraTask::fromLaunchOptions(Value::array({})));
}

}  // namespace
}  // namespace kestros::af
