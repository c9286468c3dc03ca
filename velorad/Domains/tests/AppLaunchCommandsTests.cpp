// The server's app commands through their task services: launching an application, checking one
// and listing the restricted ones, against a scripted system application; a launch is reported to
// the delegate with its request.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "kestros/scene/SystemService.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAcePassthroughVeloraRequest.h"
#include "velorad/Domains/VLDAssistantRequests.h"
#include "velorad/Domains/VLDVeloraTaskService.h"

namespace {

using kestros::Error;
using kestros::plist::Value;
using namespace kestros::vco;
namespace scene = kestros::scene;

struct RecordingDelegate : VLDVeloraAppLaunchRequestHandlerDelegate {
    std::vector<std::string> launched;
    // Whether the reply had already gone out when a launch was told.
    const bool* replied = nullptr;
    bool toldAfterReply = false;
    void appLaunchHandlerDidLaunchAppForRequestId(VLDVeloraAppLaunchRequestHandler&, const std::string& requestId) override {
        launched.push_back(requestId);
        if (replied && *replied) toldAfterReply = true;
    }
};

class AppLaunchCommandsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        handler = std::make_shared<VLDVeloraAppLaunchRequestHandler>();
        delegate = std::make_shared<RecordingDelegate>();
        handler->setDelegate(delegate);
        handler->setLauncher([this](const std::string& bundle, const Value& options, std::function<void(std::optional<Error>)> done) {
            opened.push_back(bundle);
            EXPECT_EQ(options, Value::dictionary({}));
            if (installed.count(bundle)) return done(std::nullopt);
            done(Error(scene::kOpenApplicationErrorDomain, scene::kOpenApplicationErrorBundleUnavailable));
        });
        handler->setLaunchChecker([this](const std::string& bundle, std::function<void(int64_t)> done) {
            checked.push_back(bundle);
            auto it = refusals.find(bundle);
            done(it == refusals.end() ? scene::kOpenApplicationErrorNone : it->second);
        });
    }
    AceObjectPtr command(const char* cls, Value properties) {
        auto made = AceObject::newAceObjectWithDictionary(
            Value::dictionary({{"class", Value(cls)}, {"group", Value(VCOAppsGroupIdentifier)}, {"aceId", Value("cmd-1")},
                               {"refId", Value("req-1")}, {"properties", std::move(properties)}}));
        EXPECT_TRUE(made);
        return made ? *made : nullptr;
    }
    AceObjectPtr run(const AceObjectPtr& cmd) {
        auto svc = VLDVeloraTaskService::initWithCommandType(
            VLDServiceCommandType::initWithDomainName(VCOAppsGroupIdentifier, cmd->encodedClassName()),
            std::make_shared<VLDAcePassthroughRequestTransformer>(), std::make_shared<VLDAcePassthroughResponseTransformer>(), handler);
        std::optional<AceObjectPtr> out;
        svc->handleCommand(cmd, cmd->groupIdentifier(), [&](AceObjectPtr r, std::optional<Error>) { out = r; });
        drain();
        EXPECT_TRUE(out);
        return out.value_or(nullptr);
    }
    bool logged(const std::string& text) { return logs().contains(text); }
    static std::optional<int64_t> failureCode(const AceObjectPtr& reply) {
        if (!reply || reply->encodedClassName() != VCOCommandFailedClassIdentifier) return std::nullopt;
        return reply->integerProperty("errorCode").value_or(-1);
    }

    std::shared_ptr<VLDVeloraAppLaunchRequestHandler> handler;
    std::shared_ptr<RecordingDelegate> delegate;
    std::set<std::string> installed{"com.example.trailmix", "com.example.kettle", "com.example.lantern"};
    std::map<std::string, int64_t> refusals;
    std::vector<std::string> opened, checked;
};

TEST_F(AppLaunchCommandsTest, ALaunchOpensTheAppAndTellsTheDelegateOnlyWhenItOpened) {
    auto reply = run(command(VCOAppsLaunchAppClassIdentifier, Value::dictionary({{"launchId", Value("com.example.trailmix")}})));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->encodedClassName(), VCOCommandSucceededClassIdentifier);
    EXPECT_EQ(reply->refId(), "cmd-1");
    EXPECT_EQ(delegate->launched, std::vector<std::string>{"req-1"});

    // The delegate hears of the launch before the handler answers, so that the request's end
    // already knows of it.
    auto request = vld_passthroughRequestWithClientBoundCommand(
        command(VCOAppsLaunchAppClassIdentifier, Value::dictionary({{"launchId", Value("com.example.kettle")}})));
    ASSERT_TRUE(request);
    request->requestId = "req-2";
    bool replied = false;
    delegate->replied = &replied;
    handler->handleVeloraRequest(*request, nullptr, [&](std::optional<Value>, std::optional<Error>) { replied = true; });
    delegate->replied = nullptr;
    EXPECT_TRUE(replied);
    EXPECT_EQ(delegate->launched, (std::vector<std::string>{"req-1", "req-2"}));
    EXPECT_FALSE(delegate->toldAfterReply);
    delegate->launched = {"req-1"};

    reply = run(command(VCOAppsLaunchAppClassIdentifier, Value::dictionary({{"launchId", Value("com.example.absent")}})));
    EXPECT_EQ(failureCode(reply), scene::kOpenApplicationErrorBundleUnavailable) << "the platform's code";
    EXPECT_EQ(reply->refId(), "cmd-1");
    EXPECT_EQ(delegate->launched.size(), 1u) << "a refused launch is told to nobody";

    // A launch of no application is refused without asking the system application.
    reply = run(command(VCOAppsLaunchAppClassIdentifier, Value::dictionary({})));
    EXPECT_EQ(failureCode(reply), scene::kOpenApplicationErrorInvalidRequest);
    EXPECT_EQ(opened, (std::vector<std::string>{"com.example.trailmix", "com.example.kettle", "com.example.absent"}));
}

TEST_F(AppLaunchCommandsTest, ARestrictionCheckSucceedsOnlyForAnAppThatCanBeOpened) {
    refusals["com.example.kettle"] = scene::kOpenApplicationErrorRestricted;
    const struct {
        const char* what;
        Value properties;
        bool succeeds;
    } cases[] = {
        {"an app that can be opened", Value::dictionary({{"launchId", Value("com.example.trailmix")}}), true},
        {"a refused app", Value::dictionary({{"launchId", Value("com.example.kettle")}}), false},
        {"no launchId", Value::dictionary({}), false},
        {"a launchId that is no text", Value::dictionary({{"launchId", Value::integer(int64_t{4})}}), false},
    };
    for (const auto& c : cases) {
        auto reply = run(command(VCOAppsCheckRestrictionClassIdentifier, c.properties));
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->encodedClassName(), c.succeeds ? VCOCommandSucceededClassIdentifier : VCOCommandFailedClassIdentifier)
            << c.what;
        EXPECT_EQ(reply->refId(), "cmd-1") << c.what;
    }
    EXPECT_EQ(checked, (std::vector<std::string>{"com.example.trailmix", "com.example.kettle"}));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(delegate->launched.empty()) << "a check launches nothing";
}

TEST_F(AppLaunchCommandsTest, TheRestrictedAppsListHoldsTheRefusedAppsAndAStopReasonEndsTheQuery) {
    auto apps = [](std::vector<std::string> ids) {
        std::vector<Value> list;
        for (auto& id : ids) list.emplace_back(id);
        return Value::dictionary({{"appIds", Value::array(std::move(list))}});
    };
    refusals["com.example.kettle"] = scene::kOpenApplicationErrorRestricted;
    auto reply = run(command(VCOAppsGetRestrictedAppsClassIdentifier,
                             apps({"com.example.trailmix", "com.example.kettle", "com.example.lantern"})));
    auto list = VCOCast<VCOAppsGetRestrictedAppsResponse>(reply);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->restrictedApps(), std::vector<std::string>{"com.example.kettle"});
    EXPECT_EQ(list->refId(), "cmd-1");
    EXPECT_TRUE(logged("app (com.example.trailmix) can be launched - filtering"));
    EXPECT_TRUE(logged("app (com.example.lantern) can be launched - filtering"));
    EXPECT_FALSE(logged("app (com.example.kettle) can be launched"));

    reply = run(command(VCOAppsGetRestrictedAppsClassIdentifier, apps({})));
    list = VCOCast<VCOAppsGetRestrictedAppsResponse>(reply);
    ASSERT_TRUE(list) << "an empty query answers an empty list";
    EXPECT_EQ(list->restrictedApps(), std::vector<std::string>{});

    // The stop reason on the first app ends the query: no list, and later apps are not asked.
    checked.clear();
    refusals["com.example.trailmix"] = kVLDAppLaunchCheckStopReason;
    reply = run(command(VCOAppsGetRestrictedAppsClassIdentifier, apps({"com.example.trailmix", "com.example.kettle"})));
    EXPECT_EQ(failureCode(reply), kVLDAppLaunchCheckStopReason);
    EXPECT_EQ(reply->refId(), "cmd-1");
    EXPECT_EQ(checked, std::vector<std::string>{"com.example.trailmix"});
    EXPECT_TRUE(logged("app (com.example.trailmix) can not be launched due to 'the device is locked' - bailing"));
    EXPECT_TRUE(delegate->launched.empty());
}

TEST_F(AppLaunchCommandsTest, ACommandOfAnotherKindIsNotHandled) {
    std::optional<std::optional<Error>> error;
    auto other = VCOTimerGet::create();
    other->setAceId("cmd-2");
    auto request = vld_passthroughRequestWithClientBoundCommand(other);
    ASSERT_TRUE(request);
    bool delivered = false;
    handler->handleVeloraRequest(*request, [&] { delivered = true; },
                                 [&](std::optional<Value> response, std::optional<Error> e) {
                                     EXPECT_FALSE(response);
                                     error = e;
                                 });
    EXPECT_TRUE(delivered) << "the delivery handler is called first";
    ASSERT_TRUE(error && *error);
    EXPECT_EQ((*error)->code(), kAFVeloraRequestNotHandledErrorCode);
    EXPECT_TRUE(delegate->launched.empty());
}

}  // namespace
