/*
 * Checks the messages exchanged with the server: test results, client status and error statuses
 * going out, command replies and session settings coming in. Outgoing messages are built as
 * dictionary values and mostly compared as JSON text, which fixes key order and number form as
 * well as content. Incoming ones are given wrong kinds, empty values and oversized input, to show
 * which fields are dropped and which codes come back. The last test covers the error out-parameter
 * that callers share.
 */
#include <gtest/gtest.h>

#include "PeltoDiagnostics/Support/DAError.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace diagnostics {
namespace {

using kestros::plist::Value;

// The base class supplies the manual clock, which starts at 2026-01-01 00:00:00 UTC.
class MessagesTest : public kestros::testing::DeviceTest {};

// A value that cannot be encoded makes value() throw, which fails the test.
std::string json(const Value& v) { return kestros::plist::encodeJson(v, false).value(); }

TEST_F(MessagesTest, TestResultJsonCarriesWholeMillisecondsAndLeavesNullsOut) {
    // 2026-01-01 00:00:00.123456 UTC on the manual clock.
    clock().advance(std::chrono::microseconds(123456));
    DATestResult::setSystemSerialNumberSource([] { return std::optional<std::string>("FX1234ABCD"); });
    auto result = DATestResult::resultsWithPredicates(Value::dictionary({{"type", Value("Gyro")}}), 2749);
    result->setTestStatus(0);
    // The status is already set, yet this time still counts: both the date and the duration are
    // taken when dictionary() builds the body.
    clock().advance(std::chrono::milliseconds(1500));
    Value body = result->dictionary();

    const Value& r = body["results"];
    const Value& date = r["_id"]["sd"]["$date"];
    ASSERT_TRUE(date.isNumber());
    EXPECT_FALSE(kestros::plist::isFloatKind(date.numberKind()));
    // 123.456 ms before the result was made and 1500 ms after give 1623.456 ms, cut to 1623.
    EXPECT_EQ(date.asUInt64(), uint64_t(1767225600000) + 1623);
    EXPECT_EQ(r["_id"]["u"], Value("FX1234ABCD"));
    // Only "type": no identifier and no serial number in the predicates or the result.
    EXPECT_EQ(json(r["d"]), R"({"type":"Gyro"})");
    EXPECT_EQ(r["k"], Value(int64_t(2749)));
    EXPECT_EQ(r["e"], Value(int64_t(3)));
    // The duration runs from the making of the result, so the first 123 ms are not in it.
    EXPECT_NEAR(r["t"].asDouble(), 1.5, 1e-6);
    EXPECT_EQ(r["s"], Value(int64_t(0)));
    EXPECT_EQ(json(r["data"]), "{}");
    EXPECT_EQ(body["test"], Value(int64_t(2749)));
    // The whole body is JSON, with integer milliseconds in the text.
    EXPECT_NE(json(body).find(R"("$date":1767225601623)"), std::string::npos);
}

TEST_F(MessagesTest, TestResultWithoutIdentifierOrSerialSendsNull) {
    // Null predicates are accepted and give an empty "d" object, not a null one.
    auto result = DATestResult::resultsWithPredicates(Value::null(), std::nullopt);
    Value body = result->dictionary();
    EXPECT_TRUE(body["test"].isNull());
    // The key has to be present with a null value, not be left out.
    EXPECT_TRUE(body.contains("test"));
    EXPECT_TRUE(body["results"]["k"].isNull());
    EXPECT_TRUE(body["results"]["_id"]["u"].isNull());
    EXPECT_EQ(json(body["results"]["d"]), "{}");
    // -1 is the status of a result on which setTestStatus was never called; the test above sets 0.
    EXPECT_EQ(body["results"]["s"], Value(int64_t(-1)));
}

TEST_F(MessagesTest, ClientStatusSendsDataAndStatusOnlyWhenThere) {
    DAClientStatus status;
    status.clientStatus = "Idle";
    status.progress = Value(int64_t(0));
    // An empty dictionary counts as no data, so the text below has no "data" key. The absent test
    // is treated otherwise: "currentTest" stays, as null.
    status.data = Value::dictionary({});
    EXPECT_EQ(json(status.dictionary()), R"({"clientStatus":"Idle","currentTest":null,"progress":0})");

    status.clientStatus = "SendPropertiesCompleted";
    status.currentTest = "2749";
    // One key is enough for the data to be sent, even though the array under it is empty.
    status.data = Value::dictionary({{"profiles", Value::array({})}});
    status.errorStatus = DASendPropertiesErrorStatus::errorStatusWithCode(0);
    EXPECT_EQ(json(status.dictionary()),
              R"({"clientStatus":"SendPropertiesCompleted","currentTest":"2749","progress":0,)"
              R"("data":{"profiles":[]},"status":{"code":0,"reason":null}})");
}

TEST_F(MessagesTest, ErrorStatusCodesAndReasons) {
    struct Case {
        std::shared_ptr<DAErrorStatus> status;
        std::string expected;
    };
    // A default status carries the text "NoError" as its code, the others the number they were
    // made with. The reason depends on the class as well as the code: -3 has a text for session
    // settings and none for send properties, and the base class gives null for -2.
    Case cases[] = {
        {std::make_shared<DAErrorStatus>(), R"({"code":"NoError","reason":null})"},
        {DAErrorStatus::errorStatusWithCode(-2), R"({"code":-2,"reason":null})"},
        {DASendPropertiesErrorStatus::errorStatusWithCode(-2),
         R"({"code":-2,"reason":"One or more of the properties requested were not valid. Other properties requested were NOT processed."})"},
        {DASendPropertiesErrorStatus::errorStatusWithCode(-3), R"({"code":-3,"reason":null})"},
        {DAUpdateSessionSettingsErrorStatus::errorStatusWithCode(-3),
         R"({"code":-3,"reason":"Settings object was not a JSON object."})"},
        {DAUpdateSessionSettingsErrorStatus::errorStatusWithCode(-5),
         R"({"code":-5,"reason":"One or more settings had values that could not be applied. Other valid settings were NOT processed."})"},
    };
    for (auto& c : cases) EXPECT_EQ(json(c.status->dictionary()), c.expected);

    auto withData = DASendPropertiesErrorStatus::errorStatusWithCode(-1);
    // Values set this way appear under "data" in the status dictionary, a key that the cases above
    // do not have.
    withData->setDataValue("invalid", Value::array({Value("Storage")}));
    EXPECT_EQ(withData->dictionary()["data"]["invalid"][size_t(0)], Value("Storage"));
}

TEST_F(MessagesTest, CommandResponseTakesOnlyFieldsOfTheRightKind) {
    struct Case {
        const char* json;
        std::optional<std::string> command;
        bool testId, data, progress;
    };
    // In the first row the empty command, the test id given as text and the empty data all count
    // as absent, while the numeric progress is kept. In the second, data holds one key and is
    // present although that key's value is empty, and a progress of 0 is a value like any other.
    // The third has a wrong kind or null in every field, and the reply itself is still accepted.
    Case cases[] = {
        {R"({"command":"","testId":"2749","data":{},"progress":5})", std::nullopt, false, false, true},
        {R"({"command":"StartNewTest","testId":2749,"data":{"parameters":{}},"progress":0})", "StartNewTest", true, true, true},
        {R"({"command":7,"testId":null,"data":[1],"progress":"5"})", std::nullopt, false, false, false},
        {R"({})", std::nullopt, false, false, false},
    };
    for (auto& c : cases) {
        auto r = DACommandResponse::fromJson(c.json);
        ASSERT_TRUE(r) << c.json;
        EXPECT_EQ(r->command(), c.command) << c.json;
        EXPECT_EQ(r->testId().has_value(), c.testId) << c.json;
        EXPECT_EQ(r->data().has_value(), c.data) << c.json;
        EXPECT_EQ(r->progress().has_value(), c.progress) << c.json;
    }
    // Wrong fields are tolerated, but a reply whose top level is not an object gives no command at
    // all.
    EXPECT_FALSE(DACommandResponse::fromJson("[1]"));
    // A floating-point id is taken when it is whole: 2749.0 reads as 2749, while 2749.5 gives none
    // and is not rounded.
    EXPECT_EQ(DACommandResponse::fromJson(R"({"testId":2749.0})")->testIdInteger(), 2749);
    EXPECT_EQ(DACommandResponse::fromJson(R"({"testId":2749.5})")->testIdInteger(), std::nullopt);
}

TEST_F(MessagesTest, SessionSettingsCallTheirObserversOnEveryStoreAndRemoval) {
    DASessionSettings settings;
    std::vector<std::optional<Value>> seen;
    settings.observeValueForSetting(kDASessionSettingDeviceIdentifier, [&](const std::optional<Value>& v) { seen.push_back(v); });
    EXPECT_TRUE(settings.setObject(Value("Bench 4"), "deviceIdentifier"));
    // Storing the same value again through setObject notifies the observer a second time, unlike a
    // server update with an equal value.
    EXPECT_TRUE(settings.setObject(Value("Bench 4"), "deviceIdentifier"));
    settings.removeObjectForKey("deviceIdentifier");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], Value("Bench 4"));
    EXPECT_EQ(seen[1], Value("Bench 4"));
    // A removal reaches the observer as an empty optional, which tells it apart from any stored
    // value.
    EXPECT_FALSE(seen[2].has_value());
    // An index with no setting gives an empty name, and a name with no setting gives -1.
    EXPECT_EQ(DASessionSettings::stringForSessionSetting(2), "");
    EXPECT_EQ(DASessionSettings::sessionSettingFromString("displayDeviceIdentifier"), 0);
    EXPECT_EQ(DASessionSettings::sessionSettingFromString("other"), -1);
}

TEST_F(MessagesTest, SessionSettingsFromTheServerAreBounded) {
    DASessionSettings settings;
    kestros::plist::Dictionary pushed;
    pushed.set("displayDeviceIdentifier", Value(true));
    // One byte over the text limit; the key below is likewise one byte over its own.
    pushed.set("deviceIdentifier", Value(std::string(DASessionSettings::kMaxTextBytes + 1, 'x')));
    pushed.set("nested", Value::dictionary({{"a", Value(int64_t(1))}}));
    pushed.set("list", Value::array({Value(int64_t(1))}));
    pushed.set(std::string(DASessionSettings::kMaxKeyBytes + 1, 'k'), Value(int64_t(1)));
    pushed.set("colour", Value("blue"));
    // With the boolean and the colour this makes kMaxSettings + 7 entries of an acceptable kind,
    // so seven have to be turned away for lack of room.
    for (size_t i = 0; i < DASessionSettings::kMaxSettings + 5; ++i) pushed.set("extra" + std::to_string(i), Value(int64_t(i)));

    // -1 reports that something was refused, but the update is not all or nothing: the entries
    // that fit are stored.
    EXPECT_EQ(settings.updateWithServerSettings(pushed.freeze()), -1);
    EXPECT_EQ(settings.count(), DASessionSettings::kMaxSettings);
    EXPECT_EQ(settings.objectForKey("displayDeviceIdentifier"), Value(true));
    EXPECT_EQ(settings.objectForKey("colour"), Value("blue"));
    EXPECT_FALSE(settings.objectForKey("deviceIdentifier"));
    EXPECT_FALSE(settings.objectForKey("nested"));
    EXPECT_FALSE(settings.objectForKey("list"));
    // A known key keeps its kind.
    EXPECT_FALSE(settings.setObject(Value(int64_t(4)), "deviceIdentifier"));
    // A stored key can still change once the table is full.
    EXPECT_TRUE(settings.setObject(Value(false), "displayDeviceIdentifier"));

    // Anything but a dictionary gives -3, as opposed to -1 for a dictionary with entries that were
    // refused.
    EXPECT_EQ(settings.updateWithServerSettings(Value::array({})), -3);
    // The constructor filters like an update does: the array is dropped and the text kept.
    DASessionSettings seeded(Value::dictionary({{"colour", Value("red")}, {"nested", Value::array({})}}));
    EXPECT_EQ(seeded.keys(), (std::vector<std::string>{"colour"}));
    DASessionSettings fresh;
    // No code at all means that every entry was taken.
    EXPECT_EQ(fresh.updateWithServerSettings(Value::dictionary({{"colour", Value("red")}})), std::nullopt);
}

TEST_F(MessagesTest, AServerSettingEqualToTheStoredOneIsNotNotifiedAgain) {
    DASessionSettings settings;
    std::vector<std::optional<Value>> seen;
    settings.observeValueForSetting(kDASessionSettingDeviceIdentifier, [&](const std::optional<Value>& v) { seen.push_back(v); });
    const Value pushed = Value::dictionary({{"deviceIdentifier", Value("X")}});
    EXPECT_EQ(settings.updateWithServerSettings(pushed), std::nullopt);
    EXPECT_EQ(settings.updateWithServerSettings(pushed), std::nullopt);
    EXPECT_EQ(settings.updateWithServerSettings(Value::dictionary({{"deviceIdentifier", Value("Y")}})), std::nullopt);
    // Three updates, two notifications: X when first stored, nothing for the equal X, then Y.
    EXPECT_EQ(seen, (std::vector<std::optional<Value>>{Value("X"), Value("Y")}));
}

TEST_F(MessagesTest, SetErrorFillsOnlyAnEmptyOutParameter) {
    auto capture = DALogCapture::install();
    std::optional<DAError> error;
    // The {} in the format is replaced by the argument that follows, and true means that the error
    // was stored.
    EXPECT_TRUE(DAError::setError(&error, 2150, "controller {} not answering", "NFC"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kDAErrorDomain, 2150));
    EXPECT_EQ(error->localizedDescription(), "controller NFC not answering");

    // The slot is already filled, so the first error stays, the call returns false and the attempt
    // is logged.
    EXPECT_FALSE(DAError::setError(&error, 2151));
    EXPECT_EQ(error->code(), 2150);
    EXPECT_TRUE(capture->contains("previously assigned", kDALogError));

    // A null out-parameter is allowed: nothing is stored, false comes back and the log says so.
    EXPECT_FALSE(DAError::setError(nullptr, 2151));
    EXPECT_TRUE(capture->contains("was nil", kDALogError));
}

}  // namespace
}  // namespace diagnostics
