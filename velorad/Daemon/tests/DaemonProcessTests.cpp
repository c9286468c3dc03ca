// The daemon as another program sees it: velorad runs under the launcher on the test's device
// root, and this test is its client over the services.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/af/AFServices.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/testing/AceServer.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/vco/VCOClasses.h"

namespace {

namespace af = kestros::af;
namespace q = kestros::qpc;
using kestros::plist::Value;
using kestros::testing::AceServer;

// The job's label under the launcher. The harness keeps the daemon's output under it, and the
// waits below search that output.
constexpr const char* kLabel = "com.quillon.velorad";

// Starts a real daemon process for each test and makes the test process its client. SetUp grants
// the entitlements, brings up the server, writes the preferences and only then starts the job;
// TearDown undoes this from the client's end inwards. The daemon's state cannot be read directly,
// so the tests go by its replies, its output and the files under the device root.
class DaemonProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // Comes before any connection is made, since the services judge this process by its
        // entitlements. The call is virtual, so a derived fixture can run the same set-up with
        // other rights.
        ASSERT_TRUE(kestros::testing::entitleSelf(entitlements()));
        // The assistant server is a loopback one that takes every request and never answers: a
        // request stays current until the daemon's 30 s header wait runs out, longer than any
        // wait here, and nothing looks a name up.
        AceServer::Options options;
        options.trustAnchorPath = kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string();
        server = std::make_unique<AceServer>(options);
        ASSERT_TRUE(server->ok());
        AceServer::Fault silent;
        silent.silent = true;
        server->setDefaultFault(silent);
        // The daemon is a separate process and sees only stored preferences. The address has to be
        // written and synchronised before the job starts, or the daemon would launch without it.
        af::_RIVevodazuvudSetValueForKey("Default Server URL", Value(server->url("")));
        af::AFInternalPreferencesSynchronize();
        harness = std::make_unique<kestros::testing::ProcessHarness>();
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("velorad/jobs/com.quillon.velorad.plist", VELORAD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness->install(*job));
        auto started = harness->start();
        ASSERT_TRUE(started) << started.error().description();
        // Client set-up is held back until the launch sequence has ended, so the tests begin only
        // after that line has appeared. When it does not come, the failure prints the whole
        // output.
        ASSERT_TRUE(harness->waitForOutput(kLabel, "velorad finished post launch setup")) << harness->output(kLabel);
    }
    void TearDown() override {
        for (auto& c : connections) c->invalidate();
        connections.clear();
        // When an assertion in SetUp fails, the test body is skipped but TearDown still runs,
        // possibly before the harness was made.
        if (harness) {
            // The daemon is stopped before its output is read, so that reports written on the way
            // out are included. A sanitizer finding does not have to end the process, and
            // searching the text for it makes the test fail in that case too.
            harness->stop(kLabel);
            std::string out = harness->output(kLabel);
            for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(out.find(report), std::string::npos) << out;
        }
        // The harness goes before the server, so the server stays there for as long as the daemon
        // may be using it.
        harness.reset();
        server.reset();
        ThreadedDeviceTest::TearDown();
    }
    // The client and sync-trigger entitlements, not the dictation one.
    virtual Value entitlements() const {
        return Value::dictionary({{af::kAssistantClientEntitlement, Value(true)}, {af::kAssistantSyncTriggerEntitlement, Value(true)}});
    }
    // Returns without waiting for the daemon's decision, so a caller has to wait for the matching
    // output. The connection is kept in the fixture and stays open until TearDown, even when the
    // caller ignores the result.
    q::ObjectConnection::Ptr connect(const char* service) {
        auto c = q::ObjectConnection::toService(service);
        c->resume();
        connections.push_back(c);
        return c;
    }

    std::unique_ptr<AceServer> server;
    std::unique_ptr<kestros::testing::ProcessHarness> harness;
    std::vector<q::ObjectConnection::Ptr> connections;
};

TEST_F(DaemonProcessTest, AnEntitledClientConnectsAndAnUnentitledOneIsRefusedAndLogged) {
    std::string connected = "Client Connection Connected (pid=";
    // The daemon must report the pid of this very process, which shows that the identity comes
    // from the connection's real peer.
    connected += std::to_string(::getpid());
    connected += "])";
    connect(af::kAssistantClientServiceName);
    EXPECT_TRUE(harness->waitForOutput(kLabel, connected)) << harness->output(kLabel);

    std::string refusal = "no '";
    refusal += af::kAssistantDictationEntitlement;
    refusal += "' entitlement for connection";
    connect(af::kDezuzuzuzAictationServiceName);
    EXPECT_TRUE(harness->waitForOutput(kLabel, refusal)) << harness->output(kLabel);
    // Meaningful only after the wait for the refusal: by then the daemon has decided, so the line
    // could no longer be merely late.
    EXPECT_EQ(harness->output(kLabel).find("Dictation Connection Connected"), std::string::npos);
}

// Speaks to the trigger service with plain messages instead of an object interface: a dictionary
// with a name and a reason goes out, and the reply shows that it was taken. The output then shows
// the job being scheduled and run.
TEST_F(DaemonProcessTest, ASyncTriggerSchedulesTheSyncJobAndIsAnswered) {
    auto c = q::qpc_connection_create_mach_service(af::kAssistantSyncTriggerServiceName, nullptr, 0);
    q::qpc_connection_set_event_handler(c, [](q::qpc_object_t) {});
    q::qpc_connection_resume(c);
    auto m = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(m, "name", "sync_now");
    q::qpc_dictionary_set_string(m, "sync_reason", "t");
    // The promise is shared with the reply block, so a reply that arrives after the wait has given
    // up still finds it alive. The other tests hold their promises in the same way.
    auto answered = std::make_shared<std::promise<q::qpc_type_t>>();
    q::qpc_connection_send_message_with_reply(c, m, nullptr, [answered](q::qpc_object_t reply) { answered->set_value(q::qpc_get_type(reply)); });
    auto answer = answered->get_future();
    ASSERT_EQ(answer.wait_for(kestros::testing::ProcessHarness::kWait), std::future_status::ready) << harness->output(kLabel);
    // The reply block runs whatever kind of object arrives, so the type is checked: only a
    // dictionary counts as an answer.
    EXPECT_EQ(answer.get(), q::QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Scheduling sync job for reason t")) << harness->output(kLabel);
    // The agent runs the job in the daemon at once: no window to wait for, and the network is up.
    EXPECT_TRUE(harness->waitForOutput(kLabel, "BTA sync notification, for status 0 isExpired NO network YES"))
        << harness->output(kLabel);
    // This connection is not in the fixture's list, so TearDown would not close it.
    q::qpc_connection_cancel(c);
}

// Uses one connection for three kinds of answer: a large block of data sent back, an error for a
// command nobody handles, and a reply that the daemon holds back until later.
TEST_F(DaemonProcessTest, AClientSeesItsConnectionAnswerOverTheService) {
    auto c = q::ObjectConnection::toService(af::kAssistantClientServiceName);
    c->setRemoteObjectInterface(af::AFClientServiceQPCInterface());
    c->setExportedInterface(af::AFClientServiceDelegateQPCInterface());
    c->setExportedObject<af::AFClientServiceDelegate>(std::make_shared<af::AFClientServiceDelegate>());
    c->resume();
    connections.push_back(c);
    using C = af::AFClientService;
    auto proxy = c->remoteObjectProxy<C>();
    auto wait = [&](std::future<void>& f) {
        return f.wait_for(kestros::testing::ProcessHarness::kWait) == std::future_status::ready;
    };

    auto large = std::make_shared<std::promise<std::pair<std::string, q::Bytes>>>();
    // Sends 100000 bytes, each of value 7. The comparison below covers length and content, so a
    // shortened or altered block would fail.
    proxy.call<&C::_sendLargeData>(q::Bytes(100000, 7), [large](std::string t, q::Bytes d) { large->set_value({t, d}); });
    auto largeAnswer = large->get_future();
    ASSERT_EQ(largeAnswer.wait_for(kestros::testing::ProcessHarness::kWait), std::future_status::ready) << harness->output(kLabel);
    auto [text, data] = largeAnswer.get();
    EXPECT_EQ(text, "Large Data Returned to sender");
    EXPECT_EQ(data, q::Bytes(100000, 7));

    auto missing = std::make_shared<std::promise<int64_t>>();
    // Neither the class nor the group exists, so an error has to come back. A reply without a code
    // is recorded as -1 and cannot pass for the expected 100.
    proxy.call<&C::_performCommandDictionary>(Value::dictionary({{"class", Value("Nothing")}, {"group", Value("com.quillon.nowhere")}}),
                                              std::string("com.quillon.unknown"),
                                              [missing](Value, Value error) { missing->set_value(error.getInt("code").value_or(-1)); });
    auto missingAnswer = missing->get_future();
    ASSERT_EQ(missingAnswer.wait_for(kestros::testing::ProcessHarness::kWait), std::future_status::ready);
    EXPECT_EQ(missingAnswer.get(), 100);

    // The first presented interface is answered only when the second one is dismissed as well.
    auto first = std::make_shared<std::promise<void>>();
    auto second = std::make_shared<std::promise<void>>();
    auto firstAnswered = first->get_future();
    auto secondAnswered = second->get_future();
    // After both calls two interfaces are up; the second call is answered while the first is still
    // waiting. Two dismissals bring the number from 2 to 0, and only then does the first answer
    // come.
    proxy.call<&C::willPresentUIWithReply>([first] { first->set_value(); });
    proxy.call<&C::willPresentUIWithReply>([second] { second->set_value(); });
    ASSERT_TRUE(wait(secondAnswered));
    EXPECT_TRUE(harness->waitForOutput(kLabel, "(_numberOfPresentedUIs = 2)")) << harness->output(kLabel);
    // A wait of zero only looks at the present state. The second answer and the logged count of 2
    // came before it, so both calls have been handled by now.
    EXPECT_EQ(firstAnswered.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    proxy.call<&C::didDismissUI>();
    proxy.call<&C::didDismissUI>();
    EXPECT_TRUE(wait(firstAnswered)) << harness->output(kLabel);
}

// Sends the same command twice, once with nothing running and once during a text request. The
// first reply value is the answer to whether the command would interrupt something: false the
// first time, true the second.
TEST_F(DaemonProcessTest, AGenericCommandIsToldOfTheRequestItWouldInterrupt) {
    auto c = q::ObjectConnection::toService(af::kAssistantClientServiceName);
    c->setRemoteObjectInterface(af::AFClientServiceQPCInterface());
    c->setExportedInterface(af::AFClientServiceDelegateQPCInterface());
    c->setExportedObject<af::AFClientServiceDelegate>(std::make_shared<af::AFClientServiceDelegate>());
    c->resume();
    connections.push_back(c);
    using C = af::AFClientService;
    auto proxy = c->remoteObjectProxy<C>();
    // Sends the command and blocks until its answer is there or the time is up. Without an answer
    // it returns an empty Value, which equals neither true nor false, so the caller's comparison
    // fails as well.
    auto perform = [&] {
        auto answer = std::make_shared<std::promise<Value>>();
        proxy.call<&C::performGenericAceCommand>(kestros::vco::VCOUISayIt::create()->dictionary(), false,
                                                 [answer](Value reply, Value) { answer->set_value(reply); });
        auto got = answer->get_future();
        const bool answered = got.wait_for(kestros::testing::ProcessHarness::kWait) == std::future_status::ready;
        EXPECT_TRUE(answered) << harness->output(kLabel);
        return answered ? got.get() : Value();
    };

    // Nothing runs yet: the command is handled.
    EXPECT_EQ(perform(), Value(false));
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Handling generic client bound command")) << harness->output(kLabel);

    // A text request is running now (the server holds it unanswered): the command would
    // interrupt it and is refused. The request is current from the daemon's turn that logs its
    // start, so a command sent after that line is handled behind it.
    const std::string_view started = "_startNonSpeechRequestForDelegateOptionsSuppressAlert";
    // The text must not be in the output yet. Otherwise the wait for it below would be met by an
    // old line, and the second command could go out before the request is current.
    ASSERT_EQ(harness->output(kLabel).find(started), std::string::npos) << harness->output(kLabel);
    af::AFRequestInfo info;
    info.text = "how far is Callow Fen";
    // Has no reply, so the daemon's output is the only sign that the request has started.
    proxy.call<&C::startRequestWithInfo>(af::AFRequestInfoToPlist(info));
    ASSERT_TRUE(harness->waitForOutput(kLabel, started)) << harness->output(kLabel);
    EXPECT_EQ(perform(), Value(true));
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Requested command conflicts with existing")) << harness->output(kLabel);
    // It is the loopback server that holds the request.
    EXPECT_TRUE(server->waitFor([](const std::vector<AceServer::Connection>& cs) { return !cs.empty(); },
                                kestros::testing::ProcessHarness::kWait))
        << harness->output(kLabel);
}

// Follows a spoken request as far as the sending of its first commands. The request is never
// finished here: the loopback server does not answer, and TearDown closes the connection while it
// is open.
TEST_F(DaemonProcessTest, AClientsSpokenRequestCapturesAndSendsItsStartSpeechCommand) {
    auto c = q::ObjectConnection::toService(af::kAssistantClientServiceName);
    c->setRemoteObjectInterface(af::AFClientServiceQPCInterface());
    c->setExportedInterface(af::AFClientServiceDelegateQPCInterface());
    c->setExportedObject<af::AFClientServiceDelegate>(std::make_shared<af::AFClientServiceDelegate>());
    c->resume();
    connections.push_back(c);
    using C = af::AFClientService;
    auto proxy = c->remoteObjectProxy<C>();
    auto options = af::AFSpeechRequestOptions::initWithActivationEvent(af::kAFSpeechEventButton);
    options.useAutomaticEndpointing = false;
    proxy.call<&C::startSpeechRequestWithOptions>(af::AFSpeechRequestOptionsToPlist(options));
    // Recording has to begin first, as the command checked below is sent only after that.
    EXPECT_TRUE(harness->waitForOutput(kLabel, "voiceControllerDidStartRecording YES")) << harness->output(kLabel);
    // The start-speech command went out once recording began, and its request origin after it.
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Location manager says we need to send location after StartSpeechRequest"))
        << harness->output(kLabel);
}

// A keyboard process: dictation, but not dictation from recorded audio.
class DictationProcessTest : public DaemonProcessTest {
protected:
    // Replaces the base fixture's rights instead of adding to them, so this process has neither
    // the client nor the sync-trigger entitlement. It also lacks the one for recorded audio, on
    // which the test below depends.
    Value entitlements() const override { return Value::dictionary({{af::kAssistantDictationEntitlement, Value(true)}}); }
};

// Writes through two services and reads back through the same ones. The fixture holds no settings
// entitlement; the client entitlement is enough for both the settings and the managed storage
// service.
TEST_F(DaemonProcessTest, ASettingsToolSavesAnAccountAndReadsItBackAndTheManagedStoreKeepsAValue) {
    auto settings = q::ObjectConnection::toService(af::kAssistantSettingsServiceName);
    settings->setRemoteObjectInterface(af::AFSettingsServiceQPCInterface());
    settings->setExportedInterface(af::AFSettingsServiceDelegateQPCInterface());
    settings->setExportedObject<af::AFSettingsServiceDelegate>(std::make_shared<af::AFSettingsServiceDelegate>());
    settings->resume();
    connections.push_back(settings);
    using S = af::AFSettingsService;
    auto proxy = settings->remoteObjectProxy<S>();
    // Saving gives no reply. The test counts on the retrieval, sent later over the same
    // connection, being handled after it.
    proxy.call<&S::saveAccountWithMessageDictionary>(
        Value::dictionary({{"identifier", Value("harbour-account")}, {"label", Value("Harbour")}}), true);
    auto accounts = std::make_shared<std::promise<Value>>();
    proxy.call<&S::retrieveAccountMessageDictionariesWithReply>([accounts](Value v) { accounts->set_value(v); });
    auto answer = accounts->get_future();
    ASSERT_EQ(answer.wait_for(kestros::testing::ProcessHarness::kWait), std::future_status::ready) << harness->output(kLabel);
    const Value list = answer.get();
    // Exactly one account: the device root starts without any, and the save must not add a second.
    ASSERT_EQ(list.size(), 1u) << list.description();
    EXPECT_EQ(list.elements()[0].getString("label"), "Harbour");
    // The test did not send this key, so the daemon must have added it. Only its presence is
    // checked, not its value.
    ASSERT_NE(list.elements()[0].get("isActive"), nullptr) << list.description();

    auto storage = q::ObjectConnection::toService(af::kAssistantManagedStorageServiceName);
    storage->setRemoteObjectInterface(af::AFManagedStorageServiceQPCInterface());
    storage->resume();
    connections.push_back(storage);
    using M = af::AFManagedStorageService;
    auto store = storage->remoteObjectProxy<M>();
    // The store call has no reply either, so again the order on one connection is what lets the
    // fetch find the value.
    store.call<&M::setManagedStoreObject>(Value::dictionary({{"berth", Value::integer(int64_t(12))}}), std::string("mooring"));
    auto fetched = std::make_shared<std::promise<Value>>();
    store.call<&M::fetchManagedStoreObjectForKey>(std::string("mooring"), [fetched](Value v) { fetched->set_value(v); });
    auto value = fetched->get_future();
    ASSERT_EQ(value.wait_for(kestros::testing::ProcessHarness::kWait), std::future_status::ready) << harness->output(kLabel);
    // Compares the whole dictionary, so the number must come back as an integer under the same
    // key.
    EXPECT_EQ(value.get(), Value::dictionary({{"berth", Value::integer(int64_t(12))}}));
}

// Reads the trace the daemon left in the device root, one JSON record to a line, and checks the
// order of the codes. The position in the file stands for the order in time.
TEST_F(DaemonProcessTest, TheImagesLoadedAtStartAreTracedBeforeTheEntry) {
    std::ifstream in(root() / "var/log/metrics.log");
    ASSERT_TRUE(in) << "no metrics log";
    std::vector<uint32_t> codes;
    for (std::string line; std::getline(in, line);) {
        // With exceptions turned off, an unreadable line gives a discarded record instead of
        // ending the test. That is tested before value() is called, because value() throws on
        // anything that is not an object.
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded() || record.value("kind", "") != "tracepoint") continue;
        codes.push_back(record.value("code", 0u));
        // The records of loaded images have to come without arguments.
        if (codes.back() == 0x2b100530) {
            EXPECT_TRUE(record["args"].empty()) << line;
        }
    }
    // Finds the first entry record; the count below stops there, so images loaded later do not
    // help to reach the two that are required.
    const auto entry = std::find(codes.begin(), codes.end(), 0x2b10052cu);
    ASSERT_NE(entry, codes.end());
    // The program and at least the C library were mapped before the entry ran.
    EXPECT_GE(std::count(codes.begin(), entry, 0x2b100530u), 2);
}

TEST_F(DaemonProcessTest, TheSettingsCanEndTheDaemon) {
    auto settings = connect(af::kAssistantSettingsServiceName);
    settings->setRemoteObjectInterface(af::AFSettingsServiceQPCInterface());
    using S = af::AFSettingsService;
    // The call has no reply, so the shutdown is followed in the output: first the request from the
    // settings, then the daemon's own closing line. TearDown afterwards deals with a job that has
    // already been told to end.
    settings->remoteObjectProxy<S>().call<&S::_killDaemon>();
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Shutting down at the request of settings")) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "velorad shutting down")) << harness->output(kLabel);
}

// Sends an allowed dictation, a recorded one that is not allowed, and a question about languages
// over the same connection. The last answer shows that the refusal concerns the one call and
// leaves the connection working.
TEST_F(DictationProcessTest, AKeyboardDictatesButMayNotHandInRecordedAudio) {
    auto c = q::ObjectConnection::toService(af::kDezuzuzuzAictationServiceName);
    c->setRemoteObjectInterface(af::AFDictationServiceQPCInterface());
    c->setExportedInterface(af::AFDictationServiceDelegateQPCInterface());
    c->setExportedObject<af::AFDictationServiceDelegate>(std::make_shared<af::AFDictationServiceDelegate>());
    c->resume();
    connections.push_back(c);
    using S = af::AFDictationService;
    auto proxy = c->remoteObjectProxy<S>();
    proxy.call<&S::startDictationWithLanguageCode>(std::string("en-GB"), Value(), Value());
    proxy.call<&S::startRecordedAudioDictationWithOptions>(Value(), std::string("en-GB"));
    // No on-device language is installed: the answer is empty, and it comes.
    auto languages = std::make_shared<std::promise<std::vector<std::string>>>();
    proxy.call<&S::getInstalledOfflineLanguagesWithCompletion>([languages](std::vector<std::string> l) { languages->set_value(l); });
    auto answer = languages->get_future();
    ASSERT_EQ(answer.wait_for(kestros::testing::ProcessHarness::kWait), std::future_status::ready) << harness->output(kLabel);
    EXPECT_TRUE(answer.get().empty());
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Starting dictation in en-GB")) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "cannot use pre-recorded dictation; needs com.quillon.assistant.dictation.prerecorded"))
        << harness->output(kLabel);
    // Checked after the refusal has been seen, when the recorded request has already been decided.
    EXPECT_EQ(harness->output(kLabel).find("Starting recorded dictation"), std::string::npos);
}

}  // namespace
