// Generic intents through their task service: what of the intent's parameters an app may see,
// the request handed to the app, the task-completion metric and analytics around it, and the
// reply to the app's answer. Apps, consent and location authorisation live in a temporary device
// root; the app is scripted and time is the manual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestros/location/LocationManager.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/privacy/PrivacyConsent.h"
#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFVeloraTaskmaster.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAssistantRequests.h"
#include "velorad/Domains/VLDGenericIntent.h"

namespace {

using kestros::Error;
using kestros::plist::Value;
using namespace kestros::vco;
using namespace kestros::af;
using kestros::location::AuthorizationStatus;

// Used both as the installed bundle's identifier and as the commands' launchId; the two must agree
// for consent to be found.
constexpr const char* kApp = "com.example.trailmix";

// Writes the bundle's Info.plist and no executable, since the identifier is what these tests need.
// The stream is a temporary, so the file is flushed and closed before the function returns.
void installApp(const std::string& id, const std::string& folder) {
    auto app = kestros::root::path("/var/containers/Bundle/Application/" + folder + "/Trail.app");
    // The stream does not create missing directories; without this step the write would fail
    // silently and the app would not count as installed.
    std::filesystem::create_directories(app);
    std::ofstream(app / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                      << "<key>CFBundleIdentifier</key><string>" << id << "</string>"
                                      << "<key>CFBundleExecutable</key><string>Trail</string></dict></plist>";
}

// One rule of a node's policy: if the app lacks access to the category, the target names what is
// taken out of the node.
Value policyEntry(const char* category, const char* target) {
    return Value::dictionary({{"class", Value("IntentGroupPrivacyPolicy")},
                              {"group", Value(VCOIntentGroupGroupIdentifier)},
                              {"properties", Value::dictionary({{"privacyCategory", Value(category)}, {"redactionTarget", Value(target)}})}});
}

// A node named name whose dictionary holds a value, matching spans and a type.
Value node(const char* name, std::vector<Value> policy) {
    // The policy entries keep the given order, which matters because they are applied one after
    // another. The extra "type" key belongs to neither redaction target and shows that unrelated
    // keys survive.
    return Value::dictionary(
        {{"class", Value("NodeIntent")},
         {"group", Value(VCOIntentGroupGroupIdentifier)},
         {"properties",
          Value::dictionary({{"name", Value(name)},
                             {"dictionary", Value::dictionary({{VCONodeIntentValuePListKey, Value("Ada Quill")},
                                                               {VCONodeIntentMatchingSpansPListKey, Value::array({Value("ada")})},
                                                               {"type", Value("person")}})},
                             {"privacyPolicy", Value::array(std::move(policy))}})}});
}

// Each test starts with kApp installed but without a consent record for it, so contacts are
// refused until a test grants them.
class GenericIntentCommandsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Has to follow the base class's SetUp, which prepares the temporary device root that the
        // path is resolved in.
        installApp(kApp, "0A01");
    }
    bool logged(const std::string& text) { return logs().contains(text); }
    // Unwraps the node's properties first, because the filter works on the name, dictionary and
    // policy rather than on the class and group around them. No result means that the app gets
    // nothing of this node.
    std::optional<Value> filtered(const Value& n, const std::string& app = kApp) {
        return vld_filteredDictionaryWithAppID(*vld_embeddedObjectProperties(n), app);
    }
    // Builds the command from its wire dictionary, so nested nodes arrive as they would from the
    // server. The aceId and refId differ on purpose: replies must refer to cmd-1, and a reply that
    // copied the refId would show req-1.
    AceObjectPtr command(Value properties) {
        auto made = AceObject::newAceObjectWithDictionary(Value::dictionary({{"class", Value(VCOIntentGroupSupportedIntentResponseClassIdentifier)},
                                                                             {"group", Value(VCOIntentGroupGroupIdentifier)},
                                                                             {"aceId", Value("cmd-1")},
                                                                             {"refId", Value("req-1")},
                                                                             {"properties", std::move(properties)}}));
        EXPECT_TRUE(made);
        return made ? *made : nullptr;
    }
};

TEST_F(GenericIntentCommandsTest, WhatTheAppMayNotSeeIsRemovedByItsTarget) {
    // Contacts need no such line, as a missing consent record already counts as a refusal;
    // location access is read from this simulated authorisation instead.
    kestros::location::SimulatedLocation::shared().setAuthorization(kApp, AuthorizationStatus::Denied);
    // The columns hasValue and hasSpans mean something only when the node is not dropped; dropped
    // rows fill them with false.
    const struct {
        const char* what;
        Value node;
        bool dropped;
        bool hasValue;
        bool hasSpans;
    } cases[] = {
        {"contacts without consent, value", node("who", {policyEntry(VCOIntentGroupPrivacyCategoryContactsValue, VCOIntentGroupRedactionTargetValueValue)}),
         false, false, true},
        {"location denied, whole node", node("where", {policyEntry(VCOIntentGroupPrivacyCategoryLocationServicesValue, VCOIntentGroupRedactionTargetNodeIntentValue)}),
         true, false, false},
        {"an unknown category, spans", node("what", {policyEntry("WEATHER", VCOIntentGroupRedactionTargetMatchingSpansValue)}), false, true,
         false},
        {"an unknown target", node("what", {policyEntry("WEATHER", "EVERYTHING")}), false, true, true},
        {"the node dropped before a later entry",
         node("who", {policyEntry("WEATHER", VCOIntentGroupRedactionTargetNodeIntentValue),
                      policyEntry("WEATHER", VCOIntentGroupRedactionTargetValueValue)}),
         true, false, false},
    };
    // An unknown category is refused like a known one without access, so the WEATHER rows are
    // redacted. An unknown target removes nothing, so both keys stay. A node target settles the
    // matter at once: the later VALUE entry does not bring the node back.
    for (const auto& c : cases) {
        auto d = filtered(c.node);
        EXPECT_EQ(!d, c.dropped) << c.what;
        // A dropped node has no dictionary left to look into.
        if (!d) continue;
        EXPECT_EQ(d->contains(VCONodeIntentValuePListKey), c.hasValue) << c.what;
        EXPECT_EQ(d->contains(VCONodeIntentMatchingSpansPListKey), c.hasSpans) << c.what;
        EXPECT_EQ(d->getString("type"), "person") << c.what << ": other keys stay";
    }
    // Written by the first row, the one that refuses contacts; it names the app, the category and
    // the target.
    EXPECT_TRUE(logged("Application com.example.trailmix does not have access to CONTACTS, removing VALUE from the intent node"));

    // A node without a dictionary of its own has nothing for the app, policy or not.
    for (const Value& dictionary : {Value(), Value("Ada Quill")}) {
        // The null value stands for a missing "dictionary" key, the string for one of the wrong
        // type; both must give no result instead of an empty dictionary.
        kestros::plist::Dictionary bare(*vld_embeddedObjectProperties(node("who", {})));
        if (dictionary.isNull())
            bare.remove("dictionary");
        else
            bare.set("dictionary", dictionary);
        // The message prints which of the two forms failed.
        EXPECT_FALSE(vld_filteredDictionaryWithAppID(std::move(bare).freeze(), kApp)) << dictionary.description();
    }
}

TEST_F(GenericIntentCommandsTest, ConsentAuthorisationAndTheExemptAppAllowTheirCategories) {
    // Both nodes redact just the value, so whether the value key is still there tells whether the
    // app had access.
    auto contacts = node("who", {policyEntry(VCOIntentGroupPrivacyCategoryContactsValue, VCOIntentGroupRedactionTargetValueValue)});
    auto location = node("where", {policyEntry(VCOIntentGroupPrivacyCategoryLocationServicesValue, VCOIntentGroupRedactionTargetValueValue)});
    ASSERT_TRUE(kestros::privacy::setAnswer(kestros::privacy::kServiceAddressBook, kApp, true).ok());
    EXPECT_TRUE(filtered(contacts)->contains(VCONodeIntentValuePListKey)) << "granted";
    // The grant itself is stored without trouble; it has no effect because no bundle with that
    // identifier is installed.
    ASSERT_TRUE(kestros::privacy::setAnswer(kestros::privacy::kServiceAddressBook, "com.example.gone", true).ok());
    EXPECT_FALSE(filtered(contacts, "com.example.gone")->contains(VCONodeIntentValuePListKey)) << "no installed bundle, no records";
    // This app is not installed here and has no answer stored, so its access can come only from
    // the exemption.
    EXPECT_TRUE(filtered(contacts, "com.quillon.pictavel")->contains(VCONodeIntentValuePListKey)) << "exempt without a record";
    // Either kind of authorisation is enough, and an undecided one counts as a refusal.
    for (auto [status, allowed] : {std::pair{AuthorizationStatus::AuthorizedAlways, true}, {AuthorizationStatus::AuthorizedWhenInUse, true},
                                   {AuthorizationStatus::Denied, false}, {AuthorizationStatus::NotDetermined, false}}) {
        // Replaces the status for the same app on each pass, so every result follows from the
        // status just set.
        kestros::location::SimulatedLocation::shared().setAuthorization(kApp, status);
        EXPECT_EQ(filtered(location)->contains(VCONodeIntentValuePListKey), allowed) << static_cast<int>(status);
    }
}

TEST_F(GenericIntentCommandsTest, TheRequestCarriesTheFilteredParametersAndTheCommandsDictionaries) {
    // The three parameters take different paths: "who" keeps its place but loses its value,
    // "where" is dropped whole, and "size" passes the filter and is then overridden by the command
    // of the same name.
    auto cmd = command(Value::dictionary(
        {{"launchId", Value(kApp)},
         {"useCaseId", Value("orderTrailMix")},
         {"utterance", Value("order my usual")},
         {"backgroundLaunch", Value(true)},
         {"parameters",
          Value::array({node("who", {policyEntry(VCOIntentGroupPrivacyCategoryContactsValue, VCOIntentGroupRedactionTargetValueValue)}),
                        node("where", {policyEntry("WEATHER", VCOIntentGroupRedactionTargetNodeIntentValue)}),
                        node("size", {})})},
         {"commands", Value::array({Value::dictionary({{"properties", Value::dictionary({{"name", Value("size")},
                                                                                         {"dictionary", Value::dictionary({{"grams", Value::integer(int64_t{250})}})}})}})})}}));
    // Builds the request without contacting the app, so the filtering can be read straight from
    // the payload.
    auto request = vld_genericIntentTaskRequest(*cmd);
    ASSERT_TRUE(request);
    const Value& r = request->payload;
    EXPECT_EQ(r.getString("appIdentifier"), kApp);
    EXPECT_EQ(r.getString("intentString"), "orderTrailMix");
    EXPECT_EQ(r.getString("utterance"), "order my usual");
    // The command says backgroundLaunch and the request says launchToForeground, so the flag
    // arrives inverted: true becomes false.
    EXPECT_EQ(r.getBool("launchToForeground"), false);
    // The command's own aceId is carried along, not the refId of the request it answers.
    EXPECT_EQ(r.getString("originatingAceID"), "cmd-1");
    const Value* info = r.get("info");
    ASSERT_TRUE(info);
    // Contacts were not granted in this test, so the entry exists without its value.
    EXPECT_FALSE(info->get("who")->contains(VCONodeIntentValuePListKey));
    EXPECT_FALSE(info->contains("where"));
    // The parameter's value, spans and type give way to the command's dictionary, which holds only
    // grams.
    EXPECT_EQ(info->get("size")->getInt("grams"), 250) << "a command dictionary replaces the parameter";
    // A command of another class yields no request rather than one with empty fields.
    EXPECT_FALSE(vld_genericIntentTaskRequest(*VCOTimerGet::create()));
}

TEST_F(GenericIntentCommandsTest, TheAppsAnswerIsTimedRecordedAndTurnedIntoTheReply) {
    std::vector<std::shared_ptr<VCOMetrics>> recorded;
    std::optional<VLDVeloraRequest> delivered;
    // Response code 2 is the app's way to say that it has no results; the first run below uses it,
    // and the table then replaces it.
    Value answer = Value::dictionary({{"class", Value(kAFGenericIntentTaskResponseClass)}, {"responseCode", Value::integer(int64_t{2})}});
    // Forwards to a function that the test can set, so the app's behaviour can use the test's
    // local variables. The delivery handler is ignored.
    struct ScriptedApp : VLDVeloraRequestHandler {
        std::function<void(const VLDVeloraRequest&, VLDVeloraResponseCompletion)> run;
        void handleVeloraRequest(const VLDVeloraRequest& r, VLDVeloraDeliveryHandler, VLDVeloraResponseCompletion c) override { run(r, c); }
    };
    auto app = std::make_shared<ScriptedApp>();
    std::optional<Error> appError;
    app->run = [&](const VLDVeloraRequest& r, VLDVeloraResponseCompletion done) {
        delivered = r;
        // Time passes while the app holds the request, between the start and the end of the
        // measured task; the manual clock makes the duration exactly 1.5 seconds.
        clock().advance(std::chrono::milliseconds(1500));
        // An error is delivered without a response, so the handler has to work from the error
        // alone.
        done(appError ? std::nullopt : std::optional<Value>(answer), appError);
    };
    auto service = VLDGenericIntentService::create();
    // The service hands out its handler by the base type; the hooks set below belong to the
    // generic-intent one.
    auto handler = std::dynamic_pointer_cast<VLDGenericIntentRequestHandler>(service->requestHandler());
    ASSERT_TRUE(handler);
    // Replaces the route to the app's own taskmaster. The identifier passed in is the command's
    // launchId.
    handler->setAppHandler([&](const std::string& id) {
        EXPECT_EQ(id, kApp);
        return app;
    });
    // State 2 is the one that the metric spells as "Suspended".
    handler->setAppStateReader([](const std::string&) { return int64_t{2}; });
    handler->setMetricsRecorder([&](std::shared_ptr<VCOMetrics> m) { recorded.push_back(m); });
    // Sends one command and returns its reply. The queues are drained before out is read, and a
    // missing reply comes back as null.
    auto run = [&] {
        std::optional<AceObjectPtr> out;
        service->handleCommand(command(Value::dictionary({{"launchId", Value(kApp)}, {"backgroundLaunch", Value(true)}})),
                               VCOIntentGroupGroupIdentifier, [&](AceObjectPtr r, std::optional<Error>) { out = r; });
        drain();
        return out.value_or(nullptr);
    };

    auto failed = VCOCast<VCOCommandFailed>(run());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->errorCode(), VCOIntentGroupIntentEnabledAppHasNoResultsErrorCode);
    EXPECT_EQ(failed->refId(), "cmd-1");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(vld_requestClass(delivered->payload), kAFGenericIntentTaskRequestClass);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]->category(), "VeloraTaskCompletion");
    // The key is put together from the app's state before the request, the launch type and the
    // bundle identifier; backgroundLaunch makes the middle part BackgroundRunning.
    const std::string key = std::string("VeloraTaskCompletion.Suspended.to.BackgroundRunning.for.") + kApp;
    ASSERT_TRUE(recorded[0]->timings());
    // The timing is in seconds: the 1500 milliseconds that passed inside the scripted app. A
    // missing key would read as 0 and fail.
    EXPECT_DOUBLE_EQ(recorded[0]->timings()->getDouble(key).value_or(0), 1.5);
    auto info = recorded[0]->eventInformation();
    ASSERT_TRUE(info && info->get("genericIntentMetrics"));
    const Value& m = *info->get("genericIntentMetrics");
    // The metric's request ID is the command's aceId, so it agrees with the refId of the reply.
    EXPECT_EQ(m.getString("requestID"), "cmd-1");
    EXPECT_EQ(m.getString("appBundleId"), kApp);
    EXPECT_EQ(m.getString("initialAppState"), "Suspended");
    EXPECT_EQ(m.getString("launchType"), "BackgroundRunning");
    EXPECT_EQ(m.getInt("resultCode"), 2);
    // The begin and end are points in time that depend on the clock's start, so their difference
    // is compared.
    EXPECT_DOUBLE_EQ(m.getDouble("assistantTaskEnd").value_or(0) - m.getDouble("assistantTaskBegin").value_or(0), 1.5);

    // Code 1 has an error of its own, while 0 in this response class falls through to -1. The
    // success row uses a different response class and carries no response code.
    const struct {
        const char* what;
        Value response;
        std::optional<Error> error;
        std::optional<int64_t> code;  // none: a success
    } cases[] = {
        {"unsupported", Value::dictionary({{"class", Value(kAFGenericIntentTaskResponseClass)}, {"responseCode", Value::integer(int64_t{1})}}),
         std::nullopt, VCOIntentGroupIntentEnabledAppDoesNotSupportIntentErrorCode},
        {"another code", Value::dictionary({{"class", Value(kAFGenericIntentTaskResponseClass)}, {"responseCode", Value::integer(int64_t{0})}}),
         std::nullopt, -1},
        {"succeeded", vld_requestSucceededResponse(), std::nullopt, std::nullopt},
        {"an error only", Value(), Error("com.example.app", 9), VCOGenericErrorErrorCode},
    };
    for (const auto& c : cases) {
        // Emptied so that at(0) below is the record of this row and not of an earlier one.
        recorded.clear();
        answer = c.response;
        appError = c.error;
        auto reply = run();
        ASSERT_TRUE(reply) << c.what;
        // The error row needs a code as well, since an empty one would send it into this branch.
        if (!c.code) {
            EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(reply)) << c.what;
            continue;
        }
        auto f = VCOCast<VCOCommandFailed>(reply);
        ASSERT_TRUE(f) << c.what;
        EXPECT_EQ(f->refId(), "cmd-1") << c.what;
        // With an error, the metric must name its domain and code and leave resultCode out,
        // because no response existed to take one from.
        if (c.error) {
            auto gi = recorded.at(0)->eventInformation()->get("genericIntentMetrics");
            EXPECT_EQ(gi->getString("errorDomain"), "com.example.app") << c.what;
            EXPECT_EQ(gi->getInt("errorCode"), 9) << c.what;
            EXPECT_FALSE(gi->contains("resultCode")) << c.what;
        } else {
            EXPECT_EQ(f->errorCode(), *c.code) << c.what;
        }
    }
}

// Without a scripted app the request goes to the app's own taskmaster, which answers a delivery
// with the launch it made: that is a success, with result code 0.
TEST_F(GenericIntentCommandsTest, AnAppsTaskmasterThatDeliveredTheRequestIsASuccess) {
    std::vector<std::string> opened;
    std::optional<Error> launchError;
    // The launcher is a static hook of the taskmaster, so it covers the one that the handler looks
    // up by itself.
    kestros::af::AFVeloraTaskmaster::setLauncher(
        [&](const std::string& bundle, const Value& options, std::function<void(std::optional<Error>)> done) {
            opened.push_back(bundle);
            // The request travels inside the launch options, nested under the payload key; this is
            // how the launched app receives it.
            auto payload = options.getDictionary(kestros::af::kAFVeloraOpenOptionPayloadOptions);
            // If this fails, the launcher returns before calling done, and the missing reply then
            // stops the test below.
            ASSERT_TRUE(payload && payload->get("AFVeloraRequest")) << options.description();
            EXPECT_EQ(vld_requestClass(*payload->get("AFVeloraRequest")), kAFGenericIntentTaskRequestClass);
            done(launchError);
        });
    auto service = VLDGenericIntentService::create();
    auto handler = std::dynamic_pointer_cast<VLDGenericIntentRequestHandler>(service->requestHandler());
    ASSERT_TRUE(handler);
    std::vector<std::shared_ptr<VCOMetrics>> recorded;
    handler->setMetricsRecorder([&](std::shared_ptr<VCOMetrics> m) { recorded.push_back(m); });
    // The same service handles both rounds, so a successful launch must not influence the failing
    // one after it.
    for (bool fails : {false, true}) {
        launchError = fails ? std::optional<Error>(Error("com.example.launch", 4)) : std::nullopt;
        opened.clear();
        recorded.clear();
        // The "unknown response" check looks through the whole log, so text from the previous
        // round has to go first.
        logs().clear();
        AceObjectPtr reply;
        service->handleCommand(command(Value::dictionary({{"launchId", Value(kApp)}})), VCOIntentGroupGroupIdentifier,
                               [&](AceObjectPtr r, std::optional<Error>) { reply = r; });
        drain();
        // Comparing the whole list also proves that the app was opened once, not twice.
        EXPECT_EQ(opened, std::vector<std::string>{kApp}) << fails;
        ASSERT_TRUE(reply) << fails;
        EXPECT_EQ(reply->refId(), "cmd-1") << fails;
        ASSERT_EQ(recorded.size(), 1u) << fails;
        const Value* metrics = recorded[0]->eventInformation()->get("genericIntentMetrics");
        if (!fails) {
            EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(reply));
            EXPECT_EQ(metrics->getInt("resultCode"), 0);
            // The launch result is not an ordinary intent response, yet it must be recognised and
            // not logged as unknown.
            EXPECT_FALSE(logged("unknown response"));
        } else {
            // A failed launch reaches the server as a failure, and the metric carries an error
            // domain in place of a result code.
            EXPECT_TRUE(VCOCast<VCOCommandFailed>(reply));
            EXPECT_FALSE(metrics->contains("resultCode"));
            EXPECT_TRUE(metrics->contains("errorDomain"));
        }
    }
}

// The app's taskmaster is given the handler's delegate: it hears of the launch for the request
// and of the outcome the app reports after it.
TEST_F(GenericIntentCommandsTest, TheAppsTaskmasterReportsToTheHandlersDelegate) {
    // Notes each callback as the bundle identifier and a detail, so a report from another app's
    // taskmaster would show.
    struct Listener : AFVeloraTaskmasterDelegate {
        // "none" marks a missing outcome and "-" an outcome without a refId, which keeps the two
        // apart in a failure message.
        void taskmasterDidReceivePunchoutOutcome(AFVeloraTaskmaster& m, const std::optional<Value>& outcome) override {
            outcomes.push_back(m.bundleIdentifier() + " " + (outcome ? outcome->getString("refId").value_or("-") : "none"));
        }
        void taskmasterDidLaunchApplicationForRequestWithId(AFVeloraTaskmaster& m, const std::string& id) override {
            launches.push_back(m.bundleIdentifier() + " " + id);
        }
        std::vector<std::string> launches, outcomes;
    };
    AFVeloraTaskmaster::setLauncher([](const std::string&, const Value&, std::function<void(std::optional<Error>)> done) { done(std::nullopt); });
    auto listener = std::make_shared<Listener>();
    auto service = VLDGenericIntentService::create();
    auto handler = std::dynamic_pointer_cast<VLDGenericIntentRequestHandler>(service->requestHandler());
    ASSERT_TRUE(handler);
    // Set before the command is sent, because the launch is reported while the command is being
    // handled.
    handler->setTaskmasterDelegate(listener);
    service->handleCommand(command(Value::dictionary({{"launchId", Value(kApp)}})), VCOIntentGroupGroupIdentifier,
                           [](AceObjectPtr, std::optional<Error>) {});
    drain();
    ASSERT_EQ(listener->launches.size(), 1u);
    // rfind with position 0 is a prefix test; the request's identifier after the space is not
    // compared.
    EXPECT_EQ(listener->launches[0].rfind(std::string(kApp) + " ", 0), 0u) << listener->launches[0];
    // Looking the taskmaster up by bundle identifier must lead to the one that the handler gave
    // its delegate to, or the listener would hear nothing.
    AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier(kApp)->applicationDidReportPunchoutOutcome(
        Value::dictionary({{"refId", Value("cmd-1")}}));
    // One entry in all: the launch alone has not produced an outcome.
    EXPECT_EQ(listener->outcomes, std::vector<std::string>{std::string(kApp) + " cmd-1"});
}

TEST_F(GenericIntentCommandsTest, TheRecordNamesTheRequestRunningWhenTheAppIsAskedNotWhenItAnswers) {
    // Keeps each completion instead of calling it, so that several requests can be pending and the
    // test decides when they are answered.
    struct HeldApp : VLDVeloraRequestHandler {
        std::vector<VLDVeloraResponseCompletion> waiting;
        void handleVeloraRequest(const VLDVeloraRequest&, VLDVeloraDeliveryHandler, VLDVeloraResponseCompletion c) override {
            waiting.push_back(std::move(c));
        }
    };
    auto app = std::make_shared<HeldApp>();
    // Called directly, without a service around it, so the records appear as soon as the
    // completions run and no draining is needed.
    VLDGenericIntentRequestHandler handler;
    handler.setAppHandler([&](const std::string&) { return app; });
    std::optional<std::string> current = "REQ-1";
    // Reads the variable by reference, so each assignment to current changes which request the
    // handler sees as running.
    handler.setCurrentRequestIdReader([&] { return current; });
    std::vector<std::shared_ptr<VCOMetrics>> recorded;
    handler.setMetricsRecorder([&](std::shared_ptr<VCOMetrics> m) { recorded.push_back(m); });
    // The same request is sent three times; the running request's identifier is the only thing
    // that differs between the records.
    const auto request = vld_genericIntentTaskRequest(*command(Value::dictionary({{"launchId", Value(kApp)}})));
    ASSERT_TRUE(request);

    // Each app is asked while a different request (or none) runs; all answer after a later one began.
    for (const std::optional<std::string>& running : {std::optional<std::string>("REQ-1"), std::optional<std::string>("REQ-2"),
                                                      std::optional<std::string>()}) {
        current = running;
        // No response completion is passed, as this test looks at the records alone.
        handler.handleVeloraRequest(*request, VLDVeloraDeliveryHandler(), nullptr);
    }
    // Changed before the first answer: a handler that read the identifier on answering would write
    // REQ-3 into all three records.
    current = "REQ-3";
    ASSERT_EQ(app->waiting.size(), 3u);
    // Answered in the order asked, which is what lets recorded[0] to recorded[2] be matched with
    // the three runs.
    for (auto& done : app->waiting) done(vld_requestSucceededResponse(), std::nullopt);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0]->originalCommandId(), "REQ-1");
    EXPECT_EQ(recorded[1]->originalCommandId(), "REQ-2");
    EXPECT_FALSE(recorded[2]->originalCommandId()) << "no request was running when the app was asked";
}

TEST_F(GenericIntentCommandsTest, TheAppsStateAndItsOutcomeReachTheAnalyticsLog) {
    // Answers at once with whatever the current row put into response and error.
    struct ScriptedApp : VLDVeloraRequestHandler {
        std::optional<Value> response;
        std::optional<Error> error;
        void handleVeloraRequest(const VLDVeloraRequest&, VLDVeloraDeliveryHandler, VLDVeloraResponseCompletion c) override { c(response, error); }
    };
    auto app = std::make_shared<ScriptedApp>();
    auto service = VLDGenericIntentService::create();
    auto handler = std::dynamic_pointer_cast<VLDGenericIntentRequestHandler>(service->requestHandler());
    ASSERT_TRUE(handler);
    handler->setAppHandler([&](const std::string&) { return app; });
    std::vector<std::shared_ptr<VCOMetrics>> recorded;
    handler->setMetricsRecorder([&](std::shared_ptr<VCOMetrics> m) { recorded.push_back(m); });
    // No reader of its own: the state comes from the application-state service.
    kestros::scene::ProcessTable::setProcess({4711, kApp, kestros::scene::kApplicationStateSuspended});
    // The analytics log is shared, so staged events are taken out before each run to keep the rows
    // apart.
    auto& analytics = kestros::af::AFAnalytics::sharedAnalytics();

    // The error row and the row with a foreign response class both lack a result code, but only
    // the latter counts as an unknown response. The plain success response has no code of its own
    // and is reported as 0.
    const struct {
        const char* what;
        std::optional<Value> response;
        std::optional<Error> error;
        std::optional<int64_t> resultCode;
        bool unknown;
    } cases[] = {
        {"no results", Value::dictionary({{"class", Value(kAFGenericIntentTaskResponseClass)}, {"responseCode", Value::integer(int64_t{2})}}),
         std::nullopt, 2, false},
        {"succeeded", vld_requestSucceededResponse(), std::nullopt, 0, false},
        {"an error only", std::nullopt, Error("com.example.app", 9), std::nullopt, false},
        {"an answer of another kind", Value::dictionary({{"class", Value("AFSomethingElse")}}), std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        app->response = c.response;
        app->error = c.error;
        recorded.clear();
        // The return value is ignored on purpose; the call is made for emptying the log.
        analytics.takeStagedEvents();
        logs().clear();
        std::optional<AceObjectPtr> reply;
        service->handleCommand(command(Value::dictionary({{"launchId", Value(kApp)}})), VCOIntentGroupGroupIdentifier,
                               [&](AceObjectPtr r, std::optional<Error>) { reply = r; });
        drain();
        ASSERT_TRUE(reply && *reply) << c.what;
        EXPECT_EQ((*reply)->refId(), "cmd-1") << c.what;
        std::optional<Value> willLaunch, didComplete;
        // Sorts the events of this run by type; a missing one leaves its optional empty and fails
        // the check below.
        for (const auto& e : analytics.takeStagedEvents()) {
            if (e.type == kVLDAnalyticsEventTypeGenericIntentWillLaunch) willLaunch = e.context;
            if (e.type == kVLDAnalyticsEventTypeGenericIntentDidComplete) didComplete = e.context;
        }
        ASSERT_TRUE(willLaunch && didComplete) << c.what;
        EXPECT_EQ(willLaunch->getString("appState"), "Suspended") << c.what;
        // The first event is written before the app has answered, so it cannot hold a result yet.
        EXPECT_FALSE(willLaunch->contains(kAFAnalyticsResultCodeKey)) << c.what;
        EXPECT_EQ(didComplete->getString("appState"), "Suspended") << c.what;
        // Both sides are optional, so a row without a code demands that the key is absent, not
        // that it is 0.
        EXPECT_EQ(didComplete->getInt(kAFAnalyticsResultCodeKey), c.resultCode) << c.what;
        EXPECT_EQ(didComplete->getString("errorDomain"), c.error ? std::optional<std::string>("com.example.app") : std::nullopt) << c.what;
        EXPECT_EQ(didComplete->getInt("errorCode"), c.error ? std::optional<int64_t>(9) : std::nullopt) << c.what;
        ASSERT_EQ(recorded.size(), 1u) << c.what;
        const Value* metrics = recorded[0]->eventInformation()->get("genericIntentMetrics");
        EXPECT_EQ(metrics->getString("initialAppState"), "Suspended") << c.what;
        // The command does not ask for a background launch, which makes the launch type the
        // foreground one.
        EXPECT_EQ(metrics->getString("launchType"), "ForegroundRunning") << c.what;
        EXPECT_EQ(metrics->getInt("resultCode"), c.resultCode) << c.what;
        // Once per answer, though the answer is read for the record and for the analytics log.
        EXPECT_EQ(logs().count("unknown response"), c.unknown ? 1u : 0u) << c.what;
    }
    // With the process gone, the state service has nothing to report for the app, and the event
    // must say "Unknown".
    kestros::scene::ProcessTable::removeProcess(4711);
    // Drops what is still staged, so the loop below sees only the events of the final command.
    analytics.takeStagedEvents();
    service->handleCommand(command(Value::dictionary({{"launchId", Value(kApp)}})), VCOIntentGroupGroupIdentifier,
                           [](AceObjectPtr, std::optional<Error>) {});
    drain();
    // Stays false if no will-launch event is logged at all, so a missing event fails like a wrong
    // state.
    bool sawUnknown = false;
    for (const auto& e : analytics.takeStagedEvents())
        if (e.type == kVLDAnalyticsEventTypeGenericIntentWillLaunch) sawUnknown = e.context->getString("appState") == "Unknown";
    EXPECT_TRUE(sawUnknown) << "no process of the app";
}

}  // namespace
