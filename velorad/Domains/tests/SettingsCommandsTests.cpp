// The server's setting commands through their task service, against the device's switches in a
// temporary device root.
#include <gtest/gtest.h>

#include "kestros/device/RadiosPreferences.h"
#include "kestros/device/ScreenReader.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAssistantRequests.h"
#include "velorad/Domains/VLDSettingsTransformer.h"

namespace {

using kestros::Error;
using kestros::plist::Value;
using namespace kestros::vco;

AceObjectPtr command(const char* cls, Value properties = Value::dictionary({})) {
    auto made = AceObject::newAceObjectWithDictionary(
        Value::dictionary({{"class", Value(cls)}, {"group", Value(VCOSettingGroupIdentifier)}, {"aceId", Value("cmd-1")},
                           {"refId", Value("req-1")}, {"properties", std::move(properties)}}));
    EXPECT_TRUE(made);
    return made ? *made : nullptr;
}

AceObjectPtr set(const char* cls, bool value, bool dryRun = false, bool failOnDisconnect = false) {
    return command(cls, Value::dictionary({{"value", Value(value)},
                                           {"dryRun", Value(dryRun)},
                                           {"failOnVeloraDisconnectWarnings", Value(failOnDisconnect)}}));
}

bool airplane() { return kestros::device::RadiosPreferences(nullptr, nullptr).airplaneMode(); }

class SettingsCommandsTest : public kestros::testing::DeviceTest {
protected:
    AceObjectPtr run(const AceObjectPtr& cmd) {
        auto transformer = std::make_shared<VLDSettingsTransformer>();
        auto svc = VLDVeloraTaskService::initWithCommandType(
            VLDServiceCommandType::initWithDomainName(VCOSettingGroupIdentifier, cmd->encodedClassName()), transformer, transformer,
            std::make_shared<VLDSettingsRequestHandler>());
        std::optional<AceObjectPtr> out;
        svc->handleCommand(cmd, cmd->groupIdentifier(), [&](AceObjectPtr r, std::optional<Error>) { out = r; });
        drain();
        EXPECT_TRUE(out);
        return out.value_or(nullptr);
    }
    static std::optional<int64_t> failureCode(const AceObjectPtr& reply) {
        if (!reply || reply->encodedClassName() != VCOCommandFailedClassIdentifier) return std::nullopt;
        return reply->integerProperty("errorCode");
    }
    static std::optional<Value> entity(const AceObjectPtr& reply) {
        auto setting = reply ? reply->anyProperty("setting") : std::nullopt;
        return vld_embeddedObjectProperties(setting);
    }
};

TEST_F(SettingsCommandsTest, GetCommandsReadTheCurrentSwitch) {
    ASSERT_TRUE(kestros::device::setScreenReaderEnabled(true));
    const struct {
        const char* cls;
        bool value;
    } cases[] = {{VCOSettingGetAirplaneModeClassIdentifier, false}, {VCOSettingGetSpokelClassIdentifier, true}};
    for (const auto& c : cases) {
        auto reply = run(command(c.cls));
        ASSERT_TRUE(reply) << c.cls;
        EXPECT_EQ(reply->encodedClassName(), VCOSettingGetBoolResponseClassIdentifier);
        EXPECT_EQ(reply->refId(), "cmd-1");
        auto e = entity(reply);
        ASSERT_TRUE(e) << c.cls;
        EXPECT_EQ(e->getBool("value"), c.value) << c.cls;
    }
}

TEST_F(SettingsCommandsTest, SetCommandsWriteOnlyTheirOwnSwitchAndReportTheChange) {
    auto reply = run(set(VCOSettingSetAirplaneModeClassIdentifier, true));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->encodedClassName(), VCOSettingSetBoolResponseClassIdentifier);
    auto e = entity(reply);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getBool("value"), true);
    EXPECT_EQ(e->getBool("previousValue"), false);
    EXPECT_TRUE(airplane());
    EXPECT_FALSE(kestros::device::screenReaderEnabled()) << "the screen reader is left as it was";

    reply = run(set(VCOSettingSetSpokelClassIdentifier, true));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->encodedClassName(), VCOSettingSetBoolResponseClassIdentifier);
    EXPECT_TRUE(kestros::device::screenReaderEnabled());
    EXPECT_TRUE(airplane());
}

TEST_F(SettingsCommandsTest, FailuresAndDryRunsLeaveTheSwitchesAsTheyWere) {
    const struct {
        const char* what;
        AceObjectPtr cmd;
        std::optional<int64_t> code;
        const char* replyClass;
    } cases[] = {
        {"to the current value", set(VCOSettingSetAirplaneModeClassIdentifier, false), VCOSettingValueUnchangedErrorCode, nullptr},
        {"dry run", set(VCOSettingSetSpokelClassIdentifier, true, true), std::nullopt, VCOSettingSetBoolResponseClassIdentifier},
        // The warning is checked before the write: airplane mode stays off.
        {"cutting the assistant off", set(VCOSettingSetAirplaneModeClassIdentifier, true, false, true),
         VCOSettingVeloraDisconnectErrorCode, nullptr},
        {"cutting off, dry run", set(VCOSettingSetAirplaneModeClassIdentifier, true, true, true), VCOSettingVeloraDisconnectErrorCode,
         nullptr},
    };
    for (const auto& c : cases) {
        auto reply = run(c.cmd);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(failureCode(reply), c.code) << c.what;
        if (c.replyClass) {
            EXPECT_EQ(reply->encodedClassName(), c.replyClass) << c.what;
        }
        if (c.code) {
            EXPECT_EQ(reply->refId(), "cmd-1") << c.what;
        }
        EXPECT_FALSE(airplane()) << c.what;
        EXPECT_FALSE(kestros::device::screenReaderEnabled()) << c.what;
    }
}

TEST_F(SettingsCommandsTest, AWriteThatDoesNotLandIsAFailedCommand) {
    // A folder where the radios' file goes: the write fails.
    ASSERT_TRUE(kestros::root::createDirectories(kestros::root::path(kestros::device::kRadiosPreferencesPath)));
    auto reply = run(set(VCOSettingSetAirplaneModeClassIdentifier, true));
    EXPECT_EQ(failureCode(reply), VCOGenericErrorErrorCode);
    EXPECT_FALSE(airplane());
}

TEST_F(SettingsCommandsTest, AGetResponseWithTwoSettingsReportsTheFirst) {
    auto response = Value::dictionary(
        {{"class", Value(kAFGetSettingsResponseClass)},
         {"settings", Value::array({vld_settingRecord({kVLDSettingTypeSpokel, Value(true)}),
                                    vld_settingRecord({kVLDSettingTypeAirplaneMode, Value(false)})})}});
    auto reply = vld_settingsResponseForResponse(command(VCOSettingGetSpokelClassIdentifier), response);
    auto e = entity(reply);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getBool("value"), true);
    // A setting of a type nobody knows has no value: the entity carries false.
    response = Value::dictionary({{"class", Value(kAFGetSettingsResponseClass)}, {"settings", Value::array({vld_settingRecord({7, {}})})}});
    e = entity(vld_settingsResponseForResponse(command(VCOSettingGetSpokelClassIdentifier), response));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getBool("value"), false);
}

TEST_F(SettingsCommandsTest, ShowAndPerformAsksTheSettingsAppForTheActionsPage) {
    auto action = Value::dictionary({{"class", Value(VCOSettingOpenAirplaneModeClassIdentifier)},
                                     {"group", Value(VCOSettingGroupIdentifier)},
                                     {"aceId", Value("inner")}});
    auto cmd = command(VCOSettingShowAndPerformSettingsActionClassIdentifier, Value::dictionary({{"settingsAction", action}}));
    auto request = vld_settingsRequestRepresentation(cmd);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->commandClass, kAFShowSettingRequestClass);
    EXPECT_EQ(request->payload.getInt("settingType"), kVLDSettingTypeAirplaneMode);
    EXPECT_EQ(request->requestId, "req-1");
    auto reply = vld_settingsResponseForResponse(cmd, vld_requestSucceededResponse());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->encodedClassName(), VCOCommandSucceededClassIdentifier);
    EXPECT_FALSE(vld_settingsResponseForResponse(cmd, Value::dictionary({})));

    // Open settings opens the top level; a generic get and a nested action represent nothing.
    request = vld_settingsRequestRepresentation(command(VCOSettingOpenSettingsClassIdentifier));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->payload.getInt("settingType"), kVLDSettingTypeUnknown);
    EXPECT_FALSE(vld_settingsRequestRepresentation(command(VCOSettingGetBoolClassIdentifier)));
    auto nested = command(VCOSettingShowAndPerformSettingsActionClassIdentifier,
                          Value::dictionary({{"settingsAction", cmd->dictionary()}}));
    EXPECT_FALSE(vld_settingsRequestRepresentation(nested));
}

TEST_F(SettingsCommandsTest, TheHandlerRefusesRequestsItDoesNotServe) {
    VLDSettingsRequestHandler handler;
    const Value payloads[] = {
        Value::dictionary({{"class", Value("AFGetTimerRequest")}}),
        Value::dictionary({{"class", Value(kAFGetSettingsRequestClass)}, {"settings", Value::array({Value::integer(int64_t{0})})}}),
        Value::dictionary({{"class", Value(kAFSetSettingsRequestClass)}, {"settings", Value("x")}}),
    };
    for (const auto& p : payloads) {
        std::optional<Error> error;
        bool called = false;
        handler.handleVeloraRequest(VLDVeloraRequest{"r", vld_requestClass(p), p}, {}, [&](std::optional<Value> r, std::optional<Error> e) {
            called = true;
            EXPECT_FALSE(r);
            error = e;
        });
        EXPECT_TRUE(called) << p.description();
        ASSERT_TRUE(error) << p.description();
        EXPECT_EQ(error->code(), kAFVeloraRequestNotHandledErrorCode);
    }
}

}  // namespace
