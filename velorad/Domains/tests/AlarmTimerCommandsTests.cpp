// The server's alarm and timer commands through their task services, against the time app's stores
// in a temporary device root.
#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/timeapp/TimeApp.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAlarmTransformer.h"
#include "velorad/Domains/VLDAssistantRequests.h"
#include "velorad/Domains/VLDTimerTransformer.h"

namespace {

using kestros::Error;
using kestros::plist::Value;
using namespace kestros::vco;

// Sends server commands, built as dictionaries, through the timer and alarm task services and
// checks both the reply and what the store holds afterwards. On the full path a transformer turns
// the command into a request, a handler carries it out on the store, and the transformer turns the
// response into the reply. Other tests call a transformer, a handler or a conversion function
// alone to pin down one step. Answers come through callbacks, so the fixture's helpers drain the
// queues before they return a result.
Value num(int64_t v) { return Value::integer(v); }

// An object embedded in a command, such as a timer or an alarm. It has no ids of its own, unlike
// what command() builds.
Value object(const char* group, const char* cls, Value properties) {
    return Value::dictionary({{"class", Value(cls)}, {"group", Value(group)}, {"properties", std::move(properties)}});
}

// The two ids differ on purpose. A reply must name the command's aceId in its refId, so the tests
// expect "cmd-1" there, and "req-1" would show that the wrong one was copied.
AceObjectPtr command(const char* group, const char* cls, Value properties = Value::dictionary({})) {
    auto made = AceObject::newAceObjectWithDictionary(Value::dictionary(
        {{"class", Value(cls)}, {"group", Value(group)}, {"aceId", Value("cmd-1")}, {"refId", Value("req-1")}, {"properties", std::move(properties)}}));
    // A gtest ASSERT cannot be used in a function that returns a value, so a failed build is
    // recorded here and null is returned.
    EXPECT_TRUE(made);
    return made ? *made : nullptr;
}

Value texts(std::vector<std::string> list) {
    std::vector<Value> out;
    for (auto& s : list) out.emplace_back(s);
    return Value::array(std::move(out));
}

// An element that is no string becomes "?", which keeps the length and makes a comparison fail
// visibly. A missing list and an empty one both give an empty result.
std::vector<std::string> strings(const std::optional<Value>& list) {
    std::vector<std::string> out;
    if (list && list->isArray())
        for (const auto& e : list->elements()) out.push_back(e.isString() ? e.stringValue() : "?");
    return out;
}

class CommandsTest : public kestros::testing::DeviceTest {
protected:
    template <class Transformer, class Handler>
    std::shared_ptr<VLDVeloraTaskService> service(const char* group, const char* cls) {
        // One transformer object is passed twice, because it serves both directions: command to
        // request and response to reply.
        auto transformer = std::make_shared<Transformer>();
        return VLDVeloraTaskService::initWithCommandType(VLDServiceCommandType::initWithDomainName(group, cls), transformer,
                                                         transformer, std::make_shared<Handler>());
    }
    // The reply a task service gives the command; a translation failure is none with its error.
    std::pair<AceObjectPtr, std::optional<Error>> run(const AceObjectPtr& cmd) {
        // The service is chosen by the command's group and registered for the command's own class.
        // Each group other than the timer one gets the alarm service, which lets a test send a
        // class the alarm transformer does not know.
        auto svc = cmd->groupIdentifier() == VCOTimerGroupIdentifier
                       ? service<VLDTimerTransformer, VLDTimerRequestHandler>(VCOTimerGroupIdentifier, cmd->encodedClassName().c_str())
                       : service<VLDAlarmTransformer, VLDAlarmRequestHandler>(VCOAlarmGroupIdentifier, cmd->encodedClassName().c_str());
        // Stays unset until the callback runs, so an answer that never came is told apart from an
        // answer with a null reply.
        std::optional<std::pair<AceObjectPtr, std::optional<Error>>> out;
        svc->handleCommand(cmd, cmd->groupIdentifier(), [&](AceObjectPtr r, std::optional<Error> e) { out.emplace(r, e); });
        // The service is a local that lives past this call, so it is still there for work that was
        // queued.
        drain();
        EXPECT_TRUE(out);
        return out.value_or(std::pair<AceObjectPtr, std::optional<Error>>{});
    }
    // Runs only the first half of the path, from command to request. No handler is involved, so
    // the request is built but not carried out.
    std::optional<VLDVeloraRequest> requestFor(const AceObjectPtr& cmd) {
        std::optional<VLDVeloraRequest> out;
        // An empty result can mean that the command represents no request or that no answer came.
        // This flag separates the two.
        bool called = false;
        auto transformer = VLDAlarmTransformer();
        auto timers = VLDTimerTransformer();
        auto done = [&](std::optional<VLDVeloraRequest> r) {
            called = true;
            out = std::move(r);
        };
        if (cmd->groupIdentifier() == VCOTimerGroupIdentifier)
            timers.getVeloraRequestForClientBoundAceCommand(cmd, done);
        else
            transformer.getVeloraRequestForClientBoundAceCommand(cmd, done);
        drain();
        EXPECT_TRUE(called);
        return out;
    }
    std::shared_ptr<VLDAlarmStoring> alarms() {
        std::shared_ptr<VLDAlarmStoring> s;
        VLDGetAlarmStore([&](std::shared_ptr<VLDAlarmStoring> got) { s = std::move(got); });
        drain();
        return s;
    }
    std::vector<VLDTaskAlarm> allAlarms() {
        std::vector<VLDTaskAlarm> out;
        // Empty criteria with options 0 restrict nothing, so all stored alarms come back.
        alarms()->fetchAlarmsMeetingCriteria({}, 0, [&](std::vector<VLDTaskAlarm> r, std::optional<Error>) { out = std::move(r); });
        drain();
        return out;
    }
    // Returns the alarm as the store gave it back, since the identifier is assigned there and the
    // tests need it to build URLs. If adding fails, the test is marked failed and the input alarm
    // is returned without an identifier.
    VLDTaskAlarm addAlarm(int64_t hour, int64_t minute, int64_t days, std::optional<std::string> label = std::nullopt) {
        VLDTaskAlarm a;
        a.hourOfDay = hour;
        a.minuteOfHour = minute;
        a.daysOfWeek = days;
        a.label = std::move(label);
        a.enabled = true;
        std::optional<VLDTaskAlarm> stored;
        alarms()->addAlarm(a, [&](std::optional<VLDTaskAlarm> r, std::optional<Error>) { stored = r; });
        drain();
        EXPECT_TRUE(stored && stored->identifier);
        return stored.value_or(a);
    }
    // Two callbacks are nested here, first for the store and then for its timer. Without a timer a
    // default one is returned, so callers can compare fields directly.
    VLDTaskTimer timer() {
        std::optional<VLDTaskTimer> out;
        VLDGetTimerStore([&](std::shared_ptr<VLDTimerStoring> s) {
            s->getTimer([&](std::optional<VLDTaskTimer> t, std::optional<Error>) { out = t; });
        });
        drain();
        return out.value_or(VLDTaskTimer{});
    }
};

// ---- timers ----------------------------------------------------------------------------------------------

TEST_F(CommandsTest, TimerCommandsDriveTheStoreAndAnswerTheirCompletedReplies) {
    // The duration comes inside a timer object here; the next test gives it directly on the
    // command.
    auto [setReply, setError] = run(command(VCOTimerGroupIdentifier, VCOTimerSetClassIdentifier,
                                            Value::dictionary({{"timer", object(VCOTimerGroupIdentifier, "TimerObject",
                                                                                Value::dictionary({{"timerValue", num(300)}}))}})));
    ASSERT_TRUE(setReply);
    EXPECT_EQ(setReply->encodedClassName(), VCOTimerSetCompletedClassIdentifier);
    EXPECT_EQ(setReply->refId(), "cmd-1");
    EXPECT_EQ(timer().state, kVLDTaskTimerStateRunning);
    EXPECT_EQ(timer().value, 300.0);

    // Moves the test's clock on while the timer runs: 300 - 100 leaves the 200 seconds that the
    // pause must hold.
    advance(std::chrono::seconds(100));
    // The rows are one sequence on the same timer, so their order matters: each starts from the
    // state the row before it left.
    const struct {
        const char* cls;
        const char* completed;
        int64_t state;
        double value;
    } cases[] = {
        {VCOTimerPauseClassIdentifier, VCOTimerPauseCompletedClassIdentifier, kVLDTaskTimerStatePaused, 200},
        {VCOTimerResumeClassIdentifier, VCOTimerResumeCompletedClassIdentifier, kVLDTaskTimerStateRunning, 200},
        {VCOTimerCancelClassIdentifier, VCOTimerCancelCompletedClassIdentifier, kVLDTaskTimerStateStopped, 0},
        // Resume restarts a stopped timer with the last duration.
        {VCOTimerResumeClassIdentifier, VCOTimerResumeCompletedClassIdentifier, kVLDTaskTimerStateRunning, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cls);
        auto [reply, error] = run(command(VCOTimerGroupIdentifier, c.cls));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->encodedClassName(), c.completed);
        EXPECT_EQ(timer().state, c.state);
        // The clock stands still between the rows, so the resumed timer still shows exactly 200.
        EXPECT_EQ(timer().value, c.value);
    }
}

TEST_F(CommandsTest, TimerGetAnswersTheStoresTimerAsTheServersObject) {
    // A set command may carry the value itself instead of a timer object.
    run(command(VCOTimerGroupIdentifier, VCOTimerSetClassIdentifier, Value::dictionary({{"timerValue", num(90)}})));
    EXPECT_EQ(timer().value, 90.0);
    // The timer is stopped before it is read, so the get command must report a stopped timer and
    // not answer with an error or nothing.
    run(command(VCOTimerGroupIdentifier, VCOTimerCancelClassIdentifier));
    auto [reply, error] = run(command(VCOTimerGroupIdentifier, VCOTimerGetClassIdentifier));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->encodedClassName(), VCOTimerGetCompletedClassIdentifier);
    // The reply carries the timer as an embedded object, so its fields are read from the nested
    // properties and not from the reply itself.
    auto properties = vld_embeddedObjectProperties(reply->anyProperty("timer"));
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->getString("state"), VCOTimerStateStoppedValue);
    // The value is what the store reports as remaining.
    EXPECT_EQ(properties->getDouble("timerValue"), timer().value);
}

TEST_F(CommandsTest, TaskTimerStatesMapToTheServersStates) {
    auto get = command(VCOTimerGroupIdentifier, VCOTimerGetClassIdentifier);
    // The states are written as plain numbers, so the table also covers values outside the known
    // range. For 4 and -1 a reply with a timer is still expected, only without a "state" property.
    const std::pair<int64_t, std::optional<std::string>> cases[] = {
        {0, VCOTimerStateUndefinedValue}, {1, VCOTimerStateRunningValue}, {2, VCOTimerStateStoppedValue},
        {3, VCOTimerStatePausedValue},    {4, std::nullopt},              {-1, std::nullopt}};
    for (const auto& [state, text] : cases) {
        // The response is made by hand, which allows states to be tested without bringing the
        // store into them.
        auto reply = vld_timerResponseForResponse(
            get, Value::dictionary({{"class", Value(kAFGetTimerResponseClass)}, {"timer", vld_timerRecord({state, 5.0})}}));
        ASSERT_TRUE(reply);
        auto properties = vld_embeddedObjectProperties(reply->anyProperty("timer"));
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->getString("state"), text) << state;
    }
    // A response of another kind gives no reply.
    EXPECT_FALSE(vld_timerResponseForResponse(get, vld_requestSucceededResponse()));
}

TEST_F(CommandsTest, TimerShowAndPerformBuildsItsActionsRequest) {
    // The action is a complete command in dictionary form, nested as a property of the outer
    // command.
    auto show = command(VCOTimerGroupIdentifier, VCOTimerShowAndPerformTimerActionClassIdentifier,
                        Value::dictionary({{"timerAction", command(VCOTimerGroupIdentifier, VCOTimerPauseClassIdentifier)->dictionary()}}));
    auto request = requestFor(show);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->commandClass, kAFSetTimerRequestClass);
    // A pause has no request class of its own: it travels as a set request whose timer record has
    // the paused state.
    EXPECT_EQ(vld_timerFromRecord(*request->payload.get("timer"))->state, kVLDTaskTimerStatePaused);
    // The reply is chosen by the outer command, so it is the general success and not the pause's
    // completed reply.
    auto reply = VLDTimerTransformer().aceCommandForVeloraResponse(vld_requestSucceededResponse(), std::nullopt, show);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->encodedClassName(), VCOCommandSucceededClassIdentifier);

    // An action that is no command, or that nests another show-and-perform, represents nothing.
    for (Value action : {Value("pause"), show->dictionary()})
        EXPECT_FALSE(requestFor(command(VCOTimerGroupIdentifier, VCOTimerShowAndPerformTimerActionClassIdentifier,
                                        Value::dictionary({{"timerAction", action}}))));
}

TEST_F(CommandsTest, HandlersRefuseRequestsOfOtherKindsWithTheNotHandledError) {
    // The request asks to show a timer. The timer handler has to refuse it as well, though it
    // belongs to the same group.
    const VLDVeloraRequest foreign{"r", "AFShowTimerRequest", Value::dictionary({{"class", Value(kAFShowTimerRequestClass)}})};
    for (VLDVeloraRequestHandler* handler :
         std::initializer_list<VLDVeloraRequestHandler*>{new VLDTimerRequestHandler, new VLDAlarmRequestHandler}) {
        std::optional<Error> error;
        handler->handleVeloraRequest(foreign, {}, [&](std::optional<Value> r, std::optional<Error> e) {
            EXPECT_FALSE(r);
            error = e;
        });
        // The queues are drained before the handler is deleted below, so an answer still pending
        // finds the handler alive.
        drain();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kAFVeloraRequestNotHandledErrorCode);
        delete handler;
    }
}

TEST_F(CommandsTest, StoreErrorsBecomeTheGenericErrorReply) {
    // The time app refuses a countdown it cannot run.
    auto [reply, error] = run(command(VCOTimerGroupIdentifier, VCOTimerSetClassIdentifier,
                                      Value::dictionary({{"timerValue", num(-5)}})));
    // An error from the store does not leave the caller without a reply: it is turned into a
    // failed command that refers to "cmd-1" like other replies.
    ASSERT_TRUE(reply);
    auto failed = VCOCast<VCOCommandFailed>(reply);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->errorCode(), VCOGenericErrorErrorCode);
    EXPECT_EQ(failed->refId(), "cmd-1");
    EXPECT_FALSE(failed->reason());
    // A command the transformer does not represent is the task service's translation failure.
    auto [none, translation] = run(command(VCOAlarmGroupIdentifier, VCOTimerGetClassIdentifier));
    // The class is a timer one under the alarm group, so run() picks the alarm service. Its
    // transformer makes no request from it, and the caller gets an error with no reply object,
    // unlike the store error above.
    EXPECT_FALSE(none);
    ASSERT_TRUE(translation);
    EXPECT_EQ(translation->code(), kVLDVeloraTaskServiceTranslationFailureErrorCode);
}

// ---- alarms ----------------------------------------------------------------------------------------------

TEST(AlarmConversions, DaysAndInternalURLs) {
    // Each day is one bit, counted up from Monday: Monday is 1 and Sunday is 64, which makes 65.
    // "Never" and unknown names add nothing.
    EXPECT_EQ(vld_daysOfWeekForFrequency({"Monday", "Sunday", "Never", "Blursday"}), 65);
    EXPECT_EQ(vld_daysOfWeekForFrequency({}), 0);
    // The way back lists the days in week order. No days at all gives the single entry for never
    // instead of an empty list, so the two directions are not exact mirrors.
    EXPECT_EQ(vld_frequencyForDaysOfWeek(65), (std::vector<std::string>{"Monday", "Sunday"}));
    EXPECT_EQ(vld_frequencyForDaysOfWeek(0), (std::vector<std::string>{VCOAlarmDayOfWeekNeverValue}));
    // The identifier is percent-encoded into the URL, so the space becomes %20 and the next check
    // must get it back unchanged.
    EXPECT_EQ(vld_internalAlarmURL("wake up"), "velora-alarm-internal:wake%20up");
    EXPECT_EQ(vld_alarmIdentifierForInternalURL(*vld_internalAlarmURL("wake up")), "wake up");
    EXPECT_FALSE(vld_internalAlarmURL(std::nullopt));
    // One URL has another scheme, one has an escape that is not hexadecimal and one has an escape
    // that is cut short. None may yield an identifier, not even a partial one.
    for (const char* foreign : {"https://example.invalid/1", "velora-alarm-internal:%zz", "velora-alarm-internal:%2"})
        EXPECT_FALSE(vld_alarmIdentifierForInternalURL(foreign)) << foreign;
}

TEST_F(CommandsTest, AlarmCreateStoresTheAlarmAndAnswersItsURL) {
    // The command gives no frequency, and "enabled" comes as the number 1 instead of a boolean.
    // The stored alarm must then have no repeat days and be switched on.
    auto [reply, error] = run(command(VCOAlarmGroupIdentifier, VCOAlarmCreateClassIdentifier,
                                      Value::dictionary({{"alarmToCreate", object(VCOAlarmGroupIdentifier, "AlarmObject",
                                                                                  Value::dictionary({{"hour", num(6)},
                                                                                                     {"minute", num(45)},
                                                                                                     {"enabled", num(1)},
                                                                                                     {"label", Value("Run")}}))}})));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->encodedClassName(), VCOAlarmCreateCompletedClassIdentifier);
    auto stored = allAlarms();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].hourOfDay, 6);
    EXPECT_EQ(stored[0].minuteOfHour, 45);
    EXPECT_EQ(stored[0].daysOfWeek, 0);
    EXPECT_TRUE(stored[0].enabled);
    // The identifier exists only once the store has added the alarm, so the expected URL is built
    // from the stored alarm and not from the command.
    EXPECT_EQ(reply->stringProperty("alarmId"), vld_internalAlarmURL(stored[0].identifier));
}

TEST_F(CommandsTest, AlarmSearchSendsTheOptionsOfTheFieldsGivenAndAnswersServerObjects) {
    // The options are a bit mask of the fields the command gives. Hour is 8 and enabled is 2, so
    // both together make 10; identifier is 1. Frequency, label and minute share 52, which is 4 +
    // 16 + 32. The minute there is 0 and still counts, because the bit stands for a field being
    // given and not for its value.
    const struct {
        Value properties;
        int64_t options;
    } cases[] = {
        {Value::dictionary({{"hour", num(7)}}), 8},
        {Value::dictionary({{"hour", num(7)}, {"enabled", Value(true)}}), 10},
        {Value::dictionary({{"identifier", Value("https://example.invalid/x")}}), 1},
        {Value::dictionary({{"frequency", texts({"Monday"})}, {"label", Value("Run")}, {"minute", num(0)}}), 52},
    };
    for (const auto& c : cases) {
        auto request = requestFor(command(VCOAlarmGroupIdentifier, VCOAlarmSearchClassIdentifier, c.properties));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->payload.getInt("options"), c.options);
    }
    // Two alarms with different hours are stored, so a search that ignored its criterion would
    // return both.
    auto monSun = addAlarm(7, 0, 65);
    addAlarm(8, 0, 0);
    auto [reply, error] = run(command(VCOAlarmGroupIdentifier, VCOAlarmSearchClassIdentifier,
                                      Value::dictionary({{"hour", num(7)}})));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->encodedClassName(), VCOAlarmSearchCompletedClassIdentifier);
    auto results = reply->anyProperty("results");
    ASSERT_TRUE(results && results->isArray());
    ASSERT_EQ(results->elements().size(), 1u);
    auto found = vld_embeddedObjectProperties(results->elements()[0]);
    // The stored mask 65 has to come back as day names, in the form the server uses.
    EXPECT_EQ(strings(found->getArray("frequency")), (std::vector<std::string>{"Monday", "Sunday"}));
    EXPECT_EQ(found->getString("identifier"), vld_internalAlarmURL(monSun.identifier));
    // A foreign identifier matches nothing.
    auto [none, e] = run(command(VCOAlarmGroupIdentifier, VCOAlarmSearchClassIdentifier,
                                 Value::dictionary({{"identifier", Value("https://example.invalid/x")}})));
    ASSERT_TRUE(none);
    // The identifier option stays set for a foreign identifier, as the table above shows with 1.
    // Dropping it would leave a search without criteria that returns all alarms.
    EXPECT_TRUE(none->anyProperty("results")->elements().empty());
}

TEST_F(CommandsTest, AlarmUpdateAppliesEveryModificationInOrderToOneCopy) {
    // The starting mask 1 means Monday only.
    auto alarm = addAlarm(6, 0, 1, std::string("Early"));
    auto url = *vld_internalAlarmURL(alarm.identifier);
    auto modification = [&](Value properties) { return object(VCOAlarmGroupIdentifier, "AlarmModification", std::move(properties)); };
    // The first and third modifications name the same alarm, and the one between them has a
    // foreign URL. That one must be skipped without stopping the third, and the third must build
    // on the result of the first.
    auto [reply, error] = run(command(
        VCOAlarmGroupIdentifier, VCOAlarmUpdateClassIdentifier,
        Value::dictionary({{"modifications",
                            Value::array({modification(Value::dictionary({{"alarmId", Value(url)}, {"hour", num(7)},
                                                                          {"addedFrequency", texts({"Friday"})}})),
                                          modification(Value::dictionary({{"alarmId", Value("https://example.invalid/1")},
                                                                          {"hour", num(3)}})),
                                          modification(Value::dictionary({{"alarmId", Value(url)}, {"hour", num(8)},
                                                                          {"label", Value("Late")},
                                                                          {"removedFrequency", texts({"Monday"})}}))})}})));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->encodedClassName(), VCOAlarmUpdateCompletedClassIdentifier);
    // The alarm was modified twice but is listed once.
    EXPECT_EQ(strings(reply->anyProperty("alarmIds")), std::vector<std::string>{url});
    auto stored = allAlarms();
    ASSERT_EQ(stored.size(), 1u);
    // The hour goes from 6 to 7 and then to 8. The skipped modification's 3 must not show up.
    EXPECT_EQ(stored[0].hourOfDay, 8);
    EXPECT_EQ(stored[0].label, "Late");
    // Friday added to Monday, then Monday removed.
    EXPECT_EQ(stored[0].daysOfWeek, 16);

    // Alarms the store does not know: an empty update, an empty reply.
    auto [empty, e] = run(command(VCOAlarmGroupIdentifier, VCOAlarmUpdateClassIdentifier,
                                  Value::dictionary({{"modifications", Value::array({modification(Value::dictionary(
                                                                           {{"alarmId", Value("velora-alarm-internal:nobody")}}))})}})));
    // An unknown alarm does not make an update fail; the reply just names no alarms. Deleting,
    // tested next, behaves differently.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(strings(empty->anyProperty("alarmIds")).empty());
}

TEST_F(CommandsTest, AlarmDeleteRemovesKnownAlarmsAndReportsUnknownOnes) {
    auto alarm = addAlarm(6, 0, 0);
    // The URL has the right form, but no stored alarm has that identifier, so the deletion has to
    // answer with a failed command. The real alarm must still be there for the second deletion.
    auto [unknown, e1] = run(command(VCOAlarmGroupIdentifier, VCOAlarmDeleteClassIdentifier,
                                     Value::dictionary({{"alarmIds", texts({"velora-alarm-internal:nobody"})}})));
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(VCOCast<VCOCommandFailed>(unknown));
    auto [reply, e2] = run(command(VCOAlarmGroupIdentifier, VCOAlarmDeleteClassIdentifier,
                                   Value::dictionary({{"alarmIds", texts({*vld_internalAlarmURL(alarm.identifier)})}})));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->encodedClassName(), VCOAlarmDeleteCompletedClassIdentifier);
    EXPECT_TRUE(allAlarms().empty());
}

TEST_F(CommandsTest, AlarmShowAndPerformBuildsItsActionsRequest) {
    auto alarm = addAlarm(6, 0, 0);
    auto url = *vld_internalAlarmURL(alarm.identifier);
    // The nested delete command names its alarm by URL, as the server would send it.
    auto show = command(VCOAlarmGroupIdentifier, VCOAlarmShowAndPerformAlarmActionClassIdentifier,
                        Value::dictionary({{"alarmAction", command(VCOAlarmGroupIdentifier, VCOAlarmDeleteClassIdentifier,
                                                                   Value::dictionary({{"alarmIds", texts({url})}}))
                                                               ->dictionary()}}));
    auto request = requestFor(show);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->commandClass, kAFDeleteAlarmRequestClass);
    // The request carries the plain identifier, so the URL was already unpacked while the request
    // was built.
    EXPECT_EQ(strings(*request->payload.getArray("alarmIdentifiers")), std::vector<std::string>{*alarm.identifier});
    // As with the timers, the outer command decides the reply, which is the general success and
    // not the completed reply of a deletion.
    auto reply = VLDAlarmTransformer().aceCommandForVeloraResponse(vld_requestSucceededResponse(), std::nullopt, show);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->encodedClassName(), VCOCommandSucceededClassIdentifier);
    // Handed to the app, not carried out here; the app's taskmaster answers with the launch.
    EXPECT_EQ(allAlarms().size(), 1u);
    // This response has no class, only the launch result, and must be accepted as a success too.
    auto delivered = VLDAlarmTransformer().aceCommandForVeloraResponse(Value::dictionary({{"launched", Value(true)}}), std::nullopt, show);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->encodedClassName(), VCOCommandSucceededClassIdentifier);

    auto showAlarm = requestFor(command(VCOAlarmGroupIdentifier, VCOAlarmAlarmShowClassIdentifier,
                                        Value::dictionary({{"alarmIds", texts({url, "https://example.invalid/2"})}})));
    ASSERT_TRUE(showAlarm);
    // Of the two URLs only the first leads to a stored alarm; the foreign one is left out and does
    // not make the whole request fail.
    EXPECT_EQ(showAlarm->payload.getArray("alarms")->elements().size(), 1u);
}

}  // namespace
