// The report updater over a scripted platform on the manual clock: readiness, the activation then
// phone-number chain with its 300 s wait, saved values, failure limit, URL choice (https only),
// bodies without identifiers in the logs, and one real exchange with a loopback https server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/CarrierServices/ServerUpdater.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierServices/tests/LogCapture.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"
#include "kestros/fku/HttpRequest.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/EntitlementServer.h"
#include "kestros/time/Clock.h"

namespace {

using kestros::plist::Value;
namespace prefs = kestros::prefs;

constexpr const char* kSerial = "SERIAL0123";
constexpr const char* kUdid = "UDID-9f8e7d";
constexpr const char* kImei = "352099001761481";
constexpr const char* kIccid = "8901410321111851072";
constexpr const char* kNumber = "15551234567";
constexpr const char* kImsi = "310410123456789";

using carrier_services_testing::CapturingWriter;

struct SentRequest {
    std::string url;
    std::vector<uint8_t> body;
    ServerUpdaterPlatform::Completion completion;
    kestros::dispatch::QueuePtr queue;
    Value decoded() const {
        auto v = kestros::plist::decodeXml(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        return v ? *v : Value();
    }
};

class ScriptedPlatform : public ServerUpdaterPlatform {
public:
    bool voice = true;
    uint32_t models = 0x1040200 | kRadioModelPhoneNumber | kRadioModelImsi;
    std::string identity = kIccid;
    std::optional<Value> equipment = Value::dictionary({{"kFNKMobileEquipmentInfoIMEI", Value(kImei)}});
    std::string imsiText = kImsi;
    std::optional<std::string> number = kNumber;
    bool internet = true;
    int internetQueries = 0;
    bool realHttp = false;
    std::vector<SentRequest> sent;

    bool supportsVoiceCall() override { return voice; }
    bool hasRadioModels(uint32_t bits) override { return (models & bits) == bits; }
    std::string currentSubscriberIdentity() override { return identity; }
    std::optional<std::string> deviceInformation(const std::string& key) override {
        if (key == "SerialNumber") return std::string(kSerial);
        if (key == "UniqueDeviceID") return std::string(kUdid);
        return std::nullopt;
    }
    std::optional<Value> copyMobileEquipmentInfo() override { return equipment; }
    std::string imsi() override { return imsiText; }
    std::optional<std::string> carrierName() override { return std::string("Carrier One"); }
    std::optional<QRMPhoneNumber> phoneNumber() override {
        if (!number) return std::nullopt;
        QRMPhoneNumber n;
        n.setDigits(*number);
        return n;
    }
    bool isInternetAvailable() override {
        ++internetQueries;
        return internet;
    }
    uint32_t now() override { return static_cast<uint32_t>(kestros::time::absoluteTime()); }
    std::shared_ptr<void> post(const std::string& url, std::vector<uint8_t> body, kestros::dispatch::QueuePtr queue,
                               Completion completion) override {
        sent.push_back({url, body, completion, queue});
        if (realHttp) return makeDefaultServerUpdaterPlatform()->post(url, std::move(body), queue, completion);
        return nullptr;
    }
    std::unique_ptr<fku::Timer> createOneShotTimer(const std::string& name, uint32_t seconds,
                                                   kestros::dispatch::QueuePtr queue,
                                                   std::function<void()> block) override {
        timerSeconds.push_back(seconds);
        return FNKTimerService::instance()->createOneShotTimer(name, fku::TimeType::kUptime,
                                                               std::chrono::seconds(seconds), std::move(queue),
                                                               std::move(block));
    }
    std::vector<uint32_t> timerSeconds;
};

Value provisioned(bool activation = true, std::optional<bool> service = true) {
    std::vector<kestros::plist::Entry> e{{"ActivationState", Value(activation)}};
    if (service) e.emplace_back("ServiceProvisionState", Value(*service));
    return Value::dictionary(std::move(e));
}

std::optional<std::string> savedPref(const char* key) {
    auto v = prefs::copyValue(key, kDeviceSpecificNoBackupDomain, prefs::kCurrentUser, prefs::kAnyHost);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}
void setPref(const char* key, std::optional<Value> v) {
    prefs::setValue(key, std::move(v), kDeviceSpecificNoBackupDomain, prefs::kCurrentUser, prefs::kAnyHost);
}

class ServerUpdaterTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance()->addWriter(log_);
        makeStaticLogger("server").setLevel(fku::level::kTrace);
        platform_ = std::make_shared<ScriptedPlatform>();
    }
    void TearDown() override {
        updater_.reset();
        drain();
        DeviceTest::TearDown();
    }
    void start() {
        updater_ = ServerUpdater::create(platform_);
        drain();
    }
    void run(std::function<void()> f) {
        updater_->queue()->async(std::move(f));
        drain();
    }
    void answer(size_t index, int result, int status) {
        auto response = std::make_shared<ReportResponse>();
        response->result = result;
        response->status = status;
        auto& r = platform_->sent.at(index);
        r.queue->async([c = r.completion, response] { c(response); });
        drain();
    }
    // Provisioned, CS attached, https URL saved: the activation report goes out.
    void readyAndSent() {
        setPref(kActivityReportURLKey, Value("https://report.example/base"));
        run([this] {
            updater_->handleActivationInfo("310", "410", provisioned());
            updater_->handleCsPsAttachStatus(true, false);
        });
    }
    void expectNoIdentifiersLogged() {
        for (const char* id : {kSerial, kUdid, kImei, kIccid, kNumber, "3104101"}) {
            EXPECT_FALSE(logs().contains(id)) << id;
        }
    }

    CapturingWriter& logs() { return *log_; }

    std::shared_ptr<CapturingWriter> log_ = std::make_shared<CapturingWriter>();
    std::shared_ptr<ScriptedPlatform> platform_;
    std::shared_ptr<ServerUpdater> updater_;
};

TEST_F(ServerUpdaterTest, ActivationThenPhoneNumberAfterThreeHundredSeconds) {
    start();
    readyAndSent();
    ASSERT_EQ(platform_->sent.size(), 1u);
    EXPECT_EQ(platform_->sent[0].url, "https://report.example/base/activation");
    Value body = platform_->sent[0].decoded();
    ASSERT_TRUE(body.isDictionary());
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.entries()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"SerialNumber", "UniqueDeviceID", "InternationalMobileEquipmentIdentity",
                                              "Country", "Carrier", "CarrierName"}));
    EXPECT_EQ(body.getString("Country"), "310");
    EXPECT_EQ(body.getString("Carrier"), "410");
    EXPECT_FALSE(body.contains(kIccid));

    answer(0, 1, 200);
    EXPECT_EQ(savedPref(kReportedSubscriberIdentityKey), kIccid);
    // The re-evaluation after the answer waits 300 s for the phone-number report.
    ASSERT_EQ(platform_->timerSeconds, (std::vector<uint32_t>{300}));
    EXPECT_TRUE(updater_->hasPhoneNumberReportTimer());
    advance(std::chrono::seconds(299));
    EXPECT_EQ(platform_->sent.size(), 1u);
    advance(std::chrono::seconds(1));
    ASSERT_EQ(platform_->sent.size(), 2u);
    EXPECT_EQ(platform_->sent[1].url, "https://report.example/base/phoneNumberSimNotification");
    Value phone = platform_->sent[1].decoded();
    EXPECT_EQ(phone.getString("PhoneNumber"), kNumber);
    EXPECT_EQ(phone.getString("InternationalMobileSubscriberIdentity"), "3104101");
    EXPECT_FALSE(phone.contains("Country"));
    answer(1, 1, 200);
    EXPECT_EQ(savedPref(kReportedPhoneNumberKey), kNumber);

    // Both values saved: later events send nothing more.
    run([this] { updater_->handleInternetAvailable(true); });
    EXPECT_EQ(platform_->sent.size(), 2u);
    expectNoIdentifiersLogged();
}

TEST_F(ServerUpdaterTest, OnlyResultOneWithStatusTwoHundredCounts) {
    struct Case {
        int result, status;
        bool success;
    };
    for (const Case& c : {Case{1, 200, true}, Case{1, 204, false}, Case{1, 500, false}, Case{2, 200, false}}) {
        SCOPED_TRACE(std::to_string(c.result) + "/" + std::to_string(c.status));
        setPref(kReportedSubscriberIdentityKey, std::nullopt);
        platform_->sent.clear();
        start();
        readyAndSent();
        ASSERT_EQ(platform_->sent.size(), 1u);
        answer(0, c.result, c.status);
        EXPECT_EQ(savedPref(kReportedSubscriberIdentityKey).has_value(), c.success);
        EXPECT_EQ(updater_->activationHandler().failureCount, c.success ? 0u : 1u);
        // A failure leaves nothing saved, so the re-evaluation the answer posts sends again.
        EXPECT_EQ(platform_->sent.size(), c.success ? 1u : 2u);
        EXPECT_EQ(updater_->activationHandler().requestInFlight, !c.success);
        updater_.reset();
        drain();
    }
}

TEST_F(ServerUpdaterTest, FourFailuresStopReportsUntilSubscriberIsLost) {
    start();
    readyAndSent();
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(platform_->sent.size(), i + 1);
        answer(i, 2, 0);  // each answer's re-evaluation sends again
    }
    EXPECT_EQ(platform_->sent.size(), 4u);
    EXPECT_EQ(updater_->activationHandler().failureCount, 4u);
    int queries = platform_->internetQueries;
    SendReportResult r{};
    run([&] { r = updater_->activationHandler().sendPayLoadToServer(kIccid); });
    EXPECT_EQ(r, SendReportResult::kPermanentFailure);
    EXPECT_EQ(platform_->internetQueries, queries);

    // A lost MNC resets flags and counts on both handlers and reports nothing.
    run([this] { updater_->handleActivationInfo("310", "", provisioned()); });
    for (ActivityHandler* h : {static_cast<ActivityHandler*>(&updater_->activationHandler()),
                               static_cast<ActivityHandler*>(&updater_->phoneNumberHandler())}) {
        EXPECT_EQ(h->failureCount, 0u);
        EXPECT_FALSE(h->serviceProvisioned || h->csRegistered || h->psRegistered || h->pdpActivated);
        EXPECT_TRUE(h->mcc.empty() && h->mnc.empty());
    }
    EXPECT_EQ(platform_->sent.size(), 4u);
}

TEST_F(ServerUpdaterTest, ReadinessRules) {
    struct Case {
        const char* name;
        bool voice;
        Value info;
        bool cs, pdp;
        size_t sent;
    };
    const Case cases[] = {
        {"voice, provisioned, CS", true, provisioned(), true, false, 1},
        {"service state missing", true, provisioned(true, std::nullopt), true, false, 0},
        {"service state not a bool", true,
         Value::dictionary({{"ActivationState", Value(true)}, {"ServiceProvisionState", Value(1)}}), true, false, 0},
        {"voice, PDP alone", true, provisioned(), false, true, 0},
        {"no voice, PDP", false, provisioned(), false, true, 1},
        {"no voice, CS alone", false, provisioned(), true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform_ = std::make_shared<ScriptedPlatform>();
        platform_->voice = c.voice;
        setPref(kActivityReportURLKey, Value("https://report.example"));
        start();
        run([&] {
            updater_->handleActivationInfo("310", "410", c.info);
            if (c.cs) updater_->handleCsPsAttachStatus(true, false);
            if (c.pdp) updater_->handlePdpContextStateChange(0, 2, 1);
        });
        EXPECT_EQ(platform_->sent.size(), c.sent);
        updater_.reset();
        drain();
    }
}

TEST_F(ServerUpdaterTest, UrlChoiceAndHttpsOnly) {
    struct Case {
        const char* name;
        std::optional<Value> ticket;
        std::optional<std::string> saved;
        std::string url;  // empty: nothing is sent
    };
    const Case cases[] = {
        {"ticket wins", Value::dictionary({{"ActivityURL", Value("https://ticket.example")}}), "https://saved.example",
         "https://ticket.example/activation"},
        {"ticket without URL", Value::dictionary({{"Other", Value("x")}}), "https://saved.example/",
         "https://saved.example//activation"},
        {"no URL at all", std::nullopt, std::nullopt, ""},
        {"plain http ticket", Value::dictionary({{"ActivityURL", Value("http://ticket.example")}}), std::nullopt, ""},
        {"plain http saved", std::nullopt, "http://saved.example", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        platform_->sent.clear();
        setPref(kPostponementTicketKey, c.ticket);
        setPref(kActivityReportURLKey, c.saved ? std::optional<Value>(Value(*c.saved)) : std::nullopt);
        start();
        SendReportResult r{};
        run([&] {
            updater_->activationHandler().mcc = "310";
            r = updater_->activationHandler().sendPayLoadToServer(kIccid);
        });
        if (c.url.empty()) {
            EXPECT_EQ(r, SendReportResult::kUnexpectedError);
            EXPECT_TRUE(platform_->sent.empty());
        } else {
            EXPECT_EQ(r, SendReportResult::kResponsePending);
            ASSERT_EQ(platform_->sent.size(), 1u);
            EXPECT_EQ(platform_->sent[0].url, c.url);
        }
        EXPECT_EQ(logs().contains("No ticket dictionary to extract URL"), !c.ticket.has_value());
        updater_.reset();
        drain();
    }
}

TEST_F(ServerUpdaterTest, SavedUrlMustBeHttpsAndNotEmpty) {
    start();
    updater_->saveActivityReportUrl("https://first.example");
    updater_->saveActivityReportUrl("");
    updater_->saveActivityReportUrl("http://plain.example");
    drain();
    EXPECT_EQ(savedPref(kActivityReportURLKey), "https://first.example");
    EXPECT_TRUE(logs().contains("Cannot save empty activity url"));
}

TEST_F(ServerUpdaterTest, NoBodyWithoutImeiOrMeidOrMccMnc) {
    start();
    setPref(kActivityReportURLKey, Value("https://report.example"));
    SendReportResult r{};
    platform_->equipment = Value::dictionary({{"kFNKMobileEquipmentInfoIMEI", Value(7)}});
    run([&] {
        updater_->activationHandler().mcc = "310";
        r = updater_->activationHandler().sendPayLoadToServer(kIccid);
    });
    EXPECT_EQ(r, SendReportResult::kUnexpectedError);
    EXPECT_TRUE(logs().contains("Neither MEID nor IMEI is present"));
    platform_->equipment = Value::dictionary({{"kFNKMobileEquipmentInfoMEID", Value("A10000009296F2")}});
    run([&] {
        updater_->activationHandler().mcc.clear();
        r = updater_->activationHandler().sendPayLoadToServer(kIccid);
    });
    EXPECT_EQ(r, SendReportResult::kUnexpectedError);
    EXPECT_TRUE(logs().contains("Failed to get MCC or MNC"));
    EXPECT_TRUE(platform_->sent.empty());
}

TEST_F(ServerUpdaterTest, PhoneNumberBodySendsOnlyTheImsiPrefix) {
    struct Case {
        const char* name;
        uint32_t models;
        std::string imsi;
        std::optional<std::string> sent;
    };
    const uint32_t withImsi = kRadioModelPhoneNumber | kRadioModelImsi;
    const Case cases[] = {
        {"full IMSI", withImsi, kImsi, "3104101"},
        {"short IMSI", withImsi, "31041", "31041"},
        {"no IMSI known", withImsi, "", std::nullopt},
        {"no IMSI model bit", kRadioModelPhoneNumber, kImsi, std::nullopt},
    };
    setPref(kActivityReportURLKey, Value("https://report.example"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform_->sent.clear();
        platform_->models = c.models;
        platform_->imsiText = c.imsi;
        start();
        run([this] {
            updater_->phoneNumberHandler().serviceProvisioned = true;
            updater_->phoneNumberHandler().checkAndReport("test");
        });
        ASSERT_EQ(platform_->sent.size(), 1u);
        EXPECT_EQ(platform_->sent[0].decoded().getString("InternationalMobileSubscriberIdentity"), c.sent);
        updater_.reset();
        drain();
    }
    expectNoIdentifiersLogged();
}

TEST_F(ServerUpdaterTest, SameIdentityIsNotSentAndDifferentOneIsClearedFirst) {
    platform_->number.reset();  // keeps the phone-number report out of the way
    setPref(kReportedSubscriberIdentityKey, Value(kIccid));
    start();
    readyAndSent();
    EXPECT_TRUE(platform_->sent.empty());
    EXPECT_TRUE(logs().contains("Same subscriber identity, not reporting again"));
    // No answer yet since start: the phone-number handler is asked at once.
    EXPECT_TRUE(logs().contains("Phone number is not available, will retry later"));
    platform_->identity = "8901410321111851099";
    run([this] { updater_->evaluate("test"); });
    ASSERT_EQ(platform_->sent.size(), 1u);
    EXPECT_FALSE(savedPref(kReportedSubscriberIdentityKey).has_value());
    answer(0, 2, 0);
    EXPECT_FALSE(savedPref(kReportedSubscriberIdentityKey).has_value());

    platform_->identity.clear();
    run([this] { updater_->evaluate("test"); });
    EXPECT_TRUE(logs().contains("Current Subscriber ID is empty"));
    expectNoIdentifiersLogged();
}

TEST_F(ServerUpdaterTest, SendWhileInFlightIsRecheckedOnceAfterAnswer) {
    start();
    readyAndSent();
    ASSERT_EQ(platform_->sent.size(), 1u);
    SendReportResult r{};
    run([&] { r = updater_->activationHandler().sendPayLoadToServer(kIccid); });
    EXPECT_EQ(r, SendReportResult::kResponsePending);
    EXPECT_TRUE(updater_->activationHandler().requestPending);
    logs().clear();
    answer(0, 1, 500);
    EXPECT_EQ(logs().count("Activity request is pending, checking to send"), 1u);
    EXPECT_EQ(logs().count("Checking for any pending events, checking to send"), 1u);
    // The pending re-check sends again; the posted evaluation finds it in flight.
    EXPECT_EQ(platform_->sent.size(), 2u);
}

TEST_F(ServerUpdaterTest, OnlyOnePhoneNumberTimerIsPending) {
    setPref(kReportedSubscriberIdentityKey, Value(kIccid));
    start();
    run([this] { updater_->activationHandler().lastResponseTime = platform_->now() - 100; });
    readyAndSent();  // its evaluation finds the activation settled 100 s ago
    ASSERT_EQ(platform_->timerSeconds, (std::vector<uint32_t>{200}));
    advance(std::chrono::seconds(50));
    run([this] { updater_->evaluate("second"); });
    ASSERT_EQ(platform_->timerSeconds, (std::vector<uint32_t>{200, 150}));
    advance(std::chrono::seconds(149));
    EXPECT_TRUE(platform_->sent.empty());
    advance(std::chrono::seconds(1));
    ASSERT_EQ(platform_->sent.size(), 1u);
    EXPECT_EQ(logs().count("Phone number report timer has fired"), 1u);
}

TEST_F(ServerUpdaterTest, ProductWithoutVoiceNeverReportsPhoneNumber) {
    platform_->voice = false;
    setPref(kReportedSubscriberIdentityKey, Value(kIccid));
    start();
    setPref(kActivityReportURLKey, Value("https://report.example"));
    // Only the PDP activation evaluates here, and the number event is not followed.
    event::global::pdpContextStateChange.fire(0, static_cast<packet::State>(2), 1, false, IPFamily{});
    drain();
    EXPECT_TRUE(logs().contains("Internet PDP has become active"));
    event::global::phoneNumberAvailable.fire(std::make_shared<QRMPhoneNumber>());
    drain();
    EXPECT_FALSE(logs().contains("Phone number is available"));
    run([this] {
        updater_->handleActivationInfo("310", "410", provisioned());
    });
    EXPECT_TRUE(platform_->sent.empty());
    EXPECT_TRUE(platform_->timerSeconds.empty());
    EXPECT_FALSE(logs().contains("checking to send phone number report"));
}

TEST_F(ServerUpdaterTest, EventsReachTheUpdaterUntilItIsGone) {
    start();
    setPref(kActivityReportURLKey, Value("https://report.example"));
    event::global::subscriberMccMncComputedInfo.fire("310", "410", provisioned());
    event::global::cspsAttachStatus.fire(true, false);
    drain();
    ASSERT_EQ(platform_->sent.size(), 1u);
    event::global::phoneNumberAvailable.fire(nullptr);
    drain();
    EXPECT_TRUE(logs().contains("Phone number received through signal is invalid"));

    // An answer that arrives after the updater ended is dropped.
    auto pending = platform_->sent[0];
    updater_.reset();
    drain();
    auto response = std::make_shared<ReportResponse>();
    response->result = 1;
    response->status = 200;
    pending.queue->async([c = pending.completion, response] { c(response); });
    drain();
    EXPECT_TRUE(logs().contains("Object which sent the request is already destroyed"));
    EXPECT_FALSE(savedPref(kReportedSubscriberIdentityKey).has_value());
    event::global::dataAttached.fire();
    drain();
    EXPECT_EQ(platform_->sent.size(), 1u);
}

// The real request of the daemon against a loopback https server.
class ServerUpdaterHttpsTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void TearDown() override {
        EXPECT_TRUE(kestros::fku::Http::HttpRequest::waitForWorkersForTests(std::chrono::seconds(20)));
        if (updater_) {
            // The updater is destroyed by a block on its queue; let that run before the fixture
            // discards queued work.
            auto queue = updater_->queue();
            updater_.reset();
            queue->sync([] {});
        }
        server_.reset();
        ThreadedDeviceTest::TearDown();
    }
    std::unique_ptr<kestros::testing::EntitlementServer> server_;
    std::shared_ptr<ServerUpdater> updater_;
};

TEST_F(ServerUpdaterHttpsTest, ActivationReportIsPostedAndAnswerSaved) {
    server_ = std::make_unique<kestros::testing::EntitlementServer>(kestros::testing::EntitlementServer::Options{
        kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string(), 0});
    ASSERT_TRUE(server_->ok());
    server_->setScript([](const kestros::testing::EntitlementServer::Request&) {
        kestros::testing::EntitlementServer::Reply reply;
        reply.body = "ok";
        return reply;
    });
    auto platform = std::make_shared<ScriptedPlatform>();
    platform->realHttp = true;
    std::string base = server_->url("/carrier");
    ASSERT_EQ(base.rfind("https://", 0), 0u);
    setPref(kActivityReportURLKey, Value(base));
    updater_ = ServerUpdater::create(platform);
    updater_->queue()->async([u = updater_.get()] {
        u->handleActivationInfo("310", "410", provisioned());
        u->handleCsPsAttachStatus(true, false);
    });
    ASSERT_TRUE(server_->waitForRequests(1, std::chrono::seconds(20)));
    auto seen = server_->requests();
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/carrier/activation");
    EXPECT_NE(seen[0].bodyText().find("<key>UniqueDeviceID</key>"), std::string::npos);
    std::optional<std::string> saved;
    for (int i = 0; i < 2000 && !saved; ++i) {
        updater_->queue()->sync([&] { saved = savedPref(kReportedSubscriberIdentityKey); });
        if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(saved, kIccid);
}

// The daemon's own platform asks the radio module for the equipment identities, the IMSI and the
// phone number; a module without a baseband answers none of them.
TEST_F(ServerUpdaterTest, DaemonPlatformAsksTheRadioModule) {
    auto names = std::make_shared<carrier_services_testing::NameCapture>();
    FNKLogServer::instance()->addWriter(names);
    auto platform = makeDefaultServerUpdaterPlatform();
    EXPECT_FALSE(platform->copyMobileEquipmentInfo());
    EXPECT_EQ(platform->imsi(), "");
    EXPECT_FALSE(platform->phoneNumber());
    drain();
    for (const char* asked : {"copyMobileEquipmentInfo", "getSimModel", "getSettingsModel"})
        EXPECT_TRUE(names->has(std::string("NOBB:NoBBRadioModule_NOSUPPORT:") + asked)) << asked;
}

}  // namespace
