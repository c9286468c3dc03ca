// The cellular and relay controllers against a scripted transport: the check at start, the
// results published to the bus and to clients (event 136), suppression of repeats, the keychain
// cache across a restart, SIM swaps, and tokens kept sealed.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/Entitlements/tests/EntitlementTestSupport.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace entitlements {
namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;

// Records requests and leaves them pending until a test answers or the transport is marked
// unreachable. It is local to this file's anonymous namespace.
class Transport : public EntitlementTransport {
public:
    struct Sent {
        Json body;
        Completion completion;
        kestros::dispatch::QueuePtr queue;
    };
    std::vector<Sent> sent;
    bool unreachable = false;
    std::shared_ptr<void> send(const Request& request, kestros::dispatch::QueuePtr queue, Completion completion) override {
        // The last argument turns parse exceptions off, so a body that is not JSON is recorded as
        // a discarded value instead of throwing inside the controller's call.
        sent.push_back({Json::parse(request.body.begin(), request.body.end(), nullptr, false), completion, queue});
        // Stands for a server that is down: the request is still recorded, and its failure is
        // posted to the queue so that the completion does not run inside send().
        if (unreachable) {
            auto r = std::make_shared<fku::Http::HttpResponse>();
            r->result = fku::Http::ErrorType::kTransportFailed;
            r->transportError = fku::Http::kErrorCannotConnectToHost;
            queue->async([completion, r] { completion(r); });
        }
        return std::make_shared<int>(0);
    }
    // Answers the last getEntitlement with the given codes by protocol name.
    void answerEntitlements(const std::map<std::string, int>& codes) {
        // Answers the newest request, so at least one must have been sent.
        auto& s = sent.back();
        Json answers = Json::array();
        for (const auto& e : s.body) {
            // A request body can hold several actions, and those with another name are passed over
            // without an answer.
            if (e.value("action-name", "") != "getEntitlement") continue;
            Json entries = Json::array();
            for (const auto& n : e["entitlement-names"])
                entries.push_back({{"entitlement-name", n}, {"entitlement-status", codes.at(n.get<std::string>())}});
            // The response-id repeats the request-id, which ties an answer to its entry in the
            // request.
            answers.push_back({{"response-id", e["request-id"]}, {"status", 6000}, {"response", entries}});
        }
        auto r = std::make_shared<fku::Http::HttpResponse>();
        r->result = fku::Http::ErrorType::kCompleted;
        r->status = 200;
        const std::string text = answers.dump();
        r->body.assign(text.begin(), text.end());
        // The completion is copied into the block, so an answer already queued survives the
        // clearing in TearDown.
        s.queue->async([c = s.completion, r] { c(r); });
    }
};

// Builds the controller's surroundings but not the controller, so a test can change the settings
// or the transport first and then call start(), or create another variant itself.
class ControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        writer_ = testing::captureEntitlementLogs();
        writeSettings(0xC0);  // VoLTE (6) and VoWiFi (7)
        transport_ = std::make_shared<Transport>();
        CarrierEntitlementsController::setTransportForTests(transport_);
        CarrierEntitlementsController::setClientEventSinkForTests([this](int32_t event, const Value& payload) {
            events_.emplace_back(event, payload);
        });
        changed_ = event::entitlements::entitlement_changed.connect(
            [this](EntitlementMask, EntitlementMask, EntitlementMask, EntitlementResults) { ++changedCount_; });
    }
    void TearDown() override {
        // This slot and the client event sink both capture the fixture, so neither may outlive it.
        changed_.disconnect();
        // Completions are released before the controller because they may refer to it, and the
        // drain runs the remaining work while the transport is still installed.
        for (auto& s : transport_->sent) s.completion = nullptr;
        controller_.reset();
        drain();
        CarrierEntitlementsController::setTransportForTests(nullptr);
        CarrierEntitlementsController::setClientEventSinkForTests(nullptr);
        DeviceTest::TearDown();
    }
    // The mask has one bit for each entitlement type: 0xC0 is 1 << 6 | 1 << 7. Call it before
    // start() so that the new controller finds the file.
    void writeSettings(int64_t supported) {
        const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
        std::filesystem::create_directories(path.parent_path());
        Value settings = Value::dictionary({{"ServerAddress", Value(std::string("https://entitlements.example/"))},
                                            {"SupportedEntitlements", Value::integer(supported)}});
        ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary({{"CarrierEntitlements", settings}}),
                                              kestros::plist::Format::Xml)
                        .ok());
    }
    // Reports Wi-Fi as available and drains, after which the first query has been recorded if
    // there is a driver to send it.
    void start() {
        controller_ = CarrierEntitlementsControllerCell::createForTests();
        controller_->wifiAvailabilityChanged(true);
        drain();
    }
    std::vector<Value> events(int32_t number) const {
        std::vector<Value> out;
        for (const auto& [e, v] : events_)
            if (e == number) out.push_back(v);
        return out;
    }
    // Returns the raw bytes of the file, so that a test can look for plain text in what is stored.
    std::string keychainFile() {
        std::ifstream in(kestros::root::path("/var/Keychains/keychain.db"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::shared_ptr<testing::CapturingWriter> writer_;
    std::shared_ptr<Transport> transport_;
    std::shared_ptr<CarrierEntitlementsController> controller_;
    std::vector<std::pair<int32_t, Value>> events_;
    boost::signals2::connection changed_;
    int changedCount_ = 0;
};

TEST_F(ControllerTest, AnsweredResultsAreStoredBeforeClientsHearOfThem) {
    start();
    ASSERT_EQ(transport_->sent.size(), 1u);
    std::vector<std::string> storedAtEvent;
    // This second listener reads the keychain from inside the event, which is the one moment that
    // shows whether storing came first. A check after drain() would pass in either order.
    auto watch = event::entitlements::entitlement_changed.connect(
        [&](EntitlementMask, EntitlementMask, EntitlementMask, EntitlementResults r) {
            // Events that do not yet carry the VoWiFi result are skipped, so the stored copy is
            // compared with the event that announces it.
            if (r.getStatus(7) != Allowed) return;
            std::optional<Value> generic, data;
            if (readKeychainCache("kEntitlementCacheKey", &generic, &data) != kKeychainCacheFound || !generic ||
                !generic->isData()) {
                // Failures are recorded as text, so the comparison at the end shows what the
                // listener found.
                storedAtEvent.push_back("nothing stored");
                return;
            }
            const auto& bytes = generic->dataValue();
            auto dict = kestros::plist::decode(std::span<const uint8_t>(bytes.data(), bytes.size()));
            storedAtEvent.push_back(dict.ok() ? dict->getString("kFNKCarrierEntitlementKeyVoWiFi").value_or("none")
                                              : "unreadable");
        });
    transport_->answerEntitlements({{"VoLTE", 6101}, {"VoWiFi", 6100}});
    drain();
    // The listener refers to the local vector and must not outlive it.
    watch.disconnect();
    ASSERT_FALSE(storedAtEvent.empty());
    // The first entry is the one that counts: a result stored late could already be there for a
    // second event.
    EXPECT_EQ(storedAtEvent.front(), "kFNKCarrierEntitlementResultAllowed");
}

TEST_F(ControllerTest, ChecksSupportedTypesAtStartAndTellsClients) {
    start();
    ASSERT_EQ(transport_->sent.size(), 1u);
    // The names follow the type numbers, with 6 before 7.
    EXPECT_EQ(transport_->sent[0].body[0]["entitlement-names"], Json::array({"VoLTE", "VoWiFi"}));
    transport_->answerEntitlements({{"VoLTE", 6101}, {"VoWiFi", 6100}});
    drain();
    auto published = events(kFNKEventCarrierEntitlementsQueryComplete);
    ASSERT_FALSE(published.empty());
    // The newest event is compared whole, so an additional key would fail the test as well. The
    // protocol's VoLTE appears to clients under the LTE key.
    EXPECT_EQ(published.back(), Value::dictionary({{"kFNKCarrierEntitlementKeyLTE", Value(std::string("kFNKCarrierEntitlementResultForbidden"))},
                                                   {"kFNKCarrierEntitlementKeyVoWiFi", Value(std::string("kFNKCarrierEntitlementResultAllowed"))}}));
    auto view = controller_->getEntitlements();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->getString("kFNKCarrierEntitlementKeyVoWiFi"), "kFNKCarrierEntitlementResultAllowed");
    // A type that the carrier does not support is absent from the view instead of being listed
    // with some default result.
    EXPECT_FALSE(view->contains("kFNKCarrierEntitlementKeyTethering"));
}

TEST_F(ControllerTest, StatusDumpListsDriverSupportAndKnownResults) {
    start();
    transport_->answerEntitlements({{"VoLTE", 6101}, {"VoWiFi", 6100}});
    drain();
    // Removes the lines of the start and the query, leaving the dump to be searched.
    writer_->clear();
    event::global::dumpState.fire();
    drain();
    const std::string dump = writer_->all();
    EXPECT_NE(dump.find("Carrier Entitlements Controller:"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Has driver: true; has update timer: true"), std::string::npos) << dump;
    EXPECT_NE(dump.find("UpdatePushToken acknowledged: false"), std::string::npos) << dump;
    // Bit 0 is at the right, so the two ones stand for types 6 and 7.
    EXPECT_NE(dump.find("Supported Entitlements: 00000011000000"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" - VoWiFi = Allowed"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" - Agent = Forbidden"), std::string::npos) << dump;  // type 6 by its type name
    EXPECT_NE(dump.find("0 Failures, 0 interim failures"), std::string::npos) << dump;  // the driver's own dump
}

TEST_F(ControllerTest, IdenticalResultsPublishNothing) {
    start();
    transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6100}});
    drain();
    // Taken after the first answer, so whatever that one published is not counted against the
    // repeat.
    const int before = changedCount_;
    const size_t eventsBefore = events(kFNKEventCarrierEntitlementsQueryComplete).size();
    // Makes the controller ask a second time for both types; the reply then matches the results it
    // already holds.
    controller_->checkEntitlementsForPush(EntitlementMask(0xC0));
    drain();
    transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6100}});
    drain();
    EXPECT_EQ(changedCount_, before);
    EXPECT_EQ(events(kFNKEventCarrierEntitlementsQueryComplete).size(), eventsBefore);
    EXPECT_TRUE(writer_->contains("Entitlement results have not changed, not sending entitlement_changed event"));
}

TEST_F(ControllerTest, RestartWithServerDownAnswersCachedResults) {
    start();
    transport_->answerEntitlements({{"VoLTE", 6101}, {"VoWiFi", 6100}});
    drain();
    // The first controller is gone before the second is created, so results known to the second
    // must have come from the keychain cache.
    controller_.reset();
    drain();
    // Set before start(), so the new controller's first query already fails.
    transport_->unreachable = true;
    start();
    advance(1s);
    auto view = controller_->getEntitlements();
    drain();
    // The first reading is not judged. The drain after it lets queued work finish, and this second
    // reading is the one compared.
    view = controller_->getEntitlements();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->getString("kFNKCarrierEntitlementKeyVoWiFi"), "kFNKCarrierEntitlementResultAllowed");
    EXPECT_EQ(view->getString("kFNKCarrierEntitlementKeyLTE"), "kFNKCarrierEntitlementResultForbidden");
}

TEST_F(ControllerTest, OnlyAChangedActiveSubscriptionClearsTheCache) {
    start();
    transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6100}});
    drain();
    // Reports whether the cache item exists, whatever it contains.
    auto cached = [] {
        std::optional<Value> g, d;
        return readKeychainCache("kEntitlementCacheKey", &g, &d) == kKeychainCacheFound;
    };
    ASSERT_TRUE(cached());
    controller_->activeSubscriptionDelivered(0);  // at bind, before anyone published
    controller_->activeSubscriptionDelivered(1);  // the first value
    controller_->activeSubscriptionDelivered(1);  // a repeat
    drain();
    EXPECT_TRUE(cached());
    // The first step from one known subscription to another. The move from 0 to 1 above was a
    // first value and not a swap, and must not cost the user the cached results.
    controller_->activeSubscriptionDelivered(2);
    drain();
    EXPECT_FALSE(cached());
    EXPECT_TRUE(writer_->contains("Invalidating Entitlements State with reason CheckEntitlementsReason::kSIMCardSwapped"));
}

TEST_F(ControllerTest, TokensAreKeptSealedAndDroppedWithoutSubscriber) {
    start();
    const std::string secret = "USER-AUTH-TOKEN-7d1e9";
    const std::vector<uint8_t> user(secret.begin(), secret.end());
    // The two tokens differ, so the file can be searched for each of them separately.
    const std::vector<uint8_t> token = {'A', 'U', 'T', 'H', '-', 'S', 'E', 'C', 'R', 'E', 'T', '-', '9', '9'};
    controller_->queue()->async([c = controller_, token, user] { c->handleAuthenticationResponse_sync(token, user, std::nullopt); });
    drain();
    EXPECT_FALSE(controller_->getUserAuthToken());  // no SIM identity: dropped
    EXPECT_TRUE(writer_->contains("but IMSI/ICCID are missing. Dropping token."));
    // From here on the controller has a subscriber, and the same response that was dropped above
    // is kept.
    controller_->setSubscriberIdentitySourceForTests([] { return std::make_pair(std::string("310260000000001"), std::string("8901260000000000001")); });
    controller_->queue()->async([c = controller_, token, user] { c->handleAuthenticationResponse_sync(token, user, std::nullopt); });
    drain();
    EXPECT_EQ(controller_->getUserAuthToken(), user);
    // The count covers the whole test, in which two responses were handled, the dropped one
    // included.
    EXPECT_EQ(events(kFNKEventCarrierEntitlementsAuthTokenAvailable).size(), 2u);
    // The keychain is closed before its file is read, so the search works on what was written to
    // disk.
    kestros::keychain::closeForTests();
    const std::string file = keychainFile();
    // A search in an empty string would find nothing and so prove nothing.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.find(secret), std::string::npos);
    EXPECT_EQ(file.find("AUTH-SECRET"), std::string::npos);
    // The writer is not cleared in this test, so the search covers both the dropped response and
    // the kept one.
    const std::string all = writer_->all();
    EXPECT_EQ(all.find(secret), std::string::npos);
    EXPECT_EQ(all.find("310260000000001"), std::string::npos);
    EXPECT_EQ(all.find("8901260000000000001"), std::string::npos);
}

TEST_F(ControllerTest, NoServerAddressMeansNoDriverAndNoQuery) {
    const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
    // SetUp wrote the file, so it has to be removed before start() for the address to be missing.
    std::filesystem::remove(path);
    start();
    EXPECT_TRUE(transport_->sent.empty());
    EXPECT_FALSE(controller_->primaryDriverForTests());
    EXPECT_TRUE(writer_->contains("Entitlement server address missing. Driver is not created"));
}

TEST_F(ControllerTest, RelayVariantUsesItsOwnKeychainItemsAndNeverQueries) {
    // Created directly instead of through start(), which would build the cellular controller.
    controller_ = CarrierEntitlementsControllerDrumvel::createForTests();
    drain();
    EXPECT_TRUE(transport_->sent.empty());
    // Storing a signature is the quickest way to make this variant write a cache item, and it
    // needs no driver or query.
    controller_->queue()->async([c = controller_] {
        PhoneNumberResult r{"+15550100", "sig", "2", ""};
        c->storePhoneNumberSignature_sync(r);
    });
    drain();
    std::optional<Value> g, d;
    // The item is found under the dv- name and not under the plain one, so the two kinds of
    // controller do not overwrite each other's signature.
    EXPECT_EQ(readKeychainCache("dv-kSignatureCacheKey", &g, &d), kKeychainCacheFound);
    EXPECT_NE(readKeychainCache("kSignatureCacheKey", &g, &d), kKeychainCacheFound);
}

}  // namespace
}  // namespace entitlements
