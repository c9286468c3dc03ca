// The workout, activity, maps, mail and messages commands turned into the apps' task requests,
// and the apps' outcomes into the replies.
#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAppDomainTransformers.h"
#include "velorad/Domains/VLDAssistantRequests.h"

namespace {

using kestros::Error;
using kestros::plist::Dictionary;
using kestros::plist::Value;
using namespace kestros::vco;
using namespace kestros::af;

// Builds the dictionary form of a nested object: class and group beside a separate properties
// dictionary. Commands have the same shape plus their two identifiers.
Value object(const char* cls, const char* group, Value properties) {
    return Value::dictionary({{"class", Value(cls)}, {"group", Value(group)}, {"properties", std::move(properties)}});
}

// Decodes a command from its dictionary form, as opposed to creating it directly. The fixed aceId
// "cmd-1" is what the tests later expect as the refId of the replies. If decoding fails, the
// reason is reported and null is returned.
AceObjectPtr command(const char* cls, const char* group, Value properties) {
    auto made = AceObject::newAceObjectWithDictionary(Value::dictionary(
        {{"class", Value(cls)}, {"group", Value(group)}, {"aceId", Value("cmd-1")}, {"refId", Value("req-1")}, {"properties", std::move(properties)}}));
    EXPECT_TRUE(made) << (made ? "" : made.error().description());
    return made ? *made : nullptr;
}

// Returns the payload of the request made for a command, or a null Value if there is none, which
// is how the tests check that a command was declined. Nothing is drained here, so the transformer
// has to call back before it returns.
Value payload(VLDAppDomainTransformer& t, const AceObjectPtr& c) {
    std::optional<VLDVeloraRequest> out;
    t.getVeloraRequestForClientBoundAceCommand(c, [&](std::optional<VLDVeloraRequest> r) { out = r; });
    return out ? out->payload : Value();
}

// Builds a start workout command. Without a goal the property is left out altogether, not set to
// null. The open goal flag is set in either case, so the tests can check that it is carried over
// independently of the goal.
AceObjectPtr workout(const char* category, const char* location, std::optional<Value> goal) {
    Dictionary p;
    p.set("workoutType", object("WorkoutType", VCOHealthGroupIdentifier,
                                Value::dictionary({{"workoutCategory", Value(category)}, {"workoutLocationType", Value(location)}})));
    if (goal) p.set("workoutGoal", object("WorkoutGoal", VCOHealthGroupIdentifier, *goal));
    p.set("isOpenGoal", Value(true));
    return command(VCOHLStartWorkoutClassIdentifier, VCOHealthGroupIdentifier, std::move(p).freeze());
}

TEST(AppDomainCommandsTest, AStartWorkoutCarriesTypeLocationAndAGoalOfItsUnit) {
    VLDWorkoutTransformer t;
    auto goal = [](const char* unit, double value) {
        return Value::dictionary({{"workoutGoalUnitType", Value(unit)}, {"goalValue", Value(value)}});
    };
    // Expected numbers for each command. A null unit means that the request must not contain a
    // goal quantity. The outdoor run of 5 miles becomes type 5, location 2 and goal type 2 with
    // unit "mi". Names outside the tables, such as "Orbit" and "Juggling", become 0 and do not
    // prevent the request.
    const struct {
        const char* what;
        AceObjectPtr command;
        int64_t type, location, goalType;
        const char* unit;
    } cases[] = {
        {"an outdoor run of 5 miles", workout(VCOHLWorkoutCategoryRunningValue, VCOHLWorkoutLocationTypeOutdoorValue, goal(VCOHLWorkoutGoalUnitTypeMileValue, 5)), 5, 2, 2, "mi"},
        {"30 minutes", workout(VCOHLWorkoutCategoryWalkingValue, VCOHLWorkoutLocationTypeIndoorValue, goal(VCOHLWorkoutGoalUnitTypeMinuteValue, 30)), 7, 1, 3, "min"},
        {"300 kilocalories", workout(VCOHLWorkoutCategoryRowerValue, "Orbit", goal(VCOHLWorkoutGoalUnitTypeKiloCalorieValue, 300)), 4, 0, 1, "kcal"},
        {"a goal without unit", workout(VCOHLWorkoutCategoryUnspecifiedValue, "", Value::dictionary({{"goalValue", Value(3.0)}})), 0, 0, 0, nullptr},
        {"no goal", workout("Juggling", VCOHLWorkoutLocationTypeOutdoorValue, std::nullopt), 0, 2, 0, nullptr},
    };
    for (const auto& c : cases) {
        const Value r = payload(t, c.command);
        EXPECT_EQ(vld_requestClass(r), kAFStartWorkoutRequestClass) << c.what;
        EXPECT_EQ(r.getInt("workoutType"), c.type) << c.what;
        EXPECT_EQ(r.getInt("location"), c.location) << c.what;
        EXPECT_EQ(r.getInt("goalType"), c.goalType) << c.what;
        EXPECT_EQ(r.getBool("isOpenGoal"), true) << c.what;
        if (c.unit) {
            ASSERT_TRUE(r.get("goal")) << c.what;
            EXPECT_EQ(r.get("goal")->getString("unit"), c.unit) << c.what;
        } else {
            // This also covers the goal that has a value of 3 but no unit: without a unit the
            // value is dropped and the goal type is 0.
            EXPECT_FALSE(r.contains("goal")) << c.what << ": no quantity";
        }
    }
    // The amount is passed on in the unit of the command without conversion, so 5 miles stay 5.0.
    EXPECT_EQ(payload(t, workout(VCOHLWorkoutCategoryRunningValue, "", goal(VCOHLWorkoutGoalUnitTypeMileValue, 5))).get("goal")->getDouble("value"), 5.0);

    // Wraps a state name in the nested object that the set state command carries.
    auto state = [](const char* value) {
        return command(VCOHLSetWorkoutStateClassIdentifier, VCOHealthGroupIdentifier,
                       Value::dictionary({{"targetWorkoutState", object("WorkoutState", VCOHealthGroupIdentifier,
                                                                        Value::dictionary({{"workoutStateValue", Value(value)}}))}}));
    };
    EXPECT_EQ(payload(t, state(VCOHLWorkoutStateWorkoutStateValuePausedValue)).getInt("state"), 1);
    EXPECT_EQ(payload(t, state(VCOHLWorkoutStateWorkoutStateValueActiveValue)).getInt("state"), 0);
    // An unrecognised state still makes a request, with 2 in place of the 0 for active or the 1
    // for paused.
    EXPECT_EQ(payload(t, state("Dancing")).getInt("state"), 2);
}

TEST(AppDomainCommandsTest, WorkoutErrorsFollowTheirTableAndOtherErrorsAreGeneric) {
    VLDWorkoutTransformer t;
    auto c = workout(VCOHLWorkoutCategoryRunningValue, VCOHLWorkoutLocationTypeOutdoorValue, std::nullopt);
    // Code 200 in the workout domain is in the table and gets its own error code. The reply refers
    // to the command through the command's aceId, not its refId.
    auto failed = VCOCast<VCOCommandFailed>(t.aceCommandForVeloraResponse(std::nullopt, Error(kAFWorkoutErrorDomain, 200), c));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->errorCode(), VCOHLWorkoutStartedAssumedIndoorErrorCode);
    EXPECT_EQ(failed->refId(), "cmd-1");
    // Same domain, but 150 is not in the table. The command still fails, only without an error
    // code, and does not fall back to the generic one.
    failed = VCOCast<VCOCommandFailed>(t.aceCommandForVeloraResponse(std::nullopt, Error(kAFWorkoutErrorDomain, 150), c));
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->errorCode()) << "no code for a code the table lacks";
    // The same number 200 in a foreign domain gives the generic code, so the domain has to be
    // checked before the table is used.
    failed = VCOCast<VCOCommandFailed>(t.aceCommandForVeloraResponse(std::nullopt, Error("com.example.other", 200), c));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->errorCode(), VCOGenericErrorErrorCode);
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(t.aceCommandForVeloraResponse(vld_requestSucceededResponse(), std::nullopt, c)));
    // A command of another domain has no request and no reply.
    EXPECT_EQ(payload(t, VCOTimerGet::create()), Value());
    // Neither a response nor an error is passed, so the class of the command alone decides. The
    // mail test passes the same two empty arguments with a mail command and gets a success reply.
    EXPECT_FALSE(t.aceCommandForVeloraResponse(std::nullopt, std::nullopt, VCOTimerGet::create()));
}

TEST(AppDomainCommandsTest, TheActivityRingsAndTheMapsCommandsCarryTheirTables) {
    VLDHealthTransformer health;
    // Both names go through tables: the stand data type becomes 3 and the detail view becomes 1.
    const Value activity = payload(health, command(VCOHLShowActivityClassIdentifier, VCOHealthGroupIdentifier,
                                                   Value::dictionary({{"activityDataType", Value(VCOHLActivityDataTypeStandValue)},
                                                                      {"activityView", Value(VCOHLActivityViewDetailValue)}})));
    EXPECT_EQ(activity.getInt("dataType"), 3);
    EXPECT_EQ(activity.getInt("view"), 1);

    VLDMapsTransformer maps;
    // Builds a map item. Every item has the session "G-1", so the check on the request shows that
    // the session is taken over from an item, but not from which one.
    auto item = [](const char* place, const char* type) {
        return object("MapItem", VCOLocalSearchGroupIdentifier,
                      Value::dictionary({{"placeData2", Value(place)}, {"detailType", Value(type)}, {"extSessionGuid", Value("G-1")},
                                         {"extSessionGuidCreatedTimestamp", Value(12.5)}}));
    };
    // The source is a single item while the destination is an array. With showDirections set, this
    // command becomes a navigation request.
    auto directions = command(VCOLocalSearchShowMapPointsClassIdentifier, VCOLocalSearchGroupIdentifier,
                              Value::dictionary({{"showDirections", Value(true)},
                                                 {"itemSource", item("here", VCOLocalSearchMapItemMapItemTypeCURRENT_LOCATIONValue)},
                                                 {"itemDestination", Value::array({item("harbour", "BUSINESS")})},
                                                 {"directionsType", Value(VCOLocalSearchDirectionsTypeByPublicTransitValue)}}));
    const Value nav = payload(maps, directions);
    EXPECT_EQ(vld_requestClass(nav), kAFStartNavigationRequestClass);
    // The item type decides the number: the current location gives 4, while the "BUSINESS"
    // destination gives 1.
    EXPECT_EQ(nav.get("startLocation")->getInt("resultType"), 4);
    EXPECT_EQ(nav.get("destinationLocation")->getInt("resultType"), 1);
    EXPECT_EQ(nav.get("destinationLocation")->getString("geoResult"), "harbour");
    EXPECT_EQ(nav.getInt("directionsType"), 2);
    // The session appears at the top level of the request, although the command has it only inside
    // its items.
    EXPECT_EQ(nav.getString("extSessionGuid"), "G-1");
    // Success is answered with the completion class belonging to this command, unlike the plain
    // success reply of the workout commands.
    auto reply = maps.aceCommandForVeloraResponse(vld_requestSucceededResponse(), std::nullopt, directions);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->encodedClassName(), VCOLocalSearchShowMapPointsCompletedClass);
    EXPECT_EQ(reply->refId(), "cmd-1");

    // The same command class without showDirections and without a destination asks for a single
    // point on the map. The request kind therefore depends on the properties as well as on the
    // class.
    const Value point = payload(maps, command(VCOLocalSearchShowMapPointsClassIdentifier, VCOLocalSearchGroupIdentifier,
                                              Value::dictionary({{"itemSource", item("here", VCOLocalSearchMapItemMapItemTypeCURRENT_LOCATIONValue)}})));
    EXPECT_EQ(vld_requestClass(point), kAFShowMapPointRequestClass);
    EXPECT_EQ(point.getString("placeData"), "here");
    EXPECT_EQ(point.getBool("isCurrentLocation"), true);

    // Here the session is a property of the command itself, not of an item. The raw data becomes a
    // location with result type 2.
    const Value result = payload(maps, command(VCOLocalSearchShowLocalSearchResultClassIdentifier, VCOLocalSearchGroupIdentifier,
                                               Value::dictionary({{"rawData", Value("pier")}, {"extSessionGuid", Value("G-2")}})));
    EXPECT_EQ(result.get("location")->getInt("resultType"), 2);
    EXPECT_EQ(result.getString("extSessionGuid"), "G-2");
    // The navigation commands carry nothing and are answered by their own completion.
    for (auto [cls, kind, completed] : {std::tuple{VCOLocalSearchNavigationEndClassIdentifier, kAFStopNavigationRequestClass,
                                                   VCOLocalSearchNavigationEndCompletedClass},
                                        std::tuple{VCOLocalSearchNavigationPromptManeuverClassIdentifier, kAFPromptManeuverRequestClass,
                                                   VCOLocalSearchNavigationPromptManeuverCompletedClass}}) {
        // Empty properties are enough, because the class alone selects both the request kind and
        // the completion.
        auto c = command(cls, VCOLocalSearchGroupIdentifier, Value::dictionary({}));
        EXPECT_EQ(vld_requestClass(payload(maps, c)), kind) << cls;
        auto done = maps.aceCommandForVeloraResponse(vld_requestSucceededResponse(), std::nullopt, c);
        ASSERT_TRUE(done) << cls;
        EXPECT_EQ(done->encodedClassName(), completed) << cls;
        EXPECT_EQ(done->groupIdentifier(), VCOLocalSearchGroupIdentifier) << cls;
        EXPECT_EQ(done->refId(), "cmd-1") << cls;
    }
    // An error from a domain the maps code has no table for gives the generic failure, even though
    // success would have its own completion class.
    auto failed = VCOCast<VCOCommandFailed>(maps.aceCommandForVeloraResponse(std::nullopt, Error("com.example.maps", 3), directions));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->errorCode(), VCOGenericErrorErrorCode);
}

TEST(AppDomainCommandsTest, ASendMailMakesOnePersonPerRecipientAndASenderFromItsAddress) {
    // The address goes in "data" and the name in "displayText". The transformer turns them into a
    // handle and a full name.
    auto recipient = [](const char* address, const char* name) {
        return object("PersonAttribute", VCOContactGroupIdentifier, Value::dictionary({{"data", Value(address)}, {"displayText", Value(name)}}));
    };
    // The recipients and the texts are inside the nested email object, not in the command's own
    // properties. No copy recipients are given, which the check for an empty list below relies on.
    auto send = command(VCOEmailSendClassIdentifier, VCOEmailGroupIdentifier,
                        Value::dictionary({{"email", object("Email", VCOEmailGroupIdentifier,
                                                            Value::dictionary({{"type", Value(VCOEmailTypeReplyAllValue)},
                                                                               {"recipientsTo", Value::array({recipient("ada@example.org", "Ada"),
                                                                                                              recipient("bo@example.org", "Bo")})},
                                                                               {"fromEmail", recipient("me@example.org", "Me")},
                                                                               {"subject", Value("Kiln")},
                                                                               {"message", Value("Fired at nine.")}}))}}));
    VLDMailTransformer mail;
    const Value r = payload(mail, send);
    // A pointer obtained from r, which is why the payload is kept in a named local while m is
    // read.
    const Value* m = r.get("message");
    ASSERT_TRUE(m);
    // Reply all is type 2 in the request.
    EXPECT_EQ(m->getInt("type"), 2);
    ASSERT_EQ(m->get("recipients")->elements().size(), 2u);
    // The two recipients become two separate persons, each with its own handle, and the order of
    // the command is kept: Ada comes first.
    const Value& ada = m->get("recipients")->elements()[0];
    EXPECT_EQ(ada.getString("fullName"), "Ada");
    EXPECT_EQ(ada.get("contactHandles")->elements()[0].getString("handle"), "ada@example.org");
    EXPECT_EQ(ada.get("contactHandles")->elements()[0].getInt("type"), 0);
    // Without copy recipients the request still contains the list, only empty. A missing key would
    // make this line dereference null.
    EXPECT_TRUE(m->get("copyRecipients")->elements().empty());
    EXPECT_EQ(m->get("sender")->getString("fullName"), "Me");
    EXPECT_EQ(m->getString("body"), "Fired at nine.");
    // With neither a response nor an error, a mail command counts as succeeded.
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(mail.aceCommandForVeloraResponse(std::nullopt, std::nullopt, send)));
}

TEST(AppDomainCommandsTest, MessagesShowADraftAndSendACommittedMessage) {
    VLDMessagesTransformer messages;
    // Showing a draft needs only its identifier, which is passed on unchanged.
    const Value show = payload(messages, command(VCOSmsDraftShowClassIdentifier, VCOSmsGroupIdentifier,
                                                 Value::dictionary({{"smsIdentifier", Value("x-sms:7")}})));
    EXPECT_EQ(vld_requestClass(show), kAFShowDraftMessageRequestClass);
    EXPECT_EQ(show.getString("draftMessageIdentifier"), "x-sms:7");

    // The commit command belongs to the system group and can wrap various objects, so the
    // transformer has to look at the wrapped object to tell whether the command concerns messages.
    auto commit = [](Value identifier) {
        return command(VCODomainObjectCommitClassIdentifier, VCOSystemGroupIdentifier, Value::dictionary({{"identifier", std::move(identifier)}}));
    };
    // The recipient has an address but no display name, and the message is still sent.
    auto sms = commit(object("SmsSms", VCOSmsGroupIdentifier,
                             Value::dictionary({{"identifier", Value("x-sms:8")}, {"message", Value("On my way")},
                                                {"recipients", Value::array({object("PersonAttribute", VCOContactGroupIdentifier,
                                                                                    Value::dictionary({{"data", Value("+15550100")}}))})}})));
    const Value send = payload(messages, sms);
    EXPECT_EQ(vld_requestClass(send), kAFSendDraftMessageRequestClass);
    EXPECT_EQ(send.get("message")->getString("content"), "On my way");
    auto done = messages.aceCommandForVeloraResponse(vld_requestSucceededResponse(), std::nullopt, sms);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->encodedClassName(), VCODomainObjectCommitCompletedClass);
    // The completion returns the identifier of the wrapped SMS, "x-sms:8", not the one of the
    // command.
    EXPECT_EQ(done->stringProperty("identifier"), "x-sms:8");

    // Not an SMS, or an SMS with nothing to send: no request.
    EXPECT_EQ(payload(messages, commit(object("Person", VCOContactGroupIdentifier, Value::dictionary({{"identifier", Value("p")}})))), Value());
    // The class is the same as that of the SMS sent above, but message and recipients are absent,
    // so the class alone does not lead to a request.
    EXPECT_EQ(payload(messages, commit(object("SmsSms", VCOSmsGroupIdentifier, Value::dictionary({{"identifier", Value("x")}})))), Value());
}

}  // namespace
