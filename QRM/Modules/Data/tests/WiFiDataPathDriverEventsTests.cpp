// The Wi-Fi data driver's inputs from the rest of the daemon: the Wi-Fi monitor's answer, the
// cellular Internet context's state, the active-context count it announces and the cellular
// data assertion it holds for tunnels over cellular.
#include "QRM/Modules/CallModule/DataConnectionAssertion.h"
#include "QRM/Modules/Data/DataConnection.h"
#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Modules/Data/tests/WiFiDataPathTestFixture.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "kestros/net/PathEvaluator.h"

namespace wifidatatest {
namespace {

TEST_F(WiFiDataPathTest, TheWifiMonitorsAnswerReachesTheDriver) {
    event::data::dataWifiAvailable.fire(true, InterfaceNameList{{"en7"}});
    drain();
    EXPECT_TRUE(logged("available = true  on [en7]"));
    std::string name;
    // Driver state is read on its own queue, after the drain has let the event's handling finish.
    onQueue([&] { name = driver().getWifiInterfaceName(); });
    EXPECT_EQ(name, "en7");
}

// The data service side of a driver made in a test.
struct QuietObserver : DataDriverObserver {
    explicit QuietObserver(kestros::dispatch::QueuePtr q) : queue(std::move(q)) {}
    // Refuses every connection and leaves the out parameter alone, so the extra driver moves no
    // settings.
    bool setDataSettingsForConnection(const TechDataDriverInterface*, DataConnectionType, const std::shared_ptr<DataSettings>&,
                                      bool&) override {
        return false;
    }
    void pdpContextDownCheck() override {}
    // The test passes in the controller's queue, so the second driver shares the queue that
    // onQueue runs its blocks on.
    kestros::dispatch::QueuePtr getQueue() const override { return queue; }
    kestros::dispatch::QueuePtr queue;
};

// The interface is made known before the driver exists, so the driver has to ask for the current
// state while it is being built and cannot rely on a later event.
TEST_F(WiFiDataPathTest, ANewDriverStartsFromTheWifiMonitorsAnswer) {
    using kestros::net::PathEvaluator;
    PathEvaluator::setInterface("en5", kestros::net::InterfaceType::kWifi, true);
    PathEvaluator::setDefaultInterface("en5");
    drain();
    QuietObserver observer(controller().getQueue());
    std::unique_ptr<TechDataDriver> second;
    std::string name;
    onQueue([&] {
        second = std::make_unique<TechDataDriver>(observer, 2);
        // Read in the same block as the construction, so no other queued work can supply the name
        // in between.
        name = second->getWifiInterfaceName();
    });
    EXPECT_EQ(name, "en5");
    EXPECT_TRUE(logged("Found available WiFi interface: en5"));
    EXPECT_TRUE(logged("available = true  on [en5]"));
    // Destroyed on the queue it works on, while the observer it refers to is still alive.
    onQueue([&] { second.reset(); });
    // The evaluator's interfaces are static state; left in place, en5 would be seen by later
    // tests.
    PathEvaluator::resetForTests();
    drain();
}

// What one pdpContextStateChange does to the driver's view of the cellular Internet context.
struct InternetStateCase {
    const char* label;
    std::vector<std::pair<packet::State, int>> events;  // state, connection mask
    int32_t state;                                      // the Internet state the driver holds after
    bool activates;                                     // activateInternetForIWLan asks for it
};

class InternetStateTest : public WiFiDataPathTest, public ::testing::WithParamInterface<InternetStateCase> {};

// Fires the case's events in order for context 0, then reads the driver's state and its answer in
// one block on the queue, so both belong to the same moment.
TEST_P(InternetStateTest, OnlyTheInternetKindsStateCounts) {
    const InternetStateCase& c = GetParam();
    for (const auto& [state, mask] : c.events) event::global::pdpContextStateChange.fire(0, state, mask, false, kIPFamilyV4);
    drain();
    int32_t state = -1;
    bool activates = false;
    onQueue([&] {
        state = driver().getInternetPacketState();
        activates = driver().activateInternetForIWLan();
    });
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(activates, c.activates);
}

// Bit 0 of the mask is the one that counts. In UpThenDown mask 3 contains it, so the state becomes
// active, and the inactive event with mask 1 takes it back to 0. The IM bit alone leaves it at 0.
// Only an active state makes the driver not ask; while activating it still asks.
INSTANTIATE_TEST_SUITE_P(
    Driver, InternetStateTest,
    ::testing::Values(InternetStateCase{"Up", {{packet::kActive, 1}}, packet::kActive, false},
                      InternetStateCase{"OtherKindUp", {{packet::kActive, 1 << kDataConnectionIM}}, 0, true},
                      InternetStateCase{"UpThenDown", {{packet::kActive, 3}, {packet::kInactive, 1}}, 0, true},
                      InternetStateCase{"Activating", {{packet::kActivating, 1}}, packet::kActivating, true}),
    [](const auto& info) { return std::string(info.param.label); });

// No cellular Internet context is up here, so the driver does ask, and the reason it gives shows
// up in the log.
TEST_F(WiFiDataPathTest, ActivatingInternetForTheTunnelAsksTheDataServiceWithItsReason) {
    bool asked = false;
    onQueue([&] { asked = driver().activateInternetForIWLan(); });
    drain();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(logged("Activate Internet Context For iWLan"));
}

TEST_F(WiFiDataPathTest, CountingActiveContextsAnnouncesTheCount) {
    std::vector<int32_t> counts;
    // The slot writes to a local vector, so it must not outlive the test. The scoped connection is
    // declared after the vector and therefore disconnects before the vector is destroyed.
    boost::signals2::scoped_connection c =
        event::data::pdpContextActiveCountChangediWLAN.connect([&](int32_t n) { counts.push_back(n); });
    activateInternet();
    ASSERT_TRUE(up(0));
    // Bringing the context up may already have announced counts; only the one from the explicit
    // call below is to be compared.
    counts.clear();
    int n = -1, kept = -1;
    onQueue([&] {
        n = driver().countActiveContexts();
        // The returned number must also be the one the driver keeps, so both are read in the same
        // block.
        kept = driver().getActiveContextsCount();
    });
    EXPECT_EQ(n, 1);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(counts, std::vector<int32_t>{1});
}

TEST_F(WiFiDataPathTest, ATunnelOverCellularHoldsARealInternetAssertion) {
    // The count is static and not tied to this driver, so the test compares against its starting
    // value and not against zero.
    const int before = DataConnectionAssertion::assertedCount(kDataConnectionInternet);
    onQueue([&] {
        // Two contexts start activating over the baseband, yet the count rises by one. It must be
        // back at the start once both are cleared.
        driver().reportActivatingCheckFirst(0, kDataContextBB);
        driver().reportActivatingCheckFirst(1, kDataContextBB);
    });
    EXPECT_EQ(DataConnectionAssertion::assertedCount(kDataConnectionInternet), before + 1) << "one for all tunnels";
    onQueue([&] {
        driver().clearActivating(0);
        driver().clearActivating(1);
    });
    EXPECT_EQ(DataConnectionAssertion::assertedCount(kDataConnectionInternet), before);
}

// Context 5 is beyond those the driver has. The event is still logged with its address before the
// context is turned down.
TEST_F(WiFiDataPathTest, IPv6ServiceUpIsLoggedWithItsAddressAndContext) {
    onQueue([&] {
        driver().handleIPv6ServiceUp(5, "2001:db8::5");
    });
    EXPECT_TRUE(logged("got IPv6ServiceUp event with address 2001:db8::5 on context 5"));
    EXPECT_TRUE(logged("context ID 5 is too large, not exist."));
}

}  // namespace
}  // namespace wifidatatest

namespace wifidatatest {
namespace {

// The IMS private identity the subscriber facts hold, and the user part the driver keeps of it.
struct ImpiCase {
    const char* label;
    bool withSource;
    int32_t path;
    std::string impi;
    std::string user;  // what the driver keeps
    bool announced;    // "Recieved IMPI" asks for availability to be recalculated
};

class ImpiTest : public WiFiDataPathTest, public ::testing::WithParamInterface<ImpiCase> {};

// Installs a subscriber source, reports a file as available and reads the kept user part, all in
// one block on the queue, so no other work there sees the temporary identity.
TEST_P(ImpiTest, TheUserPartIsReadWhenTheIdentityFileArrives) {
    const ImpiCase& c = GetParam();
    std::vector<std::string> reasons;
    // The slot refers to the local vector, and this connection is not a scoped one, so it has to
    // be disconnected by hand below.
    auto conn = event::data::recalculateConnectionAvailability.connect([&](bool, const char* why) { reasons.push_back(why); });
    std::string user;
    bool has = true;
    onQueue([&] {
        const std::string impi = c.impi;
        // The lambda captures its own copy of the identity, so the installed source holds no
        // reference into the test.
        if (c.withSource) TechDataDriver::setSubscriberSource([impi] { return TechSubscriber{true, kImsi, "310", "26", impi}; });
        else TechDataDriver::setSubscriberSource(nullptr);
        driver().handleImpiFileAvailable(c.path);
        user = driver().getImpiUser();
        has = driver().hasImpiUser();
        // The source is set through a static function, so the usual identity is put back for
        // whatever runs next.
        TechDataDriver::setSubscriberSource([] { return TechSubscriber{true, kImsi, "310", "26", kImpi}; });
    });
    conn.disconnect();
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(has, !c.user.empty());
    // The recorder also receives reasons from other causes, so only the exact text is counted:
    // once when the identity was read, otherwise not at all.
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), std::string("Recieved IMPI")), c.announced ? 1 : 0);
    EXPECT_EQ(logged("subscriber service is not running"), !c.withSource);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, ImpiTest,
    ::testing::Values(ImpiCase{"UserPart", true, 26, "alice@ims.example", "alice", true},
                      ImpiCase{"LeadingAt", true, 26, "@ims.example", "@ims.example", true},
                      ImpiCase{"NoAt", true, 26, "alice", "alice", true},
                      ImpiCase{"OtherFile", true, 25, "bob@ims.example", "310260123456789", false},
                      ImpiCase{"NoSubscriberService", false, 26, "bob@ims.example", "", false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace wifidatatest

#include "Telvane/Source/KernixPDPManager/KernixPDPConfig.h"

namespace wifidatatest {
namespace {

// A carrier whose Internet APN runs only over the baseband and whose IMS APN only over Wi-Fi.
class BasebandInternetImsOverWifi : public KernixAPNSources {
public:
    // Both comparisons are exact: the Internet mask alone with forTech false, or the IM bit alone
    // with forTech true. Any other request, including one for several kinds together, gets no APN.
    std::optional<APNInfo> carrierBundle(uint32_t mask, uint32_t, bool forTech) override {
        APNInfo apn;
        apn.source = APNInfo::kCB;
        if (!forTech && mask == kDataConnectionMaskInternet) apn.name = "internet.example";
        else if (forTech && mask == (1u << kDataConnectionIM)) apn.name = "ims";
        else return std::nullopt;
        apn.allowedProtocolMask = apn.allowedProtocolMaskInRoaming = apn.defaultProtocolMask = kDataProtocolFamilyIPv4v6;
        return apn;
    }
    // The remaining sources supply nothing, so the carrier bundle above is the only place an APN
    // can come from.
    std::optional<APNInfo> euLocalBreakOut(uint32_t, uint32_t, bool) override { return std::nullopt; }
    std::optional<APNInfo> user(uint32_t, uint32_t, const std::optional<APNInfo>&, bool) override { return std::nullopt; }
    std::optional<APNInfo> cellProfile(uint32_t, uint32_t) override { return std::nullopt; }
    std::optional<APNInfo> deviceManagement(uint32_t, uint32_t, const APNInfo&) override { return std::nullopt; }
    std::optional<APNInfo> wifiPath(uint32_t, uint32_t) override { return std::nullopt; }
    bool allowsWirelessModem() override { return false; }
    bool naiSelectionAllowed() override { return false; }
    uint32_t defaultTechnology() override { return 4; }
};

// Swaps in the carrier above and refreshes. Context 0 finds no APN for Wi-Fi and gives up its
// settings, while the IM kind still receives its own.
TEST_F(WiFiDataPathTest, AContextWhoseHostApnCarriesNothingOverWifiLosesItsSettings) {
    KernixPDPConfig::setSourcesForTesting(std::make_shared<BasebandInternetImsOverWifi>());
    onQueue([&] { driver().refreshAllDataSettings(DataSettingsUpdateReason::kCarrierBundleChange); });
    drain();
    // Removed only after the drain, so that queued parts of the refresh still see the test
    // carrier. The connections checked below keep the settings they were given.
    KernixPDPConfig::setSourcesForTesting(nullptr);
    EXPECT_TRUE(logged("APN info not present"));
    EXPECT_TRUE(logged("pushing 1"));
    EXPECT_TRUE(logged("TechKeepAlive-0: Scheduler released")) << "context 0 had Wi-Fi settings before";
    std::shared_ptr<DataSettings> internet, ims;
    onQueue([&] {
        internet = controller().getConnection_sync(kDataConnectionInternet)->getSettingsForContextType(kDataContextTech);
        ims = controller().getConnection_sync(kDataConnectionIM)->getSettingsForContextType(kDataContextTech);
    });
    EXPECT_EQ(internet, nullptr) << "the Internet kind no longer rides on Wi-Fi";
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(ims, nullptr);
    EXPECT_EQ(ims->getAPNName(), "ims");
}

// Runs the same refresh twice, first with unchanged sources and then with the carrier that has no
// Internet APN over Wi-Fi, and counts the announcements.
TEST_F(WiFiDataPathTest, OnlyASetupThatMovedSettingsAnnouncesARefreshedConfiguration) {
    int refreshed = 0;
    boost::signals2::scoped_connection c = event::data::dataServiceConfigRefreshed.connect([&] { ++refreshed; });
    onQueue([&] { driver().refreshAllDataSettings(DataSettingsUpdateReason::kCarrierBundleChange); });
    drain();
    // Checked before the sources change, so that the single announcement at the end can only
    // belong to the second refresh.
    EXPECT_EQ(refreshed, 0) << "the same settings again: nothing moved";
    KernixPDPConfig::setSourcesForTesting(std::make_shared<BasebandInternetImsOverWifi>());
    onQueue([&] { driver().refreshAllDataSettings(DataSettingsUpdateReason::kCarrierBundleChange); });
    drain();
    KernixPDPConfig::setSourcesForTesting(nullptr);
    EXPECT_EQ(refreshed, 1) << "the Internet kind lost its Wi-Fi settings, without a reactivation";
}

}  // namespace
}  // namespace wifidatatest
