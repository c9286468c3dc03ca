// The members every task service is built from: the pass-through request and response and their
// transformers, the request-succeeded transformer, the delivery and not-handled conventions of
// the daemon's handlers, and the domain signal's background launches.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFVeloraTaskmaster.h"
#include "kestros/base/Assert.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Serialization.h"
#include "kestros/scene/SystemService.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAceDomainSignalRequestHandler.h"
#include "velorad/Domains/VLDAcePassthroughVeloraRequest.h"
#include "velorad/Domains/VLDAlarmTransformer.h"
#include "velorad/Domains/VLDAppDomainTransformers.h"
#include "velorad/Domains/VLDCalendarTransformer.h"
#include "velorad/Domains/VLDGenericIntent.h"
#include "velorad/Domains/VLDAssistantRequests.h"
#include "velorad/Domains/VLDSettingsTransformer.h"
#include "velorad/Domains/VLDTimerTransformer.h"
#include "velorad/Domains/VLDVeloraTaskService.h"

namespace {

using namespace kestros;
using namespace kestros::vco;
using plist::Value;

class TransformerFamilyTest : public kestros::testing::DeviceTest {};

struct Answer {
    int calls = 0;
    AceObjectPtr reply;
    std::optional<Error> error;
};

std::shared_ptr<Answer> run(VLDVeloraTaskService& service, const AceObjectPtr& command) {
    auto a = std::make_shared<Answer>();
    service.handleCommand(command, service.commandType().domainName(), [a](AceObjectPtr r, std::optional<Error> e) {
        ++a->calls;
        a->reply = std::move(r);
        a->error = std::move(e);
    });
    return a;
}

std::shared_ptr<VCOAceDomainSignal> signalFor(const std::string& domain, std::vector<std::string> hints = {}) {
    auto signal = VCOAceDomainSignal::create();
    signal->setAceId("SIG-1");
    signal->setRefId("REQ-1");
    signal->setDomain(domain);
    if (!hints.empty()) signal->setAppIdHints(hints);
    return signal;
}

VLDVeloraRequest passthrough(const AceObjectPtr& command, std::string refId = "REQ-1") {
    auto request = vld_passthroughRequestWithClientBoundCommand(command);
    EXPECT_TRUE(request);
    request->requestId = std::move(refId);
    return *request;
}

// ---- pass-through request and response ---------------------------------------------------------------------

TEST_F(TransformerFamilyTest, ThePassthroughRequestCarriesItsCommandThroughItsArchive) {
    auto signal = signalFor(VCOAceDomainSignalDomainCALENDARValue, {"com.example.Hint"});
    std::optional<VLDVeloraRequest> made;
    int calls = 0;
    VLDAcePassthroughRequestTransformer().getVeloraRequestForClientBoundAceCommand(signal, [&](std::optional<VLDVeloraRequest> r) {
        ++calls;
        made = std::move(r);
    });
    ASSERT_EQ(calls, 1) << "at once";
    ASSERT_TRUE(made);
    EXPECT_TRUE(vld_isPassthroughRequest(*made));
    EXPECT_EQ(made->commandClass, kVLDAcePassthroughVeloraRequestClass);
    ASSERT_TRUE(made->payload.get("AcePassthroughVeloraRequestClientBoundCommand"));
    auto carried = vld_passthroughRequestClientBoundCommand(*made);
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->dictionary(), signal->dictionary());

    // Archived as bytes and restored: the same command, and the refId the task service set.
    made->requestId = "REQ-1";
    auto bytes = plist::encodeBinary(vld_archivedVeloraRequest(*made));
    ASSERT_TRUE(bytes);
    auto decoded = plist::decodeBinary(*bytes);
    ASSERT_TRUE(decoded);
    auto restored = vld_veloraRequestFromArchive(*decoded);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->requestId, "REQ-1");
    auto back = VCOCast<VCOAceDomainSignal>(vld_passthroughRequestClientBoundCommand(*restored));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dictionary(), signal->dictionary());

    // No command: no request.
    calls = 0;
    VLDAcePassthroughRequestTransformer().getVeloraRequestForClientBoundAceCommand(nullptr, [&](std::optional<VLDVeloraRequest> r) {
        ++calls;
        EXPECT_FALSE(r);
    });
    EXPECT_EQ(calls, 1);
}

TEST_F(TransformerFamilyTest, ARestoredArchiveTakesOnlyACommandObjectUnderItsKey) {
    const Value command = signalFor(VCOAceDomainSignalDomainALARMValue)->dictionary();
    struct Case {
        const char* name;
        Value archive;
    };
    const Case cases[] = {
        {"no dictionary", Value("VLDAcePassthroughVeloraRequest")},
        {"another kind", Value::dictionary({{"class", Value("AFSetTimerRequest")}, {"AcePassthroughVeloraRequestClientBoundCommand", command}})},
        {"no command", Value::dictionary({{"class", Value(kVLDAcePassthroughVeloraRequestClass)}})},
        {"a list under the key", Value::dictionary({{"class", Value(kVLDAcePassthroughVeloraRequestClass)},
                                                     {"AcePassthroughVeloraRequestClientBoundCommand", Value::array({command})}})},
        {"a dictionary that is no command", Value::dictionary({{"class", Value(kVLDAcePassthroughVeloraRequestClass)},
                                                               {"AcePassthroughVeloraRequestClientBoundCommand",
                                                                Value::dictionary({{"properties", Value(int64_t{3})}})}})},
    };
    for (const auto& c : cases) EXPECT_FALSE(vld_veloraRequestFromArchive(c.archive)) << c.name;
}

TEST_F(TransformerFamilyTest, ThePassthroughResponseTransformerAnswersErrorsWithTheirCodeAndOtherwiseTheCarriedReply) {
    auto command = VCOAppsLaunchApp::create();
    command->setAceId("L-1");
    const auto request = passthrough(command);
    auto carriedFailure = vld_commandFailed();
    struct Case {
        const char* name;
        std::optional<Value> response;
        std::optional<Error> error;
        std::string expectedClass;  // empty: no reply
        std::optional<int64_t> expectedCode;
    };
    const Case cases[] = {
        {"an error", std::nullopt, Error("com.example.launch", 42), VCOCommandFailedClassIdentifier, 42},
        {"an error beside a response", vld_passthroughResponseWithReplyCommand(request, VCOCommandSucceeded::commandSucceeded()),
         Error("com.example.launch", 7), VCOCommandFailedClassIdentifier, 7},
        {"a carried success", vld_passthroughResponseWithReplyCommand(request, VCOCommandSucceeded::commandSucceeded()), std::nullopt,
         VCOCommandSucceededClassIdentifier, std::nullopt},
        {"a carried failure", vld_passthroughResponseWithReplyCommand(request, carriedFailure), std::nullopt,
         VCOCommandFailedClassIdentifier, std::nullopt},
        {"nothing", std::nullopt, std::nullopt, "", std::nullopt},
    };
    VLDAcePassthroughResponseTransformer transformer;
    for (const auto& c : cases) {
        auto reply = transformer.aceCommandForVeloraResponse(c.response, c.error, command);
        if (c.expectedClass.empty()) {
            EXPECT_FALSE(reply) << c.name;
            continue;
        }
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->encodedClassName(), c.expectedClass) << c.name;
        EXPECT_EQ(reply->refId(), "L-1") << c.name;
        if (c.expectedCode) {
            auto failed = VCOCast<VCOCommandFailed>(reply);
            ASSERT_TRUE(failed) << c.name;
            EXPECT_EQ(failed->errorCode(), c.expectedCode) << c.name;
            EXPECT_FALSE(failed->reason()) << c.name;
        }
    }
    // A response of another kind, or a response made without a reply, is a programming error.
    EXPECT_THROW(transformer.aceCommandForVeloraResponse(vld_requestSucceededResponse(), std::nullopt, command), AssertionFailure);
    EXPECT_THROW(vld_passthroughResponseWithReplyCommand(request, nullptr), AssertionFailure);
    EXPECT_TRUE(logs().contains("replyCommand"));
}

TEST_F(TransformerFamilyTest, ACommandWithoutAReplyGetsTheTranslationFailureThroughItsService) {
    // A handler that answers nothing at all: no reply can be formed.
    class Silent : public VLDVeloraRequestHandler {
    public:
        void handleVeloraRequest(const VLDVeloraRequest&, VLDVeloraDeliveryHandler, VLDVeloraResponseCompletion completion) override {
            completion(std::nullopt, std::nullopt);
        }
    };
    auto service = VLDVeloraTaskService::initWithCommandType(
        VLDServiceCommandType(VCOAppsGroupIdentifier, VCOAppsLaunchAppClassIdentifier), std::make_shared<VLDAcePassthroughRequestTransformer>(),
        std::make_shared<VLDAcePassthroughResponseTransformer>(), std::make_shared<Silent>());
    auto launch = VCOAppsLaunchApp::create();
    launch->setAceId("L-2");
    auto a = run(*service, launch);
    drain();
    ASSERT_EQ(a->calls, 1);
    EXPECT_FALSE(a->reply);
    ASSERT_TRUE(a->error);
    EXPECT_TRUE(a->error->is(kVLDVeloraTaskServiceErrorDomain, kVLDVeloraTaskServiceTranslationFailureErrorCode));
}

// ---- request-succeeded transformer -------------------------------------------------------------------------

TEST_F(TransformerFamilyTest, TheRequestSucceededTransformerSucceedsOnlyOnARequestSucceededResponse) {
    auto draft = VCOSmsDraftShow::create();
    draft->setAceId("DRAFT-1");
    struct Case {
        const char* name;
        std::optional<Value> response;
        std::optional<Error> error;
        std::string expectedClass;  // empty: no reply
        std::optional<int64_t> expectedCode;
        bool logged;
    };
    const Case cases[] = {
        {"succeeded", vld_requestSucceededResponse(), std::nullopt, VCOCommandSucceededClassIdentifier, std::nullopt, false},
        {"succeeded whatever the error", vld_requestSucceededResponse(), Error("com.example.app", 3), VCOCommandSucceededClassIdentifier,
         std::nullopt, false},
        {"the app failed", std::nullopt, Error("com.example.app", 5), VCOCommandFailedClassIdentifier, 5, true},
        {"another response", Value::dictionary({{"class", Value("AFSearchAlarmsResponse")}}), std::nullopt, "", std::nullopt, true},
        {"nothing", std::nullopt, std::nullopt, "", std::nullopt, true},
    };
    VLDVeloraRequestSucceededResponseTransformer transformer;
    for (const auto& c : cases) {
        logs().clear();
        auto reply = transformer.aceCommandForVeloraResponse(c.response, c.error, draft);
        EXPECT_EQ(logs().contains("Request succeeded response transformer expected response of type AFVeloraRequestSucceededResponse, "
                                  "but got "),
                  c.logged)
            << c.name;
        if (c.expectedClass.empty()) {
            EXPECT_FALSE(reply) << c.name;
            continue;
        }
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->encodedClassName(), c.expectedClass) << c.name;
        EXPECT_EQ(reply->refId(), "DRAFT-1") << c.name;
        if (c.expectedCode) {
            EXPECT_EQ(VCOCast<VCOCommandFailed>(reply)->errorCode(), c.expectedCode) << c.name;
        }
    }
}

TEST_F(TransformerFamilyTest, AnApplicationsFailureInADomainWithoutItsOwnTransformerIsTheGenericErrorReply) {
    auto send = VCOEmailSend::create();
    send->setAceId("M-1");
    auto reply = VLDMailTransformer().aceCommandForVeloraResponse(std::nullopt, Error("com.example.mail", 3), send);
    auto failed = VCOCast<VCOCommandFailed>(reply);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->refId(), "M-1");
    EXPECT_EQ(failed->errorCode(), std::optional<int64_t>(VCOGenericErrorErrorCode));
    EXPECT_FALSE(failed->reason());
    // A delivered request is a success.
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(
        VLDMailTransformer().aceCommandForVeloraResponse(Value::dictionary({{"launched", Value(true)}}), std::nullopt, send)));
}

// ---- handlers ------------------------------------------------------------------------------------------------

TEST_F(TransformerFamilyTest, EveryHandlerOfTheDaemonIsDeliveredBeforeItWorksAndCompletesOnce) {
    std::vector<std::string> events;
    auto launcher = [&](const std::string& bundle, const Value&, std::function<void(std::optional<Error>)> done) {
        events.push_back("launch " + bundle);
        done(std::nullopt);
    };
    af::AFVeloraTaskmaster::setLauncher(launcher);
    auto signalHandler = std::make_shared<VLDAceDomainSignalRequestHandler>();
    signalHandler->setWristDevice(true);
    signalHandler->setLauncher(launcher);
    auto appLaunch = std::make_shared<VLDVeloraAppLaunchRequestHandler>();
    appLaunch->setLauncher(launcher);
    auto launch = VCOAppsLaunchApp::create();
    launch->setLaunchId("com.example.Garden");
    const VLDVeloraRequest foreign{"REQ-1", "AFNoSuchRequest", Value::dictionary({{"class", Value("AFNoSuchRequest")}})};
    struct Case {
        const char* name;
        std::shared_ptr<VLDVeloraRequestHandler> handler;
        VLDVeloraRequest request;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"alarm", std::make_shared<VLDAlarmRequestHandler>(), foreign, {"delivered", "completed"}},
        {"timer", std::make_shared<VLDTimerRequestHandler>(), foreign, {"delivered", "completed"}},
        {"settings", std::make_shared<VLDSettingsRequestHandler>(), foreign, {"delivered", "completed"}},
        {"next event", std::make_shared<VLDShowNextEventRequestHandler>(), foreign, {"delivered", "completed"}},
        {"domain signal", signalHandler, passthrough(signalFor(VCOAceDomainSignalDomainCALENDARValue)),
         {"delivered", "launch com.quillon.PeltoCalendar", "completed"}},
        {"app launch", appLaunch, passthrough(launch), {"delivered", "launch com.example.Garden", "completed"}},
        {"an application's taskmaster",
         std::make_shared<VLDTaskmasterRequestHandler>(af::AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier("com.example.Pond")),
         passthrough(launch), {"delivered", "launch com.example.Pond", "completed"}},
    };
    for (const auto& c : cases) {
        events.clear();
        c.handler->handleVeloraRequest(
            c.request, [&] { events.push_back("delivered"); },
            [&](std::optional<Value>, std::optional<Error>) { events.push_back("completed"); });
        drain();
        EXPECT_EQ(events, c.expected) << c.name;
    }
}

TEST_F(TransformerFamilyTest, HandlersAnswerAKindTheyDoNotServeWithTheNotHandledError) {
    auto signalHandler = std::make_shared<VLDAceDomainSignalRequestHandler>();
    auto alarm = VCOAlarmCreate::create();
    alarm->setAceId("A-1");
    struct Case {
        const char* name;
        std::shared_ptr<VLDVeloraRequestHandler> handler;
        VLDVeloraRequest request;
        std::string logged;
    };
    const Case cases[] = {
        {"a plain request to the domain signal", signalHandler,
         VLDVeloraRequest{"REQ-1", kAFSetTimerRequestClass, Value::dictionary({{"class", Value(kAFSetTimerRequestClass)}})},
         "ACE domain signal request handler asked to handle request"},
        {"another command to the domain signal", signalHandler, passthrough(alarm),
         "ACE domain signal request handler asked to handle request <VCOAlarmCreate aceId=A-1"},
        {"a domain record to the app launch", std::make_shared<VLDVeloraAppLaunchRequestHandler>(),
         VLDVeloraRequest{"REQ-1", kAFSetTimerRequestClass, Value::dictionary({{"class", Value(kAFSetTimerRequestClass)}})},
         "App launch request handler asked to handle request"},
        {"a command to the generic intents", std::make_shared<VLDGenericIntentRequestHandler>(), passthrough(alarm),
         "Generic intent handler asked to handle request"},
    };
    for (const auto& c : cases) {
        logs().clear();
        int calls = 0;
        std::optional<Error> error;
        c.handler->handleVeloraRequest(c.request, {}, [&](std::optional<Value> r, std::optional<Error> e) {
            ++calls;
            EXPECT_FALSE(r) << c.name;
            error = e;
        });
        drain();
        EXPECT_EQ(calls, 1) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_TRUE(error->is(af::kAFAssistantErrorDomain, kAFVeloraRequestNotHandledErrorCode)) << c.name;
        EXPECT_TRUE(logs().contains(c.logged)) << c.name;
    }
}

TEST_F(TransformerFamilyTest, ACommandADomainTransformerDoesNotRepresentFailsAsATranslationFailure) {
    auto timerGet = VCOTimerGet::create();
    auto alarmCreate = VCOAlarmCreate::create();
    auto settingsGet = VCOSettingGetAirplaneMode::create();
    auto alarms = std::make_shared<VLDAlarmTransformer>();
    auto timers = std::make_shared<VLDTimerTransformer>();
    auto settings = std::make_shared<VLDSettingsTransformer>();
    struct Case {
        const char* name;
        std::shared_ptr<VLDVeloraTaskService> service;
        AceObjectPtr command;
    };
    const Case cases[] = {
        {"a timer command to alarms",
         VLDVeloraTaskService::initWithCommandType(VLDServiceCommandType(VCOAlarmGroupIdentifier, VCOAlarmCreateClassIdentifier), alarms,
                                                   alarms, std::make_shared<VLDAlarmRequestHandler>()),
         timerGet},
        {"an alarm command to timers",
         VLDVeloraTaskService::initWithCommandType(VLDServiceCommandType(VCOTimerGroupIdentifier, VCOTimerGetClassIdentifier), timers,
                                                   timers, std::make_shared<VLDTimerRequestHandler>()),
         alarmCreate},
        {"a setting command to timers",
         VLDVeloraTaskService::initWithCommandType(VLDServiceCommandType(VCOTimerGroupIdentifier, VCOTimerGetClassIdentifier), timers,
                                                   timers, std::make_shared<VLDTimerRequestHandler>()),
         settingsGet},
        {"a timer command to settings",
         VLDVeloraTaskService::initWithCommandType(VLDServiceCommandType(VCOSettingGroupIdentifier, VCOSettingGetAirplaneModeClassIdentifier),
                                                   settings, settings, std::make_shared<VLDSettingsRequestHandler>()),
         timerGet},
    };
    for (const auto& c : cases) {
        c.command->setAceId(std::string("X-") + c.name);
        auto a = run(*c.service, c.command);
        drain();
        ASSERT_EQ(a->calls, 1) << c.name;
        EXPECT_FALSE(a->reply) << c.name;
        ASSERT_TRUE(a->error) << c.name;
        EXPECT_EQ(a->error->code(), kVLDVeloraTaskServiceTranslationFailureErrorCode) << c.name;
    }
}

TEST_F(TransformerFamilyTest, TheTaskServiceAsksItsHandlerWithoutADeliveryHandlerForTheCommandsRequest) {
    class Recording : public VLDVeloraRequestHandler {
    public:
        std::vector<std::pair<std::string, bool>> seen;
        void handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler delivery,
                                 VLDVeloraResponseCompletion completion) override {
            seen.emplace_back(request.requestId, static_cast<bool>(delivery));
            completion(vld_passthroughResponseWithReplyCommand(request, VCOCommandSucceeded::commandSucceeded()), std::nullopt);
        }
    };
    auto handler = std::make_shared<Recording>();
    auto service = VLDVeloraTaskService::initWithCommandType(
        VLDServiceCommandType(VCOSystemGroupIdentifier, VCOAceDomainSignalClassIdentifier),
        std::make_shared<VLDAcePassthroughRequestTransformer>(), std::make_shared<VLDAcePassthroughResponseTransformer>(), handler);
    auto a = run(*service, signalFor(VCOAceDomainSignalDomainALARMValue));
    drain();
    ASSERT_EQ(a->calls, 1);
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(a->reply));
    EXPECT_EQ(handler->seen, (std::vector<std::pair<std::string, bool>>{{"REQ-1", false}}));
}

// ---- domain signal -------------------------------------------------------------------------------------------

struct SignalSetup {
    std::vector<std::string> preheated;
    std::vector<std::string> launched;
    std::vector<std::function<void(std::optional<Error>)>> pending;
    std::shared_ptr<VLDAceDomainSignalRequestHandler> handler;
    std::shared_ptr<VLDVeloraTaskService> service;

    explicit SignalSetup(bool wrist, bool holdLaunches = false) {
        handler = std::make_shared<VLDAceDomainSignalRequestHandler>([this](const std::string& d) { preheated.push_back(d); });
        handler->setWristDevice(wrist);
        handler->setLauncher([this, holdLaunches](const std::string& bundle, const Value& options,
                                                  std::function<void(std::optional<Error>)> done) {
            EXPECT_EQ(options.getBool(kestros::scene::kOpenApplicationOptionActivateSuspended), std::optional<bool>(true)) << bundle;
            launched.push_back(bundle);
            if (holdLaunches)
                pending.push_back(std::move(done));
            else
                done(std::nullopt);
        });
        service = VLDVeloraTaskService::initWithCommandType(
            VLDServiceCommandType(VCOSystemGroupIdentifier, VCOAceDomainSignalClassIdentifier),
            std::make_shared<VLDAcePassthroughRequestTransformer>(), std::make_shared<VLDAcePassthroughResponseTransformer>(), handler);
    }
};

TEST_F(TransformerFamilyTest, ACalendarSignalOnTheWristStartsTheCalendarSuspendedAndSucceeds) {
    SignalSetup setup(true);
    auto a = run(*setup.service, signalFor(VCOAceDomainSignalDomainCALENDARValue));
    drain();
    ASSERT_EQ(a->calls, 1);
    EXPECT_EQ(setup.launched, std::vector<std::string>{"com.quillon.PeltoCalendar"});
    EXPECT_TRUE(setup.preheated.empty());
    auto succeeded = VCOCast<VCOCommandSucceeded>(a->reply);
    ASSERT_TRUE(succeeded);
    EXPECT_EQ(succeeded->refId(), "SIG-1");
    EXPECT_TRUE(logs().contains("-[VLDAceDomainSignalRequestHandler handleVeloraRequest:deliveryHandler:completionHandler:]"));
}

TEST_F(TransformerFamilyTest, AMessagesSignalPreheatsTheSmsGroupAndSucceedsAtOnceStartingNothing) {
    SignalSetup setup(true);
    auto signal = signalFor(VCOAceDomainSignalDomainMESSAGESValue);
    std::vector<std::string> order;
    setup.handler = std::make_shared<VLDAceDomainSignalRequestHandler>([&](const std::string& d) { order.push_back("preheat " + d); });
    setup.handler->setWristDevice(true);
    setup.handler->setLauncher([&](const std::string& b, const Value&, std::function<void(std::optional<Error>)> done) {
        order.push_back("launch " + b);
        done(std::nullopt);
    });
    std::optional<Value> response;
    setup.handler->handleVeloraRequest(passthrough(signal), {}, [&](std::optional<Value> r, std::optional<Error> e) {
        EXPECT_FALSE(e);
        order.push_back("completed");
        response = r;
    });
    // At once: no launch to wait for.
    EXPECT_EQ(order, (std::vector<std::string>{std::string("preheat ") + VCOSmsGroupIdentifier, "completed"}));
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(vld_passthroughResponseReplyCommand(response)));
    EXPECT_TRUE(logs().contains(std::string(" ") + VCOSmsGroupIdentifier));
}

TEST_F(TransformerFamilyTest, OffTheWristASyncSignalStartsEveryHintAndOneFailureFailsItOnTheMainQueue) {
    SignalSetup setup(false, true);
    const std::vector<std::string> hints = {"com.example.One", "com.example.Two", "com.example.Three"};
    std::optional<Value> response;
    int calls = 0;
    bool onMain = false;
    setup.handler->handleVeloraRequest(passthrough(signalFor(VCOAceDomainSignalDomainNEURELValue, hints)), {},
                                       [&](std::optional<Value> r, std::optional<Error> e) {
                                           ++calls;
                                           onMain = dispatch::Queue::main()->isCurrent();
                                           EXPECT_FALSE(e);
                                           response = r;
                                       });
    EXPECT_EQ(setup.launched, hints) << "all of them, in order";
    ASSERT_EQ(setup.pending.size(), 3u);
    // Results arrive from any thread in any order; the middle one fails.
    setup.pending[1](Error("com.example.launch", 4));
    setup.pending[2](std::nullopt);
    drain();
    EXPECT_EQ(calls, 0) << "not before the last launch answered";
    dispatch::Queue::global()->async([done = setup.pending[0]] { done(std::nullopt); });
    drain();
    ASSERT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(VCOCast<VCOCommandFailed>(vld_passthroughResponseReplyCommand(response)));

    // Every launch succeeding: a success.
    SignalSetup good(false);
    auto a = run(*good.service, signalFor(VCOAceDomainSignalDomainNEURELValue, hints));
    drain();
    ASSERT_EQ(a->calls, 1);
    EXPECT_EQ(good.launched, hints);
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(a->reply));
}

TEST_F(TransformerFamilyTest, OnlyTheDomainSignalHasSomethingToPreheat) {
    auto alarm = VCOAlarmCreate::create();
    EXPECT_FALSE(vld_preheatableDomain(*alarm));
    EXPECT_EQ(vld_preheatableDomain(*signalFor(VCOAceDomainSignalDomainMEDIA_PLAYERValue)), std::string(VCOMediaGroupIdentifier));
    EXPECT_FALSE(vld_preheatableDomain(*signalFor(VCOAceDomainSignalDomainCALENDARValue)));
    EXPECT_FALSE(vld_preheatableDomain(*signalFor("NO_SUCH_DOMAIN")));
    EXPECT_EQ(vld_preheatableServiceDomainForDomainSignalRequest(passthrough(signalFor(VCOAceDomainSignalDomainMESSAGESValue))),
              std::string(VCOSmsGroupIdentifier));
    EXPECT_FALSE(vld_preheatableServiceDomainForDomainSignalRequest(passthrough(alarm)));
    // A plain request has no command to ask.
    EXPECT_FALSE(vld_preheatableServiceDomainForDomainSignalRequest(
        VLDVeloraRequest{"REQ-1", kAFSetTimerRequestClass, signalFor(VCOAceDomainSignalDomainMESSAGESValue)->dictionary()}));
}

}  // namespace
