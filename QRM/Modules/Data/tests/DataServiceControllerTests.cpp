/*
 * Drives the data service controller inside a fixture with a fake tunnel and checks its answers,
 * the events its clients get, the state of its contexts and the log. A typical test posts a
 * request, calls drain so that the queued work runs, and then looks at the outcome; state that
 * belongs to the controller's queue is read inside sync on that queue. Tests that need a
 * half-finished bring-up or tear-down hold the tunnel and finish or drop the context by hand.
 * Timer tests move the fixture's clock instead of sleeping. Log lines stand as proof for decisions
 * that leave no other trace.
 */
#include "QRM/Modules/Data/DataServiceController.h"

#include <cfloat>

#include <gtest/gtest.h>

#include "QRM/Modules/Data/DataCollocation.h"
#include "QRM/Modules/Data/DataConnectionKinds.h"
#include "QRM/Modules/Data/OMADMAPNStorage.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "kestros/base/Assert.h"
#include "kestros/plist/Serialization.h"
#include "QRM/Modules/Data/tests/DataTestSupport.h"

namespace datatest {
namespace {

using kestros::dispatch::Group;

// Adds to the shared fixture the builders for client requests and a loader for carrier bundles.
// Loading and teardown are tied together by bundleLoaded_, so a test that calls carrierBundle
// needs no cleanup of its own.
class DataServiceControllerTest : public DataServiceTest {
protected:
    // Builds a request for one packet context. The id goes in as an int64 under the key exactly as
    // spelled here; a key spelled otherwise would be a different dictionary entry.
    static qpc_object_t withId(const char* name, int64_t id) {
        qpc_object_t r = request(name);
        qpc_dictionary_set_int64(r, "kPacketContextIdentifer", id);
        return r;
    }
    // Copies an array of strings out of a reply. A null array gives an empty vector, so a reply
    // without the key reads the same as one with an empty list. The elements have to be strings,
    // because each pointer goes straight into a std::string.
    static std::vector<std::string> strings(const qpc_object_t& array) {
        std::vector<std::string> out;
        for (size_t i = 0; array && i < qpc_array_get_count(array); ++i) {
            out.push_back(qpc_string_get_string_ptr(qpc_array_get_value(array, i)));
        }
        return out;
    }
    // The carrier settings outlive a test: a bundle a test loads is unloaded at teardown.
    void carrierBundle(const kestros::plist::Value& bundle) {
        const auto path = root() / "carrier.plist";
        // ASSERT_TRUE returns from this helper, not from the test that called it. After a failed
        // write the test goes on without a bundle and bundleLoaded_ stays false.
        ASSERT_TRUE(kestros::plist::writeFile(path, bundle, kestros::plist::Format::Xml).ok());
        auto settings = CarrierSettings::getInstance();
        settings->reloadPreferences(kCarrierBundleDomain, path.string());
        settings->flush();
        bundleLoaded_ = true;
    }
    void TearDown() override {
        // Unloading comes before the base class takes its part down, and is skipped for tests that
        // loaded nothing, so those leave the shared settings alone.
        if (bundleLoaded_) CarrierSettings::getInstance()->unloadAll();
        DataServiceTest::TearDown();
    }
    bool bundleLoaded_ = false;
    // Takes context 0 as the one the Internet connection comes up on in this fixture. The state is
    // read directly and not through the controller's queue, so call drain before it or the answer
    // may predate the request.
    bool internetUp() { return context(0).getDataContextState() == kDataContextStateActive; }
};

// The same fixture with no tunnel, for checking what the controller reports when there is no data
// path for a connection.
class DataServiceWithoutTunnelTest : public DataServiceControllerTest {
protected:
    bool withTunnel() const override { return false; }
};

// Turns availability flags into the names clients see, using the index as the connection kind.
// Flags {true, false, true} give the names of kinds 0 and 2, in that order, so comparing with the
// result checks the order as well as the content.
std::vector<std::string> expectedServices(const std::vector<bool>& flags) {
    std::vector<std::string> out;
    for (size_t t = 0; t < flags.size(); ++t) {
        if (flags[t]) out.push_back(getDataConnectionServiceTypeText(static_cast<int32_t>(t)));
    }
    return out;
}

// The same availability reaches clients by two roads, as event 157 and as the reply to a request.
// Both must list exactly the kinds flagged by getServiceAvailability, so that a client which
// missed the event can ask and get the same list.
TEST_F(DataServiceControllerTest, AvailabilityEventMatchesWhatTheQueryAnswers) {
    auto client = connect({"spi"});
    client->registerFor(157);
    // The first argument forces the event out even if nothing changed. With false, as in
    // UnchangedAvailabilitySendsNothing, the client would hear nothing here.
    event::data::recalculateConnectionAvailability.fire(true, "test");
    drain();
    std::vector<qpc_object_t> events = client->eventsOf(157);
    ASSERT_EQ(events.size(), 1u);
    const std::vector<bool> flags = controller().getServiceAvailability();
    // One flag for each connection kind, numbered 0 to 21. That is why 1u << 22 is the lowest mask
    // bit that names no kind in the tests further down.
    ASSERT_EQ(flags.size(), 22u);
    EXPECT_TRUE(flags[kDataConnectionInternet]);
    EXPECT_TRUE(flags[kDataConnectionIM]);
    EXPECT_EQ(services(events[0]), expectedServices(flags));
    // Through the client request, in kind order.
    qpc_object_t reply = sendWithReply(request("kGetDataServiceAvailability"));
    qpc_object_t dict = qpc_dictionary_get_value(reply, "kDataServiceAvailability");
    EXPECT_EQ(strings(qpc_dictionary_get_value(dict, "kFNKRegistrationDataConnectionServices")), expectedServices(flags));
    EXPECT_TRUE(logged("Internal event: It(0), Vt(0)"));
}

// A forced recalculation sends its event even when the list is empty, so clients learn that
// nothing is available. Each kind's entry also carries the reason, here the missing data path.
TEST_F(DataServiceWithoutTunnelTest, WithoutATunnelNoKindIsAvailable) {
    auto client = connect({"spi"});
    client->registerFor(157);
    event::data::recalculateConnectionAvailability.fire(true, "test");
    drain();
    std::vector<qpc_object_t> events = client->eventsOf(157);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(services(events[0]).empty());
    for (const DataConnectionAvailability& a : controller().getConnectionsAvailability()) {
        EXPECT_FALSE(a.available);
        EXPECT_EQ(a.reason, TechDataContext::kErrorNoDataPath);
    }
}

// An unforced recalculation compares with what was computed before and stays silent when it is
// equal. The log line is the sign that the recalculation ran and decided against sending, as
// opposed to not running at all.
TEST_F(DataServiceControllerTest, UnchangedAvailabilitySendsNothing) {
    auto client = connect({"spi"});
    client->registerFor(157);
    event::data::recalculateConnectionAvailability.fire(false, "nothing new");
    drain();
    EXPECT_TRUE(client->eventsOf(157).empty());
    EXPECT_TRUE(logged("nothing changed due to nothing new"));
}

TEST_F(DataServiceControllerTest, ClientMasksThatNameNoKindAreRefused) {
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    ASSERT_TRUE(internetUp());
    // No bit at all, the first bit past the last kind, and the top bit. The request is a
    // deactivation, so a mask that slipped through and was taken for Internet would show as the
    // connection going down.
    for (uint32_t mask : {0u, 1u << 22, 1u << 31}) {
        controller().setConnectionActive(mask, false, kDataProtocolFamilyAny, "bad mask");
        drain();
        EXPECT_TRUE(internetUp()) << std::hex << mask;
    }
    EXPECT_TRUE(logged("Wrong Connection type"));
}

// Follows one assertion through its life. Creating it brings Internet up with no explicit
// activation, and cancelling the client's connection, without any release request, takes the
// assertion away and Internet down with it.
TEST_F(DataServiceControllerTest, PdpAssertionKeepsInternetUpUntilTheClientGoes) {
    telvane::testing::ClientIdentity identity;
    identity.entitlements = {"spi"};
    identity.program = "maps";
    auto holder = connect(identity);
    qpc_object_t take = withId("kPacketCreatePDPAssertion", 0);
    // A name of the client's choosing: listed to clients, never trusted by the data service.
    qpc_dictionary_set_string(take, "kAssertionName", "Quorvandellipastrenix");
    EXPECT_TRUE(qpc_dictionary_get_bool(holder->sendWithReply(take), "kDidSucceed"));
    drain();
    EXPECT_TRUE(internetUp());
    // The collocation records the holder by the program in the client's identity, "maps", and not
    // by the name sent in the request. The copy request below answers with the sent name, so the
    // two lists differ on purpose.
    EXPECT_EQ(controller().getCollocationValues(0), std::vector<std::string>{"maps"});
    EXPECT_FALSE(DataConnectionTetheringManager::isTetheringHolder(controller().getCollocationValues(0)[0]));
    qpc_object_t held = sendWithReply(withId("kPacketCopyAssertion", 0), {"data-assertion"});
    EXPECT_EQ(strings(qpc_dictionary_get_value(held, "kPacketCopyAssertion")),
              std::vector<std::string>{"Quorvandellipastrenix"});
    EXPECT_TRUE(controller().getActiveById(0));
    // IMS over cellular binds to the interface the Internet connection is up on.
    EXPECT_FALSE(controller().getNetworkInterfaceByConnection(kDataConnectionInternet).empty());
    // A type past the end of the table gives an empty name instead of reading outside the table.
    EXPECT_EQ(controller().getNetworkInterfaceByConnection(kDataConnectionTotal + 5), "");

    // This was the sole holder, so both the list of programs and the list of assertion names must
    // come back empty, not just the connection state.
    holder->cancel();
    drain();
    EXPECT_FALSE(internetUp());
    EXPECT_TRUE(controller().getCollocationValues(0).empty());
    qpc_object_t after = sendWithReply(withId("kPacketCopyAssertion", 0), {"data-assertion"});
    EXPECT_TRUE(strings(qpc_dictionary_get_value(after, "kPacketCopyAssertion")).empty());
}

TEST_F(DataServiceControllerTest, TetheringHolderIsKnownByItsVerifiedProgram) {
    EXPECT_TRUE(DataConnectionTetheringManager::isTetheringHolder("Quorvandellipastrenixd"));
    EXPECT_FALSE(DataConnectionTetheringManager::isTetheringHolder("maps"));
    telvane::testing::ClientIdentity identity;
    identity.entitlements = {"spi"};
    identity.program = "Quorvandellipastrenixd";
    auto holder = connect(identity);
    // The request carries no kAssertionName, so the value listed afterwards can come from nowhere
    // but the identity's program.
    holder->sendWithReply(withId("kPacketCreatePDPAssertion", 1));
    drain();
    EXPECT_EQ(controller().getCollocationValues(1), std::vector<std::string>{"Quorvandellipastrenixd"});
}

// Covers the order in which the contexts go down before anyone waits for them. The wait has to
// look at what already happened; one that listened just for a new broadcast would miss it.
TEST_F(DataServiceControllerTest, NonAssertedWaitSeesABroadcastThatCameFirst) {
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    ASSERT_TRUE(internetUp());
    controller().deactivateNonAsserted();
    drain();
    EXPECT_FALSE(internetUp());
    EXPECT_TRUE(logged("wait for 1 contexts"));
    // The broadcast is long gone when the wait starts; it must still count.
    EXPECT_TRUE(controller().waitForDeactivateNonAsserted(4));

    // With Internet already down, the second round finds no context to count. The wait must then
    // return true at once, as no broadcast will follow to end it.
    controller().deactivateNonAsserted();
    drain();
    EXPECT_TRUE(logged("nothing to wait for"));
    EXPECT_TRUE(controller().waitForDeactivateNonAsserted(4));
}

TEST_F(DataServiceControllerTest, ShutdownWithoutContextsTearsDownAtOnce) {
    Group group;
    // Shutdown is run on the controller's own queue and takes over the token. The lambda has to be
    // mutable, since otherwise t would be const and could not be moved from. The group counts as
    // finished when the service lets the token go, which is what the shutdown tests poll for.
    controller().getQueue()->async([this, t = group.token()]() mutable { controller().shutDownDataService(std::move(t)); });
    drain();
    EXPECT_TRUE(controller().isTornDown());
    // A wait of zero seconds doesn't block; it asks whether the token has been released yet.
    EXPECT_TRUE(group.wait(std::chrono::seconds(0)));
    EXPECT_TRUE(logged("DataShutdown: Shutting down Data Service"));
    // Work queued after shutdown has no effect.
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "late");
    drain();
    EXPECT_FALSE(internetUp());
}

TEST_F(DataServiceControllerTest, ShutdownGivesUpOnAStuckContextAfterTheSafetyTimer) {
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    ASSERT_TRUE(internetUp());
    // Set after Internet is up, so the context exists and then refuses to finish its tear-down.
    // Shutdown sees one active context and holds off.
    tunnel_.holdTearDown = true;
    Group group;
    controller().getQueue()->async([this, t = group.token()]() mutable { controller().shutDownDataService(std::move(t)); });
    drain();
    EXPECT_TRUE(logged("DataShutdown: Holding off Shutdown due to 1 iWLAN contexts active"));
    // Pins the safety timer to 3000 ms. At 2999 ms the service is still waiting and the token is
    // held; one more millisecond makes shutdown give up on the context, tear down and release the
    // token.
    advance(std::chrono::milliseconds(2999));
    EXPECT_FALSE(controller().isTornDown());
    EXPECT_FALSE(group.wait(std::chrono::seconds(0)));
    advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(controller().isTornDown());
    EXPECT_TRUE(logged("DataShutdown: Giving up on Shutdown"));
    EXPECT_TRUE(group.wait(std::chrono::seconds(0)));
}

// The counterpart of the stuck context: the tear-down is held at first and then reported as done,
// and shutdown completes from that report with no time having passed.
TEST_F(DataServiceControllerTest, ShutdownWaitsForContextsThatGoDown) {
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    tunnel_.holdTearDown = true;
    Group group;
    controller().getQueue()->async([this, t = group.token()]() mutable { controller().shutDownDataService(std::move(t)); });
    drain();
    TechDataContext& stuck = context(0);
    // Plays the tunnel's late answer. It is reported on the controller's queue, where context
    // state belongs.
    controller().getQueue()->sync([&stuck] { stuck.reportDeactivated(); });
    drain();
    EXPECT_TRUE(logged("Done with Shutdown"));
    EXPECT_TRUE(group.wait(std::chrono::seconds(0)));
    // Goes well past the 3000 ms of the safety timer, to show that a finished shutdown doesn't let
    // the timer fire afterwards and give up a second time.
    advance(std::chrono::milliseconds(5000));
    EXPECT_FALSE(logged("Giving up on Shutdown"));
}

// Slots are handed out when the request is made, while the flow itself is set up later on the
// queue. The test therefore fills the table before any drain, then lets the set-ups fail and
// checks that the slots come back.
TEST_F(DataServiceControllerTest, QosSlotsAreBoundedAndFreedWhenTheFlowIsRefused) {
    auto client = connect({"spi"});
    client->registerFor(135);
    const Value request = Value::dictionary({{"kFNKQaulityOfServiceFlowType", Value("kFNKQualityOfServiceFlowAudio")},
                                             {"kFNKQualityOfServiceFamilyIPv4", Value::dictionary({})}});
    std::vector<int64_t> slots;
    // Eleven requests for ten slots: rounds 0 to 9 get indexes 0 to 9, and round 10 gets -1. There
    // is no drain inside the loop, because the failing set-ups would free slots and the limit
    // would not be reached.
    for (int i = 0; i < 11; ++i) {
        // Starts at a value that is neither a valid slot nor the refusal, so an output left
        // unwritten would show up.
        int64_t index = 99;
        controller().requestQos(kDataConnectionMaskInternet, request, index);
        slots.push_back(index);
    }
    EXPECT_EQ(slots.back(), -1);
    EXPECT_EQ(slots[9], 9);
    EXPECT_TRUE(logged("bad index"));
    drain();
    // The tunnel carries no dedicated flows: every set-up fails, frees its slot, tells clients.
    EXPECT_EQ(client->eventsOf(135).size(), 10u);
    // Ten events, not eleven, came above, as the refused request had no flow to fail. With the
    // slots free again, the next request gets slot 0.
    int64_t again = -1;
    controller().requestQos(kDataConnectionMaskInternet, request, again);
    EXPECT_EQ(again, 0);
    drain();

    struct Case {
        Value info;
        const char* log;
    };
    // Each row breaks one rule: a flow type that isn't accepted, no flow type, and no address
    // family. All are refused in the call itself with index -1 and a log line of their own, so no
    // drain is needed before the checks.
    const Case refused[] = {
        {Value::dictionary({{"kFNKQaulityOfServiceFlowType", Value("kFNKQualityOfServiceFlowData")},
                            {"kFNKQualityOfServiceFamilyIPv4", Value::dictionary({})}}),
         "Wrong flow type kFNKQualityOfServiceFlowData"},
        {Value::dictionary({{"kFNKQualityOfServiceFamilyIPv4", Value::dictionary({})}}),
         "required kFNKQaulityOfServiceFlowType parameter is missing"},
        {Value::dictionary({{"kFNKQaulityOfServiceFlowType", Value("kFNKQualityOfServiceFlowVideo")}}),
         "required kFNKQualityOfServiceFamilyIPv4/v6 parameter is missing"},
    };
    for (const Case& c : refused) {
        int64_t index = 7;
        controller().requestQos(kDataConnectionMaskInternet, c.info, index);
        EXPECT_EQ(index, -1) << c.log;
        EXPECT_TRUE(logged(c.log));
    }
}

TEST_F(DataServiceControllerTest, OnlyTheOwnerReleasesItsQosSlot) {
    // Only the IPv6 family is given, which is enough: a request needs one family, not both.
    const Value request = Value::dictionary({{"kFNKQaulityOfServiceFlowType", Value("kFNKQualityOfServiceFlowVideo")},
                                             {"kFNKQualityOfServiceFamilyIPv6", Value::dictionary({})}});
    int64_t index = -1;
    controller().requestQosFor("client-a", kDataConnectionMaskInternet, request, index);
    ASSERT_EQ(index, 0);
    // A release must match both the slot and its owner. client-b names a slot that is in use but
    // isn't its own, and client-a later names 10, one past the last slot, 9.
    EXPECT_FALSE(controller().releaseQosFor("client-b", 0));
    EXPECT_TRUE(controller().releaseQosFor("client-a", 0));
    EXPECT_FALSE(controller().releaseQosFor("client-a", 10));
    // A closed owner frees what it held, before the flow's answer came.
    controller().releaseQosOwnedBy("client-a");
    // No drain has run since the first request, so its set-up is still pending, yet slot 0 can be
    // given to another owner.
    int64_t next = -1;
    controller().requestQosFor("client-b", kDataConnectionMaskInternet, request, next);
    EXPECT_EQ(next, 0);
    drain();
}

// A context with no settings can't be activated, and the call returns nothing that says so. The
// caller learns of it through event 55, whose kArgs array must hold five values; the indexes below
// depend on that order.
TEST_F(DataServiceControllerTest, ContextRequestsWithoutSettingsFailWithEventFiftyFive) {
    auto client = connect({"spi"});
    client->registerFor(55);
    controller().setContextActiveById(1, true, 7, "test");
    drain();
    EXPECT_TRUE(logged("No DataSettings for 1, failing"));
    std::vector<qpc_object_t> events = client->eventsOf(55);
    ASSERT_EQ(events.size(), 1u);
    qpc_object_t args = qpc_dictionary_get_value(events[0], "kArgs");
    ASSERT_EQ(qpc_array_get_count(args), 5u);
    EXPECT_EQ(qpc_int64_get_value(qpc_array_get_value(args, 0)), -1);
    EXPECT_EQ(qpc_int64_get_value(qpc_array_get_value(args, 3)), -3);
}

// The policy starts as allowed for these kinds, and a change touches only the kinds in its mask.
// Switching Internet and MMS off leaves IM on, and switching Internet back on leaves MMS off, so
// successive changes add up instead of replacing each other.
TEST_F(DataServiceControllerTest, TheWifiPolicyOfAConnectionTypeFollowsTheLastTechPolicyChange) {
    EXPECT_TRUE(controller().getiWLanPolicy(kDataConnectionInternet));
    controller().getQueue()->sync([this] { controller().iWLanPolicyChanged(kDataConnectionMaskInternet | (1u << kDataConnectionMMS), false); });
    EXPECT_FALSE(controller().getiWLanPolicy(kDataConnectionInternet));
    EXPECT_FALSE(controller().getiWLanPolicy(kDataConnectionMMS));
    EXPECT_TRUE(controller().getiWLanPolicy(kDataConnectionIM));
    controller().getQueue()->sync([this] { controller().iWLanPolicyChanged(kDataConnectionMaskInternet, true); });
    EXPECT_TRUE(controller().getiWLanPolicy(kDataConnectionInternet));
    EXPECT_FALSE(controller().getiWLanPolicy(kDataConnectionMMS));
}

TEST_F(DataServiceControllerTest, AutomaticReactivationIsBounded) {
    // The tunnel comes up half-way and drops, over and over, without an error.
    tunnel_.holdBringUp = true;
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    int bringUps = 0;
    // Each round drops the context that is waiting for the tunnel and looks whether the service
    // tried again. The loop ends when nothing waits any more; the cap of ten keeps an endless
    // retry from hanging the test, and leaves room for a limit of at most nine.
    for (int round = 0; round < 10; ++round) {
        if (tunnel_.waiting.empty()) break;
        ++bringUps;
        TechDataContext* c = tunnel_.waiting.back();
        // Cleared before the context is dropped, because the drop can cause a new bring-up that
        // adds to this list. Clearing afterwards could lose it and end the count too early.
        tunnel_.waiting.clear();
        controller().getQueue()->sync([c] { c->deactivateDataContext(kDataProtocolFamilyAny, kDataContextDeactivateNoWiFi, "test"); });
        drain();
    }
    // The first bring-up was asked for and doesn't count against the limit. With a limit of 3, for
    // example, there would be 4 in all.
    EXPECT_EQ(bringUps, 1 + DataConnection::kMaxAutomaticReactivations);
    EXPECT_TRUE(logged("not reactivating"));
}

// Taking settings away and handing them back is a two-step exchange. setDataSettingsForConnection
// merely answers whether the kind should come up again, and the driver must then call
// reactivateConnection for anything to happen.
TEST_F(DataServiceControllerTest, SettingsHandedBackToAnActivatingKindBringItUpAgainOnlyWhenTheDriverAsks) {
    tunnel_.holdBringUp = true;
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    ASSERT_EQ(tunnel_.waiting.size(), 1u);
    // The calls go through the interface the driver knows the controller by, so they take the same
    // route as a driver's own calls.
    DataDriverObserver& observer = controller();
    DataConnection& internet = connection(kDataConnectionInternet);
    bool again = true;
    controller().getQueue()->sync([&] {
        EXPECT_TRUE(observer.isConnectionTypeSupported(kDataConnectionMMS));
        // Fetched while the connection is still activating. The shared pointer keeps the settings
        // alive after they are withdrawn with nullptr below, so that the very same object can be
        // handed back.
        const std::shared_ptr<DataSettings> s = internet.getSettingsForContextType(kDataContextTech);
        ASSERT_TRUE(s);
        const TechDataDriverInterface* driver = controller().getTechDataDriver_sync();
        bool changed = false;
        EXPECT_FALSE(observer.setDataSettingsForConnection(driver, kDataConnectionInternet, s, changed))
            << "same settings: nothing moved";
        EXPECT_FALSE(observer.setDataSettingsForConnection(driver, kDataConnectionInternet, nullptr, changed));
        // The one call of the three that answers true. The kind had been activating when its
        // settings went, so their return makes it worth bringing up again; the same settings
        // twice, or none at all, do not.
        again = observer.setDataSettingsForConnection(driver, kDataConnectionInternet, s, changed);
    });
    drain();
    EXPECT_TRUE(again) << "the kind was activating on Wi-Fi";
    EXPECT_FALSE(logged("reactivateConnection")) << "the answer alone brings nothing up";
    controller().getQueue()->sync([&] { observer.reactivateConnection(kDataConnectionInternet); });
    drain();
    EXPECT_TRUE(logged("1, fActivateOriginator: 1"));
    // The newest entry is the context from the reactivation. The bring-up is still held, so
    // success has to be reported by hand, on the controller's queue.
    TechDataContext* c = tunnel_.waiting.back();
    controller().getQueue()->sync([c] { c->reportActivated(kDataProtocolFamilyIPv4); });
    drain();
    EXPECT_TRUE(internet.isActive());
}

// Two things can keep Internet up without an activation request: the list of assertion holders,
// and an inactivity timeout equal to DBL_MAX, which stands for endless. A value such as 1e300 is
// still an ordinary timeout, since the comparison is with the exact maximum.
TEST_F(DataServiceControllerTest, InternetIsAssertedByAnyHolderButTetheringAndByAnEndlessTimeout) {
    struct Case {
        std::vector<std::string> holders;
        double timeout;
        bool up;
    };
    const Case cases[] = {
        {{"Lendrixd"}, 0, false},          // tethering alone never keeps internet up
        {{"Lendrixd", "maps"}, 0, true},
        {{}, 1e300, false},                // large, but not endless
        {{}, DBL_MAX, true},
    };
    for (const Case& c : cases) {
        // Both inputs are set in every round, even to empty and zero, so that nothing carries over
        // from the row before.
        controller().setPdpAssertionHolders(0, c.holders);
        controller().setInactivityTimeout(0, c.timeout);
        controller().reactivateAsserted("test", true);
        drain();
        EXPECT_EQ(internetUp(), c.up) << c.holders.size() << " " << c.timeout;
        // Takes Internet down before the next row. Without it, a row that expects the connection
        // up could pass on the state left by the previous one.
        controller().setConnectionActive(kDataConnectionMaskInternet, false, kDataProtocolFamilyAny, "reset");
        drain();
    }
}

TEST_F(DataServiceControllerTest, StateDumpPrintsItsBanners) {
    controller().dumpState();
    drain();
    EXPECT_TRUE(logged("========================== Begin Dump Data Service =========================="));
    // In this fixture Internet has settings on the tech side alone, so the baseband side prints as
    // NULL.
    EXPECT_TRUE(logged("\tfDataSettings (kDataContextBB : NULL, kDataContextTech : Settings:0:tech:internet)"));
    EXPECT_TRUE(logged("========================== Dump Data Service End =========================="));
}

// Models a sleep in which the clock moves on but no timer runs. A 3000 ms timer is 2000 ms overdue
// after 5000 ms, and wakeAll has to notice that and fire it without waiting for another interval.
TEST_F(DataServiceControllerTest, LateTimersFireAtOnceAfterAWake) {
    int fired = 0;
    auto timer = DataTimer::create("probe", 3000, 1, controller().getQueue(), [&] { ++fired; });
    clock().advance(std::chrono::milliseconds(5000));  // a sleep: the clock moved, nothing ran
    DataTimer::wakeAll();
    EXPECT_TRUE(logged("Timer:probe is late, firing asap"));
    drain();
    // Exactly one call: the late firing replaces the scheduled one and doesn't come on top of it.
    EXPECT_EQ(fired, 1);
    // The timer is still listed after it has fired. The numbers in its line are the leeway and
    // interval given to create, in the opposite order.
    DataTimer::logAll();
    EXPECT_TRUE(logged("Timer:probe: fLeewayMsec=1, fIntervalMsec=3000"));
}

TEST_F(DataServiceControllerTest, PhoneNumberRegistrationResultsReachClientsAsEvent106) {
    auto client = connect({"spi"});
    client->registerFor(106);
    drain();
    // "c2ln" is base64 for "sig".
    EXPECT_TRUE(notifyPhoneNumberRegistrationResult({"+15550100", "c2ln", "v1", "001010123456789"}));
    EXPECT_TRUE(notifyPhoneNumberRegistrationResult({"", "c2ln", "", ""}));
    EXPECT_FALSE(notifyPhoneNumberRegistrationResult({"+15550100", "", "v1", ""}));
    EXPECT_FALSE(notifyPhoneNumberRegistrationResult({"+15550100", "not base64!", "v1", ""}));
    drain();
    std::vector<qpc_object_t> events;
    for (const qpc_object_t& e : client->eventsOf(106)) events.push_back(qpc_dictionary_get_value(e, "kNotificationDict"));
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(events[0] && events[1]);
    EXPECT_STREQ(qpc_dictionary_get_string(events[0], "n"), "+15550100");
    EXPECT_STREQ(qpc_dictionary_get_string(events[0], "status"), "success");
    EXPECT_STREQ(qpc_dictionary_get_string(events[0], "v"), "v1");
    EXPECT_STREQ(qpc_dictionary_get_string(events[0], "imsi"), "001010123456789");
    size_t length = 0;
    // The signature travels as raw bytes with a length, not as text, so it arrives decoded and
    // without a terminator. The string is built from both pointer and length for that reason.
    const void* bytes = qpc_dictionary_get_data(events[0], "s", &length);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes), length), "sig");
    EXPECT_STREQ(qpc_dictionary_get_string(events[1], "n"), "");
    EXPECT_STREQ(qpc_dictionary_get_string(events[1], "status"), "http-failed");
    // Empty v and imsi values are left out of the dictionary, so a client reads null for them. The
    // number is different: it is present even when empty.
    EXPECT_EQ(qpc_dictionary_get_string(events[1], "v"), nullptr);
    EXPECT_EQ(qpc_dictionary_get_string(events[1], "imsi"), nullptr);
    EXPECT_TRUE(logged("PNR response with empty signature"));
}

// Every query must reject a bad type or mask with a neutral answer: an empty name, false, -1 or
// the unknown transport. The checks need no drain, since the refusal is logged within the call.
TEST_F(DataServiceControllerTest, CacheQueriesRefuseTypesOutsideTheTable) {
    EXPECT_EQ(controller().getNetworkInterfaceByConnection(kDataConnectionTotal), "");
    EXPECT_TRUE(logged("Wrong Connection type: kDataConnectionTotal"));
    // The messages share the same beginning, so the log is emptied between queries. Otherwise a
    // line from an earlier query could satisfy a later check.
    clearLogged();
    EXPECT_FALSE(controller().shouldWaitForBringUpComplete(40));
    EXPECT_TRUE(logged("Wrong Connection type: Unknown DataConnectionType"));
    EXPECT_EQ(controller().getTransportTypeByConnection(-1), kDataContextUnknown);
    EXPECT_EQ(controller().getTransportTypeByConnection(kDataConnectionTotal), kDataContextUnknown);
    clearLogged();
    EXPECT_FALSE(controller().getActiveByMask(1u << 22));
    EXPECT_TRUE(logged("Wrong Connection type"));
    clearLogged();
    EXPECT_EQ(controller().getIdByMask(1u << 30), -1);
    EXPECT_TRUE(logged("Wrong Connection type"));
    EXPECT_EQ(controller().getCachedDormancyMask(), 0u);
}

TEST_F(DataServiceControllerTest, CacheQueriesFollowAnActivation) {
    EXPECT_FALSE(controller().getActiveByMask(kDataConnectionMaskInternet));
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    ASSERT_TRUE(internetUp());
    // Unforced, so clients aren't disturbed. It is fired to bring the cached state up to date with
    // the activation before the queries below read it.
    event::data::recalculateConnectionAvailability.fire(false, "refresh");
    drain();
    EXPECT_TRUE(controller().getActiveByMask(kDataConnectionMaskInternet));
    EXPECT_EQ(controller().getTransportTypeByConnection(kDataConnectionInternet), kDataContextTech);
    struct Case {
        DataContextType type;
        bool configured;
    };
    // Internet runs over the tunnel here, so just the tech transport counts as configured. The
    // unknown type must answer false and not be taken as a match for whichever transport is in
    // use.
    for (const Case& c : {Case{kDataContextTech, true}, Case{kDataContextBB, false}, Case{kDataContextUnknown, false}}) {
        EXPECT_EQ(controller().getContextConfiguredByMask(kDataConnectionMaskInternet, c.type), c.configured) << c.type;
    }
    EXPECT_TRUE(logged("    activeAndIdByConnection:  id=0, active=true"));
    EXPECT_TRUE(logged("Context 0: familyActive=kDataProtocolFamilyIPv4(1)"));
}

TEST_F(DataServiceControllerTest, ContextStatusIsTheCollocationsRecordOfNineValues) {
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    event::data::recalculateConnectionAvailability.fire(false, "refresh");
    drain();
    // Larger than needed on purpose. The return value tells how many entries were written, nine
    // here, and a context that doesn't exist gives 0.
    int64_t status[16] = {};
    ASSERT_EQ(controller().getDataStatus(0, status, 16), 9u);
    std::array<int32_t, DataCollocationCommon::kStatusWords> expected{};
    // The reference comes straight from the collocation, on its queue. Its words are 32 bits wide
    // and the controller hands them out as 64, so the comparison is by value, one entry at a time.
    controller().getQueue()->sync([&] { expected = getDataCollocation(0)->fillDataStatus(); });
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(status[i], expected[i]) << i;
    EXPECT_TRUE(logged("updateStateCache_sync: pdp_id=0  pdp=0"));
    EXPECT_EQ(controller().getDataStatus(7, status, 16), 0u);
}

TEST_F(DataServiceControllerTest, ThrottleRestartClearsEveryContextOrOnlyTheOneNamed) {
    // Throttling state belongs to the controller's queue, so both helpers set and read it inside
    // sync. Context 0 and context 1 are throttled together, which lets each step show which of
    // them a restart reached.
    auto throttle = [this](int32_t pdp) {
        controller().getQueue()->sync([pdp] { getDataCollocation(pdp)->handleErrorThrottling(3, nullptr); });
    };
    auto throttled = [this](int32_t pdp) {
        bool out = false;
        controller().getQueue()->sync([&] { out = getDataCollocation(pdp)->isThrottled(); });
        return out;
    };
    throttle(0);
    throttle(1);
    ASSERT_TRUE(throttled(0) && throttled(1));
    // The second argument selects the context: 1 clears context 1 alone, 5 matches no context and
    // changes nothing, and -1 clears them all.
    controller().reInitThrottleTimer("one", 1, true);
    drain();
    EXPECT_TRUE(throttled(0));
    EXPECT_FALSE(throttled(1));
    EXPECT_TRUE(logged("which=1 one resetThrottleCounter=true"));
    controller().reInitThrottleTimer("one", 5, true);  // no such context
    drain();
    EXPECT_TRUE(throttled(0));
    controller().reInitThrottleTimer("all", -1, true);
    drain();
    EXPECT_FALSE(throttled(0));

    // By connection: the kind's context, once the kind has one.
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    throttle(0);
    throttle(1);
    // Here the context is found through the connection. Internet is up on context 0, so context 1
    // stays throttled. Bit 25, further down, lies past the last kind and must leave everything as
    // it was.
    controller().resetThrottlingByConnection(kDataConnectionMaskInternet);
    drain();
    EXPECT_FALSE(throttled(0));
    EXPECT_TRUE(throttled(1));
    controller().resetThrottlingByConnection(1u << 25);
    drain();
    EXPECT_TRUE(throttled(1));
}

TEST_F(DataServiceControllerTest, StateOperationsReachTheCollocations) {
    controller().setInactivityTimeout(1, 42);
    drain();
    uint64_t seconds = 0;
    controller().getQueue()->sync([&] { seconds = getDataCollocation(1)->getInactivityTimeoutSec(); });
    EXPECT_EQ(seconds, 42u);

    controller().postContextStateById("probe by id", 1);
    drain();
    EXPECT_TRUE(logged("probe by id *"));
    // Id 9 has no context, so the request is dropped without a trace in the log.
    controller().postContextStateById("probe outside", 9);
    drain();
    EXPECT_FALSE(logged("probe outside"));

    controller().reactivateAssertedAndPostState("probe all", false);
    drain();
    EXPECT_EQ(loggedCount("} probe all"), 2u);  // both collocations, not towards the radio

    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    EXPECT_GE(loggedCount("cache cleared"), 2u);
    controller().postConnectionContextState(kDataConnectionInternet, "probe kind");
    drain();
    EXPECT_TRUE(logged("probe kind *"));
}

TEST_F(DataServiceControllerTest, AssertedFlagAndForcedTransportReachTheConnection) {
    controller().setAsserted(kDataConnectionMMS, true);
    drain();
    EXPECT_TRUE(connection(kDataConnectionMMS).isAsserted());
    EXPECT_TRUE(logged(" kDataConnectionMMS asserted to true"));
    controller().setConnectionForceContextType(kDataConnectionMMS, true, kDataContextTech, false);
    drain();
    EXPECT_EQ(connection(kDataConnectionMMS).getForceContextType(), kDataContextTech);
    // Empties the log so that the refusal found below belongs to the call after it. The type is
    // checked in the call itself and not on the queue, hence no drain.
    clearLogged();
    controller().setAsserted(kDataConnectionTotal, true);
    EXPECT_TRUE(logged("Wrong Connection type"));
}

// Throttles context 0 first so that shutdown has something to clear; a collocation that was left
// running would still report it.
TEST_F(DataServiceControllerTest, TearDownShutsTheCollocationsDown) {
    controller().getQueue()->sync([] { getDataCollocation(0)->handleErrorThrottling(3, nullptr); });
    Group group;
    controller().getQueue()->async([this, t = group.token()]() mutable { controller().shutDownDataService(std::move(t)); });
    drain();
    ASSERT_TRUE(controller().isTornDown());
    // Starts as true, so the final check passes only if the value was really read back as false.
    bool throttled = true;
    controller().getQueue()->sync([&] { throttled = getDataCollocation(0)->isThrottled(); });
    EXPECT_FALSE(throttled);
}

TEST_F(DataServiceControllerTest, StateDumpPrintsCollocationsFlagsAndTheCache) {
    controller().setTetheringAssertion(true);
    drain();
    EXPECT_TRUE(logged("Setting fTetheringAssertion to true"));
    controller().dumpState();
    drain();
    for (const char* line : {"fTetheringAssertion = true",
                             "-------------------------- Data Collocations --------------------------",
                             "stateCacheUpdatePending = false, fCachedDormancyMask=0, fLastInternetActivationError=0, fRadioModuleCreated=true",
                             "fIsInCall = false, fIsInCallHandoverBlocked=false",
                             "    pdp=0 state=",
                             "kDataConnectionInternet: idByMask=",
                             "    activeAndIdByConnection:  id=-1, active=false, transportType="}) {
        EXPECT_TRUE(logged(line)) << line;
    }
    EXPECT_TRUE(logged("kDataConnectionInternet                    : true (0, "));
}

TEST_F(DataServiceControllerTest, NetworkSettingsResetClearsBothApnStoresAndResetsThePacketHandlers) {
    controller().resetNetworkSettings(Group());
    drain();
    EXPECT_TRUE(logged("Resetting DataService network settings"));
    EXPECT_TRUE(logged("ResetAllPacketHandlersAPNs, kResetNetworkSettings"));
    // The store is asked directly, as an empty store leaves a count to check. The reset of the
    // packet handlers shows in the log alone.
    EXPECT_EQ(OMADM_APN_Storage::instance().getAPNCount(), 0u);
}

TEST_F(DataServiceControllerTest, NaiSelectionChangesOnlyWhenAllowedAndNew) {
    // The stored source is process-wide: start from the standard one and leave it so.
    QRMPersistentProperties::instance().erase(kNAISourceKey);
    // A destructor does the cleanup because a failing ASSERT returns from the test early. The
    // stored choice would otherwise leak into whatever test runs next in the process.
    struct Restore {
        ~Restore() { QRMPersistentProperties::instance().erase(kNAISourceKey); }
    } restore;
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    ASSERT_TRUE(internetUp());
    EXPECT_FALSE(controller().setNAISelection("carrier-nai"));  // the bundle does not allow it
    drain();
    EXPECT_TRUE(internetUp());

    carrierBundle(kestros::plist::Value::dictionary({{"AllowNAISelection", kestros::plist::Value(true)}}));
    // Now allowed by the bundle, but equal to the current selection, so it is refused and the
    // connection isn't disturbed for nothing.
    EXPECT_FALSE(controller().setNAISelection(kStandardNAI));  // already the selection
    drain();
    EXPECT_TRUE(internetUp());
    // Allowed and new: the call returns true, and the contexts are taken down so that none goes on
    // with the old selection. The packet handlers' APNs are reset with it.
    EXPECT_TRUE(controller().setNAISelection("carrier-nai"));
    drain();
    EXPECT_FALSE(internetUp());
    EXPECT_TRUE(logged("kDataContextDeactivateSetNAISelection"));
    EXPECT_TRUE(logged("ResetAllPacketHandlersAPNs, kNaiSelection"));
}

// Assertions are the exception to the rule that work queued after shutdown is dropped. Adding and
// removing them must go on working, so that a connection's asserted state stays correct while
// holders come and go.
TEST_F(DataServiceControllerTest, AssertionsStillReachTheConnectionOnceShutdownStarted) {
    auto assertion = DataConnectionAssertion::create("probe", kDataConnectionMMS);
    Group group;
    controller().getQueue()->async([this, t = group.token()]() mutable { controller().shutDownDataService(std::move(t)); });
    controller().assertConnection(assertion);  // queued behind the shutdown
    drain();
    ASSERT_TRUE(controller().isShuttingDown());
    EXPECT_TRUE(connection(kDataConnectionMMS).isAsserted());
    // The removal names a kind and no particular assertion, so the holder has to be gone before it
    // is requested. Afterwards nothing asserts MMS any more.
    assertion.reset();  // the holder went away
    controller().removeConnectionAssertion(kDataConnectionMMS);
    drain();
    EXPECT_FALSE(connection(kDataConnectionMMS).isAsserted());
    // Other work is dropped.
    controller().setAsserted(kDataConnectionMMS, true);
    drain();
    EXPECT_FALSE(connection(kDataConnectionMMS).isAsserted());
}

// Uses a controller of its own, since the fixture's already knows its radio module. Before that
// moment a recalculation bails out and returns false; the first one afterwards always counts as
// forced; later ones follow the usual rule and return false when nothing changed.
TEST_F(DataServiceControllerTest, AvailabilityWaitsForTheRadioModuleAndThenIsForced) {
    auto early = std::make_shared<DataServiceController>(2);
    // Preset to the opposite of what is expected, so the check can't pass without the lambda
    // having run.
    bool result = true;
    early->getQueue()->sync([&] { result = early->recalculateConnectionAvailability(false, "too early"); });
    EXPECT_FALSE(result);
    EXPECT_TRUE(logged("fRadioModuleCreated is false, bailing for now (too early)"));
    // Asked before anything was computed, the controller offers nothing.
    EXPECT_EQ(early->getServiceAvailability(), std::vector<bool>(kDataConnectionTotal, false));
    early->getQueue()->sync([&] {
        early->handleRadioModuleCreated();
        // The first computation after the radio module is known is forced even when asked not to be.
        result = early->recalculateConnectionAvailability(false, "first");
    });
    EXPECT_TRUE(result);
    EXPECT_TRUE(logged("sending FNK event due to first"));
    early->getQueue()->sync([&] { result = early->recalculateConnectionAvailability(false, "second"); });
    EXPECT_FALSE(result);
    // Lets go of the extra controller and runs what is still queued before the fixture itself is
    // taken down.
    early.reset();
    drain();
}

// Internet here runs over the tunnel, not the baseband. A deactivation limited to the baseband
// must leave it up, and the same call without the limit must take it down. The reason is logged in
// both cases.
TEST_F(DataServiceControllerTest, BulkDeactivationLeavesWifiContextsUpWhenOnlyTheBasebandIsAsked) {
    struct Case {
        bool basebandOnly;
        bool up;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
        drain();
        ASSERT_TRUE(internetUp());
        // The activation and the previous row have logged too; emptying the log ties the reason
        // checked below to this row's call.
        clearLogged();
        controller().deactivateAllContexts(kDataContextDeactivateEnteringAirplaneMode, c.basebandOnly);
        drain();
        EXPECT_EQ(internetUp(), c.up) << c.basebandOnly;
        EXPECT_TRUE(logged("kDataContextDeactivateEnteringAirplaneMode"));
    }
}

// Having both families is not an error: the IPv4 part is used, the IPv6 part is ignored with a log
// line, and a slot is given. A request with no dictionary at all is refused with -1.
TEST_F(DataServiceControllerTest, QosRequestWithBothFamiliesUsesIpv4) {
    const Value request = Value::dictionary({{"kFNKQaulityOfServiceFlowType", Value("kFNKQualityOfServiceFlowVideo")},
                                             {"kFNKQualityOfServiceFamilyIPv4", Value::dictionary({})},
                                             {"kFNKQualityOfServiceFamilyIPv6", Value::dictionary({})}});
    int64_t index = -1;
    controller().requestQos(kDataConnectionMaskInternet, request, index);
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(logged("Both v4 and v6 values are present in request, ignoring v6"));
    int64_t none = 5;
    controller().requestQos(kDataConnectionMaskInternet, Value(), none);
    EXPECT_EQ(none, -1);
    EXPECT_TRUE(logged("no dict"));
    drain();
}

TEST_F(DataServiceControllerTest, DriverCallsWithATypeOutsideTheTableStopTheProcess) {
    // Called directly on the test's thread and not posted to the queue, so that the assertion,
    // which surfaces as an exception, reaches the catch below.
    const std::function<void()> calls[] = {
        [this] { controller().reactivateConnection(kDataConnectionTotal); },
        [this] {
            bool changed = false;
            (void)controller().setDataSettingsForConnection(controller().getTechDataDriver_sync(),
                                                            static_cast<DataConnectionType>(30), nullptr, changed);
        },
        [this] {
            (void)controller().dataServiceConfigStateDidChange(controller().getTechDataDriver_sync(),
                                                               kDataConnectionTotal);
        },
    };
    for (const auto& call : calls) {
        try {
            call();
            // Reached only if the call came back, which means that a type outside the table was
            // accepted.
            ADD_FAILURE() << "no assertion";
        } catch (const kestros::AssertionFailure& e) {
            const std::string expected =
                "Assertion failure: ( connectionType < kDataConnectionTotal ), in file "
                "QRM/Modules/Data/Source/DataServiceController, line: ";
            // Compares just the beginning, because the text goes on with a line number that moves
            // whenever the source is edited.
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
        }
    }
    EXPECT_EQ(loggedCount("   ASSERT connectionType < kDataConnectionTotal\n Wrong connectionType\n at "
                          "QRM/Modules/Data/Source/DataServiceController:"),
              3u);
}

// The global dump event makes the data service print itself once. After shutdown neither the event
// nor a direct call may add to that, so the count stays at 1 over the whole test.
TEST_F(DataServiceControllerTest, DaemonStateDumpPrintsTheDataServiceUntilShutdown) {
    event::global::dumpState.fire();
    drain();
    EXPECT_EQ(loggedCount("Begin Dump Data Service"), 1u);
    Group group;
    controller().getQueue()->async([this, t = group.token()]() mutable { controller().shutDownDataService(std::move(t)); });
    drain();
    event::global::dumpState.fire();
    controller().dumpState();
    drain();
    EXPECT_EQ(loggedCount("Begin Dump Data Service"), 1u);
}

// The packet controls a client sends reach the context behind the connection of the kind named.
class PacketControlContext final : public TechDataContext {
public:
    PacketControlContext() : TechDataContext(5, 2) {}
    // The overrides record their arguments and do nothing else. Keeping a list, not just the last
    // value, lets the test see a call that arrived twice or was meant for another connection.
    void setQuality(bool good, uint32_t value) override { qualities.emplace_back(good, value); }
    void dropIPPackets(const Value& packets) override { drops.push_back(packets); }
    void setPacketNotificationFilter(bool enable, const Value& filter) override { filters.emplace_back(enable, filter); }
    std::vector<std::pair<bool, uint32_t>> qualities;
    std::vector<Value> drops;
    std::vector<std::pair<bool, Value>> filters;
};

// Puts the recording context behind a connection as its baseband settings. The mask covers all
// kinds, so that it fits the MMS connection it is given to. It is built on a plain pointer, so the
// context has to outlive its use.
class PacketControlSettings final : public DataSettings {
public:
    explicit PacketControlSettings(DataContextInterface* context) : DataSettings(context, "bb", 1) {}
    DataContextType getDataContextType() const override { return kDataContextBB; }
    uint32_t getTypeMask() const override { return kDataConnectionMaskAll; }
};

TEST_F(DataServiceControllerTest, PacketControlsReachTheContextOfTheNamedConnection) {
    PacketControlContext target;
    auto settings = std::make_shared<PacketControlSettings>(&target);
    constexpr uint32_t kMms = 1u << kDataConnectionMMS;
    DataConnection& mms = connection(kDataConnectionMMS);
    controller().getQueue()->sync([&] {
        bool changed = false;
        (void)mms.setDataSettings(kDataContextBB, settings, changed);
    });
    const Value filter = Value::dictionary({{"port", Value(int64_t{5060})}});
    const Value packets = Value::array({Value(int64_t{7})});
    // The Internet connection has no such context: nothing reaches it.
    controller().setQuality(kDataConnectionMaskInternet, true, 9);
    controller().setQuality(kMms, false, 42);
    controller().dropIPPackets(kMms, packets);
    controller().setPacketNotificationFilter(kMms, true, filter);
    drain();
    ASSERT_EQ(target.qualities.size(), 1u);
    EXPECT_EQ(target.qualities[0], std::make_pair(false, uint32_t{42}));
    ASSERT_EQ(target.drops.size(), 1u);
    EXPECT_EQ(target.drops[0], packets);
    ASSERT_EQ(target.filters.size(), 1u);
    EXPECT_TRUE(target.filters[0].first);
    EXPECT_EQ(target.filters[0].second, filter);
    // Takes the settings back before the test ends. The connection belongs to the fixture and
    // outlives the local target, so it would otherwise be left with settings that point to a
    // destroyed context.
    controller().getQueue()->sync([&] {
        bool changed = false;
        (void)mms.setDataSettings(kDataContextBB, nullptr, changed);
    });
}

}  // namespace
}  // namespace datatest
