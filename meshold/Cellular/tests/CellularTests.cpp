// The cellular data-service module against a scripted telephony daemon side: dormancy without a
// baseband, the interface and service lists, availability, data status, dials and their waiters,
// roaming, radio transmission, the daemon's restart and the state text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/telephony/DataContextStandIn.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Cellular/cellular.h"
#include "meshold/Util/trelvo_log.h"

namespace {

using kestros::plist::Value;
namespace tel = kestros::telephony;
using Triple = std::tuple<bool, bool, uint32_t>;

// The neighbour callbacks are plain function pointers and cannot capture the fixture, so they
// record into variables at namespace scope. These outlive a test, which is why SetUp clears each
// of them.
std::vector<std::pair<std::string, int>> gChanges;
std::vector<std::vector<uint8_t>> gAgents;
int gCellularChanged = 0;
int gSettingsChecks = 0;
// When true, the opportunistic question is answered yes for whichever index is asked, before the
// set of indexes is looked at.
bool gOpportunisticInUse = false;
// Interfaces with an opportunistic client, and the indexes the dial asked about.
std::set<uint32_t> gOpportunisticIndexes;
std::vector<uint32_t> gOpportunisticAsked;
// Names the kernel does not know (yet), and how many lookups were made.
std::set<std::string> gUnresolved;
int gIndexLookups = 0;

// Counts the call before deciding, so failed lookups count too, and checks gUnresolved before the
// table so that a known name can be made to fail for a while. As with if_nametoindex, 0 means not
// found.
uint32_t fakeIndex(const char* name) {
    static const std::map<std::string, uint32_t> indexes = {{"pdp_ip0", 11}, {"pdp_ip1", 12}, {"pdp_ip2", 13}};
    ++gIndexLookups;
    if (gUnresolved.count(name)) return 0;
    auto it = indexes.find(name);
    return it == indexes.end() ? 0 : it->second;
}

// Builds the details of a data status. A key whose argument keeps its default is left out, not
// written as empty or zero, so a test can send a status that names no services or no context. For
// example, status(true, {}, 0, 2) holds just the active flag and context ID 2.
Value status(bool active, std::vector<std::string> services = {}, int64_t failure = 0, int64_t context = -1) {
    std::vector<kestros::plist::Entry> entries{{tel::kFNKRegistrationDataActive, Value(active)}};
    if (!services.empty()) {
        std::vector<Value> list(services.begin(), services.end());
        entries.push_back({tel::kFNKRegistrationDataConnectionServices, Value::array(list)});
    }
    if (failure) entries.push_back({tel::kFNKRegistrationDataActivateFailure, Value(failure)});
    // Context 0 is a real context, so the marker for "no ID" is negative.
    if (context >= 0) entries.push_back({tel::kFNKRegistrationDataContextID, Value(context)});
    return Value::dictionary(entries);
}

// Each test gets a fresh scripted daemon and a module without connections. The usual order is
// start(), shaping the daemon, a first query that opens the connections and builds the lists, then
// post() and drain() to deliver a notification.
class CellularTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Kept for TearDown, because the log settings belong to the process and not to this
        // fixture.
        previousMask_ = kestros::log::setlogmask(0);
        trelvo_log_set_level(7, false);
        gChanges.clear();
        gAgents.clear();
        gCellularChanged = 0;
        gSettingsChecks = 0;
        gOpportunisticInUse = false;
        gOpportunisticIndexes.clear();
        gOpportunisticAsked.clear();
        gUnresolved.clear();
        gIndexLookups = 0;
        kestros::device::setAnswerForTests("HasBaseband", Value(true));
        daemon = tel::testing::DataContextStandIn::install();
        // The position in this vector is the context ID: pdp_ip0 is context 0 and pdp_ip1 context
        // 1. Both start inactive, and no service is offered unless the test says so.
        daemon->contexts = {{"pdp_ip0", status(false)}, {"pdp_ip1", status(false)}};
        daemon->serviceInterfaces = {{tel::kFNKDataConnectionServiceTypeInternet, "pdp_ip0"}};
        cellular_neighbours_t n;
        n.handleChange = [](const char* reason, int line) { gChanges.emplace_back(reason, line); };
        n.handleAgentChange = [](const uint8_t uuid[16]) { gAgents.emplace_back(uuid, uuid + 16); };
        n.interfaceManagerCellularChanged = [] { ++gCellularChanged; };
        // Index 0 asks about any interface, another index about that one alone. With {12} in the
        // set, 0 and 12 answer true and 11 answers false.
        n.opportunisticInterfaceInUse = [](uint32_t index) {
            gOpportunisticAsked.push_back(index);
            if (gOpportunisticInUse) return true;
            return index == 0 ? !gOpportunisticIndexes.empty() : gOpportunisticIndexes.count(index) > 0;
        };
        n.checkInterfaceSettings = [] { ++gSettingsChecks; };
        n.nameToIndex = fakeIndex;
        // Only stored here; start() hands it over, so a test may prepare more before the module
        // gets its callbacks.
        neighbours = n;
    }
    // The module drops its connections and records while the scripted daemon that serves them is
    // still installed; the base class goes last, mirroring SetUp.
    void TearDown() override {
        cellular_reset_for_tests();
        tel::testing::DataContextStandIn::uninstall();
        kestros::device::clearAnswersForTests();
        trelvo_log_set_level(6, false);
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }
    // Opens no connection. That happens at the first query, so what a test changes on the daemon
    // between start() and that query is still seen by the initial build.
    void start() { cellular_set_neighbours(neighbours); }
    std::string description() {
        char* text = cellular_copy_description();
        // A null text becomes an empty string, so a failed copy shows up as a failed search and
        // not as a crash.
        std::string s = text ? text : "";
        std::free(text);
        return s;
    }
    // A dial whose completions are recorded.
    bool dial(cellular_service_t service, cellular_dial_parameters_t parameters = {}) {
        // The return value tells whether the dial was accepted; the outcome arrives later through
        // the main queue. A refused dial must leave completions untouched.
        return cellular_service_dial(service, parameters, [this](bool active, bool available, uint32_t index) {
            completions.emplace_back(active, available, index);
        });
    }

    // The level of the first line that contains text; -1 when none does.
    int levelOf(std::string_view text) {
        // Messages and priorities are separate lists matched by position, so the loop stops at the
        // shorter one.
        const auto messages = logs().messages();
        const auto priorities = logs().priorities();
        for (size_t i = 0; i < messages.size() && i < priorities.size(); ++i)
            if (messages[i].find(text) != std::string::npos) return priorities[i];
        return -1;
    }

    std::shared_ptr<tel::testing::DataContextStandIn> daemon;
    cellular_neighbours_t neighbours;
    std::vector<Triple> completions;
    int previousMask_ = 0;
};

TEST_F(CellularTest, WithoutABooleanBasebandAnswerTheModuleStaysDormant) {
    // No answer at all, the integer 1 and a plain false: none is the boolean true, so the integer
    // must not be taken as a yes.
    for (std::optional<Value> answer : {std::optional<Value>(), std::optional<Value>(Value(int64_t{1})),
                                        std::optional<Value>(Value(false))}) {
        // The module remembers the baseband answer, so without this reset the second and third
        // rounds would test the first answer again.
        cellular_reset_for_tests();
        start();
        kestros::device::setAnswerForTests("HasBaseband", answer);
        daemon->opened.clear();
        EXPECT_EQ(cellular_service_lookup_by_name(nullptr), nullptr);
        EXPECT_EQ(cellular_service_get_state(nullptr), nullptr);
        EXPECT_FALSE(cellular_is_roaming());
        EXPECT_FALSE(cellular_radio_is_transmitting());
        EXPECT_FALSE(cellular_service_dial(nullptr, {}, nullptr));
        EXPECT_TRUE(daemon->opened.empty()) << "no connection is opened";
        EXPECT_NE(description().find("cellular: supported: false, roaming: false, provisioned: false"),
                  std::string::npos);
    }
}

TEST_F(CellularTest, AConnectionThatCannotBeOpenedIsTriedAgainByTheNextCall) {
    start();
    daemon->refuseOpen = true;
    EXPECT_EQ(cellular_service_lookup_by_name(nullptr), nullptr);
    EXPECT_FALSE(cellular_is_roaming());
    daemon->refuseOpen = false;
    EXPECT_NE(cellular_service_lookup_by_name(nullptr), nullptr);
    // The list holds one pair of names, so the two refused queries left nothing half open that the
    // successful call would have added to. The notification connection is opened before the one
    // for queries.
    EXPECT_EQ(daemon->opened,
              (std::vector<std::string>{"com.quillon.meshold.notifications", "com.quillon.meshold.sync"}));
}

TEST_F(CellularTest, OpensBothConnectionsBuildsTheListAndAppliesTheInitialAvailability) {
    start();
    // Must be set before the lookup below, which reads the status of each context while it builds
    // the list.
    daemon->contexts[0].status = status(true, {tel::kFNKDataConnectionServiceTypeInternet});
    daemon->offered = {tel::kFNKDataConnectionServiceTypeMMS};
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    ASSERT_NE(internet, nullptr);
    EXPECT_EQ(daemon->opened,
              (std::vector<std::string>{"com.quillon.meshold.notifications", "com.quillon.meshold.sync"}));
    cellular_interface_t pdp0 = cellular_service_get_state(internet);
    ASSERT_NE(pdp0, nullptr);
    EXPECT_TRUE(cellular_service_is_active(pdp0));
    // The daemon offers only MMS here, yet this interface counts as available: an active context
    // is enough.
    EXPECT_TRUE(cellular_service_is_available(pdp0));
    EXPECT_EQ(cellular_interface_index(pdp0), 11u);
    EXPECT_EQ(cellular_service_lookup_by_name(nullptr), internet) << "one record per type";
    EXPECT_EQ(cellular_service_lookup_by_name("\xff\xfe"), nullptr);
    const std::string text = description();
    EXPECT_NE(text.find("-- Cellular --\ncellular: supported: true, roaming: false, provisioned: true\n"),
              std::string::npos);
    EXPECT_NE(text.find("pdp_ip0 (11), context: 0, available: true, active: true, lastchange: "), std::string::npos);
    EXPECT_NE(text.find("\tkFNKDataConnectionServiceTypeInternet\n\t\tavailable: true, active: true"), std::string::npos);
    // Nobody looked MMS up; its record comes from the initial list of offered services. It has no
    // interface, so its state is printed on the service's own line and not under it.
    EXPECT_NE(text.find("\tkFNKDataConnectionServiceTypeMMS: active: false, available: true"), std::string::npos);
}

TEST_F(CellularTest, DialAnActiveInterfaceCompletesOnceAsynchronouslyWithoutAskingTheDaemon) {
    start();
    daemon->contexts[0].status = status(true, {tel::kFNKDataConnectionServiceTypeInternet});
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    ASSERT_TRUE(dial(internet));
    // The answer is already known, but the completion still goes through the queue, so a caller is
    // never called back from inside its own dial.
    EXPECT_TRUE(completions.empty()) << "not called before the main queue runs";
    drain();
    EXPECT_EQ(completions, (std::vector<Triple>{{true, true, 11u}}));
    EXPECT_TRUE(daemon->activations.empty());
}

TEST_F(CellularTest, DialAnUnofferedServiceWithAnInterfaceTellsTheClientToRetry) {
    start();
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    ASSERT_TRUE(dial(internet));
    drain();
    // The dial is accepted and then completes as neither active nor available. Index 11 separates
    // this from a failed dial, which reports index 0: the interface exists, and the client may try
    // again.
    EXPECT_EQ(completions, (std::vector<Triple>{{false, false, 11u}}));
    EXPECT_TRUE(daemon->activations.empty());
    EXPECT_TRUE(logs().contains("kFNKDataConnectionServiceTypeInternet - connected, telling client to retry"));
}

TEST_F(CellularTest, DialRefusalsQueueNothing) {
    start();
    // With the service offered, an ordinary dial would go on to an activation request, so each
    // refusal below comes from the parameter or the error under test.
    daemon->offered = {tel::kFNKDataConnectionServiceTypeInternet};
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    cellular_dial_parameters_t prohibited;
    prohibited.prohibitsCellular = true;
    cellular_dial_parameters_t passive;
    passive.passive = true;
    cellular_dial_parameters_t background;
    background.trafficClass = kCellularTrafficClassBackgroundSystem;
    // Matters to the background dial alone; the prohibited and the passive one are turned down on
    // their own account.
    gOpportunisticInUse = true;
    for (const auto& p : {prohibited, passive, background}) EXPECT_FALSE(dial(internet, p));
    EXPECT_FALSE(dial(nullptr));
    // This dial passes every check and fails at the request itself. The log prints the error as
    // domain and code, so code 5 in the telephony domain reads 2.5.
    daemon->failures["SetPacketProtocolActiveByServiceType"] = {tel::kFNKErrorDomainTelephony, 5};
    gOpportunisticInUse = false;
    EXPECT_FALSE(dial(internet));
    EXPECT_TRUE(logs().contains("_FNKServerConnectionSetPacketContextActiveByServiceType for "
                                "kFNKDataConnectionServiceTypeInternet failed: 2.5"));
    // Moves 120 seconds on, twice the time-out. Had a refused dial been queued after all, its
    // time-out would now have added (false, false, 0).
    advance(kCellularDialTimeout * 2);
    EXPECT_TRUE(completions.empty());
    EXPECT_TRUE(daemon->activations.empty());
}

TEST_F(CellularTest, DialWithoutAnInterfaceActivatesEvenWhenNotOffered) {
    start();
    // Without a mapping the service has no interface record. An unoffered service that has one is
    // told to retry; here the dial asks the daemon to activate instead, since there is no
    // interface to point the client to.
    daemon->serviceInterfaces.clear();
    cellular_service_t mms = cellular_service_lookup_by_name(tel::kFNKDataConnectionServiceTypeMMS);
    ASSERT_NE(mms, nullptr);
    EXPECT_EQ(cellular_service_get_state(mms), nullptr);
    EXPECT_TRUE(dial(mms));
    EXPECT_EQ(daemon->activations,
              (std::vector<std::pair<std::string, bool>>{{tel::kFNKDataConnectionServiceTypeMMS, true}}));
    EXPECT_NE(description().find(", clients waiting"), std::string::npos);
}

TEST_F(CellularTest, AQueuedDialCompletesWhenTheContextNamesTheServiceActive) {
    start();
    daemon->offered = {tel::kFNKDataConnectionServiceTypeInternet};
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    ASSERT_TRUE(dial(internet));
    ASSERT_EQ(daemon->activations.size(), 1u);
    // The details name both the service and context 0. The context is marked active and the
    // service tied to it, which is what lets the waiting dial complete with index 11.
    daemon->post(tel::kFNKRegistrationDataStatusChangedNotification,
                 status(true, {tel::kFNKDataConnectionServiceTypeInternet}, 0, 0));
    drain();
    EXPECT_EQ(completions, (std::vector<Triple>{{true, true, 11u}}));
    EXPECT_TRUE(cellular_service_is_active(cellular_service_get_state(internet)));
    ASSERT_FALSE(gAgents.empty());
    // The clients of the service's agent are told as well as the dial's own completion, so others
    // that use the same service notice the change.
    EXPECT_EQ(0, std::memcmp(gAgents.back().data(), cellular_service_agent_uuid(internet), 16));
    EXPECT_EQ(gChanges.back(), (std::pair<std::string, int>{"cellular_fnk_callback", 528}));
    // One posted notification gives one call; opening the connections and dialling give none.
    EXPECT_EQ(gCellularChanged, 1);
}

TEST_F(CellularTest, AQueuedDialCompletesWhenItsServiceIsNoLongerOffered) {
    start();
    daemon->offered = {tel::kFNKDataConnectionServiceTypeInternet};
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    ASSERT_TRUE(dial(internet));
    ASSERT_TRUE(completions.empty());
    // An empty array is a valid answer that withdraws every service. The dial ends at once instead
    // of waiting for the time-out, and reports index 11 because the service is still mapped to
    // pdp_ip0.
    daemon->post(tel::kFNKDataServiceAvailabilityNotification,
                 Value::dictionary({{tel::kFNKRegistrationDataConnectionServices, Value::array(std::vector<Value>{})}}));
    drain();
    EXPECT_EQ(completions, (std::vector<Triple>{{false, false, 11u}}));
}

TEST_F(CellularTest, AServiceMovesToTheContextWhoseStatusNamesIt) {
    start();
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    ASSERT_EQ(cellular_interface_index(cellular_service_get_state(internet)), 11u);
    // The daemon's own mapping still says pdp_ip0; the status for context 1 takes precedence
    // because it names the service as carried there.
    daemon->post(tel::kFNKRegistrationDataStatusChangedNotification,
                 status(true, {tel::kFNKDataConnectionServiceTypeInternet}, 0, 1));
    drain();
    EXPECT_EQ(cellular_interface_index(cellular_service_get_state(internet)), 12u) << "now carried by pdp_ip1";
}

TEST_F(CellularTest, TheRadioOffErrorFailsQueuedDialsWithIndexZero) {
    start();
    daemon->offered = {tel::kFNKDataConnectionServiceTypeInternet};
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    ASSERT_TRUE(dial(internet));
    daemon->post(tel::kFNKPowerRadioModuleOffErrorNotification);
    drain();
    // Unlike a withdrawn service, which keeps its index, this error reports no interface at all,
    // although the Internet service is mapped to pdp_ip0.
    EXPECT_EQ(completions, (std::vector<Triple>{{false, false, 0u}}));
    advance(kCellularDialTimeout * 2);
    EXPECT_EQ(completions.size(), 1u) << "the time-out of a completed dial never fires";
}

TEST_F(CellularTest, AQueuedDialThatNobodyAnswersFailsAfterTheTimeOut) {
    start();
    daemon->offered = {tel::kFNKDataConnectionServiceTypeInternet};
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    ASSERT_TRUE(dial(internet));
    // Steps to 59 seconds, just before the limit, then to 61, just after it, so a time-out that
    // fires too early is caught as well as a missing one.
    advance(kCellularDialTimeout - std::chrono::seconds(1));
    EXPECT_TRUE(completions.empty());
    advance(std::chrono::seconds(2));
    EXPECT_EQ(completions, (std::vector<Triple>{{false, false, 0u}}));
    // The waiter must be gone from the service too, or the text would go on reporting clients that
    // have already been answered.
    EXPECT_EQ(description().find(", clients waiting"), std::string::npos);
}

TEST_F(CellularTest, AStatusForAnUnknownContextRebuildsTheWholeList) {
    start();
    ASSERT_NE(cellular_service_lookup_by_name(nullptr), nullptr);
    // Added after the list was built, so the module knows contexts 0 and 1 but not 2 when the
    // status for 2 arrives.
    daemon->contexts.push_back({"pdp_ip2", status(true)});
    // The initial build has logged by now; clearing makes sure the message checked below comes
    // from the notification.
    logs().clear();
    daemon->post(tel::kFNKRegistrationDataStatusChangedNotification, status(true, {}, 0, 2));
    drain();
    EXPECT_TRUE(logs().contains("Rebuilding the interface list."));
    const std::string text = description();
    EXPECT_NE(text.find("pdp_ip2 (13), context: 2, available: true, active: true"), std::string::npos);
    // A rebuild reads all contexts again, so the ones already known must still be listed beside
    // the new one.
    EXPECT_NE(text.find("pdp_ip0 (11), context: 0"), std::string::npos);
}

TEST_F(CellularTest, AnActivationFailureWithoutServicesFailsOnlyUnmappedAndSameInterfaceServices) {
    start();
    // Internet is carried by context 0 and voicemail by context 1; MMS is left without an
    // interface.
    daemon->serviceInterfaces = {{tel::kFNKDataConnectionServiceTypeInternet, "pdp_ip0"},
                                 {tel::kFNKDataConnectionServiceTypeVVM, "pdp_ip1"}};
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    cellular_service_t vvm = cellular_service_lookup_by_name(tel::kFNKDataConnectionServiceTypeVVM);
    cellular_service_t mms = cellular_service_lookup_by_name(tel::kFNKDataConnectionServiceTypeMMS);
    ASSERT_TRUE(internet && vvm && mms);
    gAgents.clear();
    // No service is named, so the module must work out whom the failure concerns. Internet sits on
    // context 0 and is failed, MMS has no interface and might be the one meant, so it is failed
    // too, and voicemail is known to be elsewhere and is spared.
    daemon->post(tel::kFNKRegistrationDataActivateFailedNotification,
                 Value::dictionary({{tel::kFNKRegistrationDataContextID, Value(int64_t{0})}}));
    drain();
    std::vector<std::vector<uint8_t>> expected;
    for (auto svc : {internet, vvm, mms}) {
        const uint8_t* u = cellular_service_agent_uuid(svc);
        if (svc != vvm) expected.emplace_back(u, u + 16);
    }
    // The order in which agents are told is not part of the rule, so both sides are sorted.
    // Comparing whole lists still catches an agent told twice.
    std::sort(expected.begin(), expected.end());
    std::sort(gAgents.begin(), gAgents.end());
    EXPECT_EQ(gAgents, expected) << "the voicemail service on another interface is not failed";
    EXPECT_TRUE(logs().contains("activation failure"));
}

// The status carries failure 5 and active true for context 0 but names no service, so the Internet
// service is reached through its interface. The active flag wins over the failure, which is still
// logged.
TEST_F(CellularTest, AFailureReportedWithAnActiveContextAndNoServicesKeepsTheServicesActive) {
    start();
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    ASSERT_NE(internet, nullptr);
    // The context is up although an earlier activation attempt failed: its services are up too.
    daemon->post(tel::kFNKRegistrationDataStatusChangedNotification, status(true, {}, 5, 0));
    drain();
    EXPECT_NE(description().find("\tkFNKDataConnectionServiceTypeInternet\n\t\tavailable: true, active: true"),
              std::string::npos)
        << description();
    EXPECT_TRUE(logs().contains("activation failure"));
}

TEST_F(CellularTest, TheInternetServiceComingUpClearsTheDataPlanFailure) {
    start();
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    ASSERT_NE(internet, nullptr);
    // Sent without details; the notification's name alone marks the plan as not provisioned.
    daemon->post(tel::kFNKRegistrationCellularDataPlanActivateFailedNotification);
    drain();
    EXPECT_NE(description().find("provisioned: false"), std::string::npos);
    daemon->post(tel::kFNKRegistrationDataStatusChangedNotification,
                 status(true, {tel::kFNKDataConnectionServiceTypeInternet}, 0, 0));
    drain();
    EXPECT_NE(description().find("provisioned: true"), std::string::npos);
}

TEST_F(CellularTest, AvailabilityChangesServicesAndInterfacesAndReportsOnce) {
    start();
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    ASSERT_NE(internet, nullptr);
    // Drops whatever was reported while the connections opened, so the comparison below sees the
    // notification's reports alone.
    gChanges.clear();
    daemon->post(tel::kFNKDataServiceAvailabilityNotification,
                 Value::dictionary({{tel::kFNKRegistrationDataConnectionServices,
                                     Value::array({Value(std::string(tel::kFNKDataConnectionServiceTypeInternet))})}}));
    drain();
    cellular_interface_t pdp0 = cellular_service_get_state(internet);
    EXPECT_TRUE(cellular_service_is_available(pdp0));
    EXPECT_FALSE(cellular_service_is_active(pdp0));
    // The service and its interface both change, yet the clients are asked to re-evaluate once,
    // after the whole list has been applied.
    EXPECT_EQ(gChanges, (std::vector<std::pair<std::string, int>>{
                            {"cellular_fnk_handle_service_availability_notification", 504}}));
    // Not an array: ignored.
    gChanges.clear();
    // A number where the array belongs must not be read as an empty list, which would withdraw the
    // Internet service; the earlier availability stays.
    daemon->post(tel::kFNKDataServiceAvailabilityNotification,
                 Value::dictionary({{tel::kFNKRegistrationDataConnectionServices, Value(int64_t{3})}}));
    drain();
    EXPECT_TRUE(gChanges.empty());
    EXPECT_TRUE(cellular_service_is_available(pdp0));
}

TEST_F(CellularTest, RoamingTransmissionAndProfileUpdates) {
    start();
    // Set before the first query, so the roaming state is found by the initial evaluation without
    // a notification.
    daemon->home = false;
    daemon->registration = tel::kFNKRegistrationStatusRegisteredRoaming;
    EXPECT_TRUE(cellular_is_roaming()) << "evaluated when the connection opens";
    daemon->home = true;
    daemon->post(tel::kFNKRegistrationStatusChangedNotification);
    drain();
    EXPECT_FALSE(cellular_is_roaming());
    EXPECT_EQ(gChanges.back(), (std::pair<std::string, int>{"cellular_fnk_handle_registration_status_changed", 386}));
    // An answer left unset is not at home.
    daemon->answerHome = false;
    // The registration status is still the roaming one, and without an answer to the home question
    // nothing overrides it.
    daemon->post(tel::kFNKRegistrationStatusChangedNotification);
    drain();
    EXPECT_TRUE(cellular_is_roaming());

    // Either flag is enough to count as transmitting: the first is false here, the second true.
    daemon->post(tel::kFNKIndicatorRadioTransmitNotification,
                 Value::dictionary({{tel::kFNKRadioTransmitUTBFStatus, Value(false)},
                                    {tel::kFNKRadioTransmitDCHStatus, Value(true)}}));
    drain();
    EXPECT_TRUE(cellular_radio_is_transmitting());
    EXPECT_EQ(gChanges.back(), (std::pair<std::string, int>{"cellular_radio_transmit_update_state", 405}));
    // The string is ignored and the other flag is missing, so neither counts as set and the
    // earlier transmitting state ends.
    daemon->post(tel::kFNKIndicatorRadioTransmitNotification,
                 Value::dictionary({{tel::kFNKRadioTransmitUTBFStatus, Value(std::string("yes"))}}));
    drain();
    EXPECT_FALSE(cellular_radio_is_transmitting()) << "a value of the wrong type is absent";

    daemon->post(tel::kFNKRegistrationCustomerServiceProfileUpdateNotification);
    daemon->post("kFNKSomethingElseNotification");
    drain();
    EXPECT_EQ(gSettingsChecks, 1);
    // Two registration changes, two transmit updates and one profile update make five. The
    // unregistered name would have made it six.
    EXPECT_EQ(gCellularChanged, 5) << "only the names registered for arrive, and each tells the interface manager";

    // A registration status that cannot be read is not roaming.
    daemon->failures["GetRegistrationStatus"] = {tel::kFNKErrorDomainTelephony, 3};
    // The home question still has no answer, which made the phone roaming above; the unreadable
    // registration status now decides for not roaming.
    daemon->post(tel::kFNKRegistrationStatusChangedNotification);
    drain();
    EXPECT_FALSE(cellular_is_roaming());
}

TEST_F(CellularTest, AfterTheDaemonRestartsTheStateIsEmptyUntilTheNextQuery) {
    start();
    daemon->offered = {tel::kFNKDataConnectionServiceTypeInternet};
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    ASSERT_TRUE(dial(internet));
    gAgents.clear();
    // Sent through the notify system and not through the telephony connection, since a restarted
    // daemon no longer knows the old connection.
    kestros::notify::notify_post(tel::kFNKDaemonReadyNotification);
    drain();
    // The waiting dial is failed at once with index 0; the request it was waiting on went to the
    // old connection.
    EXPECT_EQ(completions, (std::vector<Triple>{{false, false, 0u}}));
    EXPECT_EQ(gAgents.size(), 1u);
    const std::string text = description();
    // Comparing the whole text shows that no interface or service line is left, and that asking
    // for the text does not itself reopen the connections.
    EXPECT_EQ(text, "-- Cellular --\ncellular: supported: true, roaming: false, provisioned: false\n");
    daemon->post(tel::kFNKIndicatorRadioTransmitNotification,
                 Value::dictionary({{tel::kFNKRadioTransmitDCHStatus, Value(true)}}));
    drain();
    EXPECT_FALSE(cellular_radio_is_transmitting()) << "the old connection hears nothing more";
    // This query opens new connections and builds the lists afresh, as the first query of a test
    // does.
    EXPECT_NE(cellular_service_lookup_by_name(nullptr), nullptr);
    EXPECT_NE(description().find("pdp_ip0 (11)"), std::string::npos);
}

TEST_F(CellularTest, QueryErrorsAreLoggedAndSkipped) {
    start();
    // Each block below breaks one query of the build. The lookup must still return a record every
    // time, since a service exists by its type and not by having an interface. The reset between
    // blocks is needed because the list is built when the connections open.
    daemon->failures["CopyPacketContextInterfaceName"] = {tel::kFNKErrorDomainTelephony, 9};
    ASSERT_NE(cellular_service_lookup_by_name(nullptr), nullptr);
    EXPECT_TRUE(logs().contains("_FNKServerConnectionCopyPacketContextInterfaceName for 0 failed: 2.9"));
    // Without a name for context 0 the interface cannot be listed, so the Internet service has
    // nothing to map to.
    EXPECT_EQ(cellular_service_get_state(nullptr), nullptr);
    cellular_reset_for_tests();
    start();
    daemon->failures.clear();
    // The POSIX domain prints as 1 where the telephony domain prints as 2, so code 3 reads 1.3.
    daemon->failures["GetPacketContextCount"] = {tel::kFNKErrorDomainPosix, 3};
    ASSERT_NE(cellular_service_lookup_by_name(nullptr), nullptr);
    EXPECT_TRUE(logs().contains("_FNKServerConnectionGetPacketContextCount failed: 1.3"));
    cellular_reset_for_tests();
    start();
    daemon->failures.clear();
    daemon->failures["IsDataAttached"] = {tel::kFNKErrorDomainTelephony, 4};
    ASSERT_NE(cellular_service_lookup_by_name(nullptr), nullptr);
    EXPECT_TRUE(logs().contains("_FNKServerConnectionIsDataAttached failed: 2.4"));
    EXPECT_EQ(cellular_service_get_state(nullptr), nullptr) << "the list stays empty";
    cellular_reset_for_tests();
    start();
    daemon->failures.clear();
    // The first name has 26 characters, more than the 15 a kernel interface name can hold, and the
    // second context has no name. Each is skipped with its own log line, which makes two.
    daemon->contexts = {{std::string("an-interface-name-too-long"), status(false)}, {std::nullopt, status(false)}};
    ASSERT_NE(cellular_service_lookup_by_name(nullptr), nullptr);
    EXPECT_EQ(logs().count("CFStringGetCString for "), 2u);
}

// Background system traffic stays off cellular while an opportunistic interface is in use: the
// dial asks about the service's interface, or about any interface when the service has none.
TEST_F(CellularTest, BackgroundSystemTrafficYieldsToAnOpportunisticInterface) {
    // The last field lists the indexes the module must ask about. In the second row it asks about
    // 11 while 12 is in use, so the dial goes ahead. In the fourth it has no interface and asks
    // about 0, which matches any, so the dial is refused. Ordinary traffic must not ask at all.
    struct Case {
        const char* name;
        int64_t trafficClass;
        std::set<uint32_t> inUse;
        bool withInterface;
        bool dials;
        std::vector<uint32_t> asked;
    } cases[] = {
        {"background, its interface in use", kCellularTrafficClassBackgroundSystem, {11}, true, false, {11}},
        {"background, another interface in use", kCellularTrafficClassBackgroundSystem, {12}, true, true, {11}},
        {"background, nothing in use", kCellularTrafficClassBackgroundSystem, {}, true, true, {11}},
        {"background without an interface, one in use", kCellularTrafficClassBackgroundSystem, {12}, false, false, {0}},
        {"background without an interface, none in use", kCellularTrafficClassBackgroundSystem, {}, false, true, {0}},
        {"other traffic, its interface in use", 0, {11}, true, true, {}},
    };
    for (const auto& c : cases) {
        // The mapping of services to interfaces is read when the connections open, so each row
        // needs a module that has not opened them yet.
        cellular_reset_for_tests();
        if (!c.withInterface) daemon->serviceInterfaces.clear();
        else daemon->serviceInterfaces = {{tel::kFNKDataConnectionServiceTypeInternet, "pdp_ip0"}};
        start();
        daemon->activations.clear();
        gOpportunisticIndexes = c.inUse;
        // The same recorder serves all rows; a question left from the row before would spoil the
        // comparison.
        gOpportunisticAsked.clear();
        cellular_dial_parameters_t parameters;
        parameters.trafficClass = c.trafficClass;
        cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
        ASSERT_NE(internet, nullptr) << c.name;
        EXPECT_EQ(cellular_service_dial(internet, parameters, nullptr), c.dials) << c.name;
        EXPECT_EQ(gOpportunisticAsked, c.asked) << c.name;
        // Accepted rows are not checked for activations, because they differ: nothing is offered
        // here, so a service with an interface gets the retry answer without a request, and one
        // without an interface asks for activation.
        if (!c.dials) {
            EXPECT_TRUE(daemon->activations.empty()) << c.name;
        }
    }
}

// An interface the kernel does not know while the list is built keeps index 0 (logged as a
// warning); its index is looked up again when asked for, and kept once found.
TEST_F(CellularTest, AnUnresolvedInterfaceNameIsLookedUpAgainAndThenCached) {
    // Has to precede the first query, because the names are resolved while the list is built.
    gUnresolved = {"pdp_ip0"};
    start();
    daemon->contexts[0].status = status(true, {tel::kFNKDataConnectionServiceTypeInternet});
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    ASSERT_NE(internet, nullptr);
    EXPECT_EQ(levelOf("cellular_interface_list_build if_nametoindex for pdp_ip0 failed"), kestros::log::kWarning);
    EXPECT_NE(description().find("pdp_ip0 (0), context: 0"), std::string::npos) << description();
    cellular_interface_t record = cellular_service_get_state(internet);
    ASSERT_NE(record, nullptr) << "the interface is listed all the same";

    EXPECT_EQ(cellular_interface_index(record), 0u);
    // The same failure is a warning during the build, where a later lookup can mend it, and an
    // error once someone needs the index.
    EXPECT_EQ(levelOf("cellular_interface_get_ifindex if_nametoindex for pdp_ip0 failed"), kestros::log::kErr);
    ASSERT_TRUE(dial(internet));
    drain();
    // Active and available are still reported truthfully, so an index of 0 alone does not mean
    // that the dial failed.
    EXPECT_EQ(completions, (std::vector<Triple>{{true, true, 0u}})) << "still unknown";

    gUnresolved.clear();
    completions.clear();
    // The second dial repeats the lookup and finds 11. No notification or rebuild is needed in
    // between.
    ASSERT_TRUE(dial(internet));
    drain();
    EXPECT_EQ(completions, (std::vector<Triple>{{true, true, 11u}}));
    EXPECT_TRUE(logs().contains("cellular_interface_get_ifindex pdp_ip0 (11) context=0"));
    // Taken after the index was found; an equal count afterwards proves that the next request is
    // answered from the record without asking the kernel.
    const int lookups = gIndexLookups;
    EXPECT_EQ(cellular_interface_index(record), 11u);
    EXPECT_EQ(gIndexLookups, lookups) << "a found index is kept";
    EXPECT_NE(description().find("pdp_ip0 (11), context: 0"), std::string::npos);
}

// The restart notification cannot be followed: logged as a warning, and the module works without it.
TEST_F(CellularTest, ARefusedDaemonReadyRegistrationIsLoggedAndTheSetUpGoesOn) {
    // Armed before the first query, since the module registers for the restart notification while
    // it opens its connections.
    kestros::notify::failNextRegistrationForTests(tel::kFNKDaemonReadyNotification, 5);
    start();
    cellular_service_t internet = cellular_service_lookup_by_name(nullptr);
    ASSERT_NE(internet, nullptr);
    const std::string refused = std::string("register_daemon_ready Couldn't register for kFNKDaemonReadyNotification (\"") +
                                tel::kFNKDaemonReadyNotification + "\") notifications";
    EXPECT_EQ(levelOf(refused), kestros::log::kWarning);
    EXPECT_EQ(daemon->opened,
              (std::vector<std::string>{"com.quillon.meshold.notifications", "com.quillon.meshold.sync"}));
    EXPECT_NE(description().find("pdp_ip0 (11)"), std::string::npos) << "the list was built";
    // With a working registration this would empty the lists, as the restart test shows. Here the
    // records must survive, so pdp_ip0 is still listed afterwards.
    kestros::notify::notify_post(tel::kFNKDaemonReadyNotification);
    drain();
    EXPECT_FALSE(logs().contains("Telvane is back")) << "nobody listens";
    EXPECT_NE(description().find("pdp_ip0 (11)"), std::string::npos);
}

}  // namespace
