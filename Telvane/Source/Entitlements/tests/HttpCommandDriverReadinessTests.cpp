// The HTTP command driver's readiness inputs and what it reports: the daemon events it follows
// from start, the cellular entitlement route through the data model, the dual-SIM radio hold,
// token waits, the ICCID test object, and the log line of each result or cancellation posted to
// the controller.
#include "Telvane/Source/Entitlements/tests/HttpCommandDriverTestFixture.h"

#include <filesystem>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/DataSubsystemEvents.h"
#include "QRM/Modules/Subscriber/SimModel.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace entitlements::driver_tests {
namespace {

using namespace std::chrono_literals;

// Bit 15 of the traffic mask and index 15 of the availability tables below stand for the same
// connection type, so the two must be changed together.
constexpr uint32_t kEntitlementTraffic = 1u << 15;

// Runs its block at scope exit, so that a failed assertion leaves no process-wide state behind.
struct Restore {
    std::function<void()> undo;
    // A failed ASSERT returns from the test body at once, and a cleanup line at its end would be
    // skipped; a destructor still runs. undo must be set, because calling an empty std::function
    // throws, and a throw out of a destructor ends the program.
    ~Restore() { undo(); }
};

// Builds one section of a server answer. rest is pasted in after the status, so it must be empty
// or begin with a comma: id 4 with ,"response":[] gives
// {"response-id":4,"status":6000,"response":[]}.
std::string section(int id, const std::string& rest) {
    return R"({"response-id":)" + std::to_string(id) + R"(,"status":6000)" + rest + "}";
}

TEST_F(HttpCommandDriverTest, PushNotificationResultsAreLoggedWithTheirCause) {
    std::vector<PushNotificationEntry> entries{{7, std::nullopt, std::string("PUSH-TOKEN-A")}};
    driver_->enablePushNotification(entries);
    // Both commands are queued before the drain and so share one request. The answer therefore
    // holds two sections, each found again by the id its command was given.
    driver_->disablePushNotification(entries);
    drain();
    ASSERT_EQ(transport_->sent.size(), 1u) << writer_->all();
    const std::string list = R"(,"notifications-response":[{"notification-name":"VoWiFi","notification-status":6000}])";
    transport_->answer(200, "[" + section(transport_->idOf("enablePushNotification"), list) + "," +
                                section(transport_->idOf("disablePushNotification"), list) + "]");
    drain();
    EXPECT_TRUE(logged("Posting enable push notification, cause=Complete")) << writer_->all();
    EXPECT_TRUE(logged("Posting disable push notification, cause=Complete"));
    // This is the HTTP status of the whole reply, apart from the 6000 inside each section. The
    // push token went to the server but must not show up in the log.
    EXPECT_TRUE(logged("Status: '200'"));
    EXPECT_FALSE(logged("PUSH-TOKEN-A"));
}

TEST_F(HttpCommandDriverTest, ProvisioningAndAccountStatusResultsAreLoggedWithTheirCause) {
    driver_->getProvisioning(mask({8}));
    // The location status request travels under the action getPhoneServicesAccountStatus and is
    // logged as the emergency address status. All three names belong to the same command.
    driver_->getRegisteredLocationStatus({"Main Street", "sip-user-1"}, EntitlementMask());
    drain();
    ASSERT_EQ(transport_->sent.size(), 1u) << writer_->all();
    transport_->answer(200, "[" + section(transport_->idOf("getProvisioning"), R"(,"provisioning-elements":[])") + "," +
                                section(transport_->idOf("getPhoneServicesAccountStatus"),
                                        R"(,"address-status":1,"tc-status":1)") +
                                "]");
    drain();
    EXPECT_TRUE(logged("Posting get provisioning, cause=Complete")) << writer_->all();
    EXPECT_TRUE(logged("Posting get emergency address status, cause=Complete"));
}

// A reset cancels the queued work in one order, whatever order the requests came in.
TEST_F(HttpCommandDriverTest, CancelledWorkIsPostedInAFixedOrderWithItsCause) {
    // With Wi-Fi gone the driver has no route, so the four commands stay queued. The 10 s step
    // below shows that they wait for a route and not for a timer.
    driver_->wifiAvailabilityChanged(false);
    driver_->getRegisteredLocationStatus({"Main Street", "sip-user-1"}, EntitlementMask());
    driver_->getSubscriptionAndUsageStatus(true, true, false);
    driver_->getProvisioning(mask({8}));
    driver_->setEntitlements(mask({7}));
    advance(10s);
    ASSERT_TRUE(transport_->sent.empty());
    // Drop whatever the client heard before the reset, since the list is compared as a whole.
    client_->r->calls.clear();
    driver_->reset(0);
    drain();
    // The commands were asked as address status, usage, provisioning, set, and are cancelled as
    // set, provisioning, usage, address status. Usage has no cause to report, so its cancellation
    // shows as success 0.
    EXPECT_EQ(client_->r->calls,
              (std::vector<std::string>{"set:RequestCanceled", "getprov:RequestCanceled", "usage:0",
                                        "psas:RequestCanceled"}));
    for (const char* text : {"Posting set entitlement, cause=RequestCanceled", "Posting get provisioning, cause=RequestCanceled",
                             "Posting usage status query result, success=0",
                             "Posting get emergency address status, cause=RequestCanceled"})
        EXPECT_TRUE(logged(text)) << text;
}

// The driver follows the daemon's own events once started, each handled on its queue.
TEST_F(HttpCommandDriverTest, FollowsTheDaemonEventsFromStart) {
    event::global::wifiAvailable.fire(false);
    EXPECT_TRUE(logged("Wifi availability is changing from true to false"));

    // Sixteen entries make index 15, the entitlement connection, the last one. The separate first
    // argument of the event is the Internet state, which stays false, so the log line shows a
    // change on the entitlement side alone.
    std::vector<DataConnectionAvailability> table(16, DataConnectionAvailability{false, 0});
    table[15].available = true;
    event::data::connectionAvailability.fire(false, table);
    EXPECT_TRUE(logged("Connection availability changed. Internet: false -> false, Entitlement: false -> true"))
        << writer_->all();

    event::global::serviceProvisioned.fire(true);
    EXPECT_TRUE(logged("Baseband activated, initiating any pending transactions"));
    // The next event logs the same sentence as the one before it. Without clearing, its check
    // would pass on the earlier line.
    writer_->clear();
    event::provisioning::postponementStatusChanged.fire(0, 1, false);
    EXPECT_TRUE(logged("Baseband activated, initiating any pending transactions"));

    // Without a route the request waits; a context of the entitlement type coming up retries it.
    table[15].available = false;
    // Wi-Fi, Internet and now the entitlement connection are all unavailable, which leaves the
    // query below without a route.
    event::data::connectionAvailability.fire(false, table);
    driver_->queryEntitlements(mask({7}));
    advance(1s);
    ASSERT_TRUE(transport_->sent.empty());
    // The event makes the driver try the waiting query, but the table still shows no entitlement
    // connection, so the attempt is logged as failed and the query stays queued.
    event::global::pdpContextStateChange.fire(3, packet::kActive, int(kEntitlementTraffic), false, kIPFamilyV4);
    EXPECT_TRUE(logged("Initiate pending query on context activate"));
    EXPECT_TRUE(logged("Failed to start entitlement query on context activation"));

    // Wi-Fi coming back is enough to send the held query; it is not asked again.
    event::global::wifiAvailable.fire(true);
    drain();
    ASSERT_EQ(transport_->sent.size(), 1u) << writer_->all();
    // The request is still unanswered here. A context error of the entitlement type is counted
    // like an HTTP failure, hence the total of 1.
    event::data::pdpContextActivateError.fire(3, QRMError(33), kEntitlementTraffic, IPFamily(1));
    EXPECT_TRUE(logged("Data Context Error"));
    EXPECT_TRUE(logged("Http Request Failure, 1 Total Failures"));

    writer_->clear();
    event::global::dataAttached.fire();
    EXPECT_TRUE(logged("Became data attached, issuing any pending transactions"));
}

TEST_F(HttpCommandDriverTest, SimChangeIsLoggedWithTheStateName) {
    // The state goes in as a number and must be logged by its name. The match ends at "IMSI = ",
    // so it does not depend on how the value after it is printed.
    driver_->simStateChanged({{1, 6, "310150123456789"}});
    EXPECT_TRUE(logged("SIM state is changing to kSimStateReady, with IMSI = ")) << writer_->all();
}

// A data model whose entitlement-traffic context is switched by the test.
class FakeDataService : public DataServiceInterface {
public:
    bool active = false;
    std::vector<std::pair<uint32_t, std::string>> activations;
    // Knows one context: id 4 for exactly the entitlement mask. Any other mask, even one that
    // includes that bit among others, gets id -1 and is reported inactive.
    void getActiveAndIdByMask(uint32_t mask, int32_t& contextId, bool& isActive, int32_t& type) override {
        contextId = mask == kEntitlementTraffic ? 4 : -1;
        isActive = mask == kEntitlementTraffic && active;
        type = 0;
    }
    // Records requests to bring a context up and ignores those to take it down. It does not set
    // active, so the test decides when the context comes up.
    void setConnectionActive(uint32_t mask, bool activate, uint32_t, const std::string& reason) override {
        if (activate) activations.emplace_back(mask, reason);
    }
};

// On a device with a baseband, the cellular driver without a Wi-Fi route asks the data model to
// bring up the entitlement context and sends, restricted to it, once the context is active.
TEST_F(HttpCommandDriverTest, CellularRouteActivatesTheEntitlementContextFirst) {
    setRadioModelMask(0x1000);
    Restore restore{[] { clearRadioModelMask(); }};
    auto data = std::make_shared<FakeDataService>();
    // The lambda holds its own shared_ptr, so the model lives as long as the driver may ask for
    // it, even after the local pointer is gone.
    driver_->setDataServiceSourceForTests([data]() -> std::shared_ptr<DataServiceInterface> { return data; });
    driver_->wifiAvailabilityChanged(false);
    std::vector<bool> availability(16, false);
    availability[15] = true;
    // An available entitlement connection does not send the query by itself; its context must be
    // active too. The driver first asks the model for activation and waits.
    driver_->connectionAvailabilityChanged(availability);
    driver_->queryEntitlements(mask({7}));
    advance(1s);
    EXPECT_TRUE(transport_->sent.empty());
    EXPECT_TRUE(logged("Need to activate entitlement service type."));
    // Calling back() on an empty vector is undefined, so this has to stop the test and not merely
    // record a failure.
    ASSERT_FALSE(data->activations.empty());
    EXPECT_EQ(data->activations.back(), std::make_pair(kEntitlementTraffic, std::string("Carrier Entitlement Query")));

    // Switch the model before announcing the change, so that a lookup made while the event is
    // handled already finds context 4 active.
    data->active = true;
    driver_->contextStateChanged(int(kEntitlementTraffic), packet::kActive);
    advance(1s);
    ASSERT_EQ(transport_->sent.size(), 1u) << writer_->all();
    EXPECT_EQ(transport_->sent[0].request.serviceType, "kFNKDataConnectionServiceTypeEntitlementTraffic");
    EXPECT_TRUE(logged("Issuing Request (over Entitlement service)"));
}


// On a dual-SIM product the slot-2 driver follows the radio SIM mode, and holds the radio on its
// SIM from the start of a transaction until the queue is empty unless Wi-Fi carries the traffic.
TEST_F(HttpCommandDriverTest, SecondSlotDriverHoldsTheRadioOnItsSimWhileItSends) {
    auto& caps = getProductCapabilities();
    const bool saved = caps.fSwitchesRadioSimMode;
    // The capabilities are shared by the whole process, so the old value is saved first and put
    // back at scope exit.
    caps.fSwitchesRadioSimMode = true;
    Restore restore{[&caps, saved] { caps.fSwitchesRadioSimMode = saved; }};
    // Slot 2 has its own settings file. It is written before the driver is created, so the server
    // address is there whenever the driver reads its settings.
    const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier_2.plist");
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(path,
                                          Value::dictionary({{"CarrierEntitlements",
                                                              Value::dictionary({{"ServerAddress",
                                                                                  Value(std::string("https://slot2.example/ent"))}})}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    // This driver shares the transport with the fixture's driver_. No request is made of driver_
    // here, so the sent counts below belong to the second driver.
    auto second = HttpCommandDriver::create(kDriverContextCell, 2, transport_);
    // Weak pointers let the test watch the assertions without holding them: an entry expires when
    // the driver drops the last shared_ptr.
    std::vector<std::weak_ptr<void>> assertions;
    std::vector<std::string> names;
    second->setRadioSimModeAssertionSourceForTests([&](int mode, const std::string& name) {
        EXPECT_EQ(mode, 2);
        names.push_back(name);
        auto handle = std::make_shared<int>(mode);
        assertions.push_back(handle);
        return std::shared_ptr<void>(handle);
    });
    second->setClient(client_);
    second->start();
    drain();

    // Data attaching while the radio serves the other SIM is not this driver's business.
    second->radioSimModeChanged(1);
    second->dataAttached();
    // The ent.dri.2 prefix limits the check to this driver, so a line from another slot cannot
    // affect it.
    EXPECT_FALSE(logged("ent.dri.2: Became data attached"));
    second->radioSimModeChanged(2);
    second->dataAttached();
    EXPECT_TRUE(logged("Became data attached, issuing any pending transactions"));

    // Internet access without Wi-Fi is a route over the radio, the case in which the assertion
    // must be taken.
    second->internetAvailabilityChanged(true);
    second->queryEntitlements(mask({7}));
    advance(1s);
    ASSERT_EQ(transport_->sent.size(), 1u) << writer_->all();
    EXPECT_TRUE(logged("Grabbing radio SIM mode assertion: kModeTwo"));
    ASSERT_EQ(names, std::vector<std::string>{"HttpCommandDriver.2"});
    // The request is out but unanswered, so the radio must still be held. The answer below empties
    // the queue and ends the hold.
    EXPECT_FALSE(assertions[0].expired());
    transport_->answer(200, "[" + section(transport_->idOf("getEntitlement"), R"(,"response":[])") + "]");
    drain();
    EXPECT_TRUE(assertions[0].expired()) << "released once nothing is left to send";

    // With Wi-Fi as the route the radio is left alone.
    second->wifiAvailabilityChanged(true);
    second->queryEntitlements(mask({6}));
    advance(1s);
    ASSERT_EQ(transport_->sent.size(), 2u);
    // Still the one name from the first query: the second request went out without taking a new
    // assertion.
    EXPECT_EQ(names.size(), 1u);

    transport_->sent.clear();
    // The assertion source refers to assertions and names, which are declared after the driver and
    // would be destroyed before it. Ending the driver here, and draining its posted work, keeps
    // both alive for as long as they can be used.
    second.reset();
    drain();
}


// A query waits while a token it needs is on its way, and goes out once the token arrives.
TEST_F(HttpCommandDriverTest, WaitingForATokenHoldsTheQueryUntilItArrives) {
    // One row per token: how to start the wait, how to deliver the token, and the log text
    // expected for each step.
    struct Case {
        const char* name;
        std::function<void(HttpCommandDriver&)> wait, deliver;
        const char* waiting;
        const char* cleared;
    };
    const Case cases[] = {
        {"auth token", [](HttpCommandDriver& d) { d.setWaitForAuthToken(true); },
         [](HttpCommandDriver& d) { d.setAuthToken({1, 2, 3}); }, "waiting for auth token", "Setting wait for token:false"},
        {"service token", [](HttpCommandDriver& d) { d.setWaitForServiceToken(true); },
         [](HttpCommandDriver& d) { d.setServiceToken("SERVICE-TOKEN-1"); }, "waiting for service token",
         "Service token changes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport_->sent.clear();
        writer_->clear();
        c.wait(*driver_);
        driver_->queryEntitlements(mask({7}));
        // One second is ample for the zero-second back-off of a first send, so an empty transport
        // here is due to the token wait.
        advance(1s);
        EXPECT_TRUE(transport_->sent.empty());
        EXPECT_TRUE(logged(c.waiting)) << writer_->all();
        // Delivering the token both ends the wait and sends the query; the wait flag is not reset
        // by a separate call.
        c.deliver(*driver_);
        advance(1s);
        EXPECT_EQ(transport_->sent.size(), 1u) << writer_->all();
        EXPECT_TRUE(logged(c.cleared));
        EXPECT_FALSE(logged("SERVICE-TOKEN-1"));
        // Both rows ask for VoWiFi from the same driver. If this request stayed in flight, the
        // next row's query would be taken out as already asked.
        transport_->answer(200, "[" + section(transport_->idOf("getEntitlement"), R"(,"response":[])") + "]");
        drain();
    }
}


// Answers only its ICCID.
class IccidSim : public SimModel {
public:
    std::string iccid;
    subscriber::SimState getSimState(subscriber::SimCard) override { return subscriber::kSimStateReady; }
    uint32_t getSimTrayStatus() override { return 0; }
    void verifyPin(const std::string&) override {}
    void unblockPin(const std::string&, const std::string&) override {}
    uint64_t getRetryCounts() override { return 0; }
    void changePinPassword(const std::string&, const std::string&) override {}
    void saveSimLockValue(bool, const std::string&) override {}
    void fetchSimLockValue() override {}
    // Writes out for the ICCID id alone and leaves it untouched for any other identity. An empty
    // iccid plays a SIM whose number is not known.
    void copyIdentityString(int32_t id, std::string& out) override {
        if (id == kSimIdentityIccid) out = iccid;
    }
    void copyBinaryField(int32_t, std::vector<uint8_t>&) override {}
    void authenticateUicc(const std::string&, SimAuthType, const SimAuthParameters&, SimAuthCompletion) override {}
    void authenticateSim(const std::string&, const std::vector<uint8_t>&, const SimAuthRequest&,
                         SimAuthCompletion) override {}
    std::optional<SimAuthInfo> copyAuthInfo() override { return std::nullopt; }
    // Reports failure at once, while the authenticate calls above drop their completion without
    // calling it.
    void resetCsim(std::function<void(bool)> completion) override { completion(false); }
};

// The test object with the SIM's ICCID leads the body only when the data carrier's settings ask for
// it and a SIM model knows the ICCID.
TEST_F(HttpCommandDriverTest, TestObjectCarriesTheIccidWhenTheCarrierAsks) {
    struct Case {
        bool hasSim;
        std::string iccid;
        bool asked;
        bool expected;
    };
    // The first row alone meets every condition. The others each take one away: the carrier
    // setting, the ICCID, and the SIM model itself.
    const Case cases[] = {{true, "8901260000000000017", true, true},
                          {true, "8901260000000000017", false, false},
                          {true, "", true, false},
                          {false, "", true, false}};
    Restore restore{[] { setSharedSimModel(nullptr); }};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hasSim << " '" << c.iccid << "' " << c.asked);
        // The data carrier domain is the carrier of the SIM the radio serves.
        writeCarrierSettings(Value::dictionary({{"ServerAddress", Value(std::string("https://entitlements.example/api"))},
                                                {"SendIccidInRequest", Value(c.asked)}}));
        auto sim = std::make_shared<IccidSim>();
        sim->iccid = c.iccid;
        // A null pointer stands for a device without a SIM model, which is a different case from a
        // model with an empty ICCID.
        setSharedSimModel(c.hasSim ? sim : nullptr);
        transport_->sent.clear();
        driver_->queryEntitlements(mask({7}));
        advance(1s);
        ASSERT_EQ(transport_->sent.size(), 1u) << writer_->all();
        const Json& body = transport_->sent[0].body;
        EXPECT_EQ(body[0].contains("test-iccid"), c.expected) << body.dump();
        if (c.expected) {
            // Read the value only where the key is expected: body is const, so operator[] cannot
            // add a missing key.
            EXPECT_EQ(body[0]["test-iccid"], c.iccid);
        }
        // Completes the query so that the next pass can ask for the same entitlement without it
        // being filtered out as in flight.
        transport_->answer(200, "[" + section(transport_->idOf("getEntitlement"), R"(,"response":[])") + "]");
        drain();
    }
    setSharedSimModel(nullptr);
    // The log is not cleared between passes, so this one check covers all four, including the
    // first, where the ICCID was really sent.
    EXPECT_FALSE(logged("8901260000000000017")) << "the ICCID is masked in the log";
}

}  // namespace
}  // namespace entitlements::driver_tests
