// The carrier-bundle handler: operator matching by the network, refreshes, bootstrap profiles,
// look-up caching and the persisted update schedule.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleMetrics.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierBundles/tests/CarrierBundleFixture.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"
#include "kestros/security/FolderSignature.h"
#include "kestros/time/Clock.h"
#include <fstream>

namespace plist = kestros::plist;
using namespace std::chrono_literals;

namespace {

// Describes an LTE registration with one cell. The handler joins the two codes into the
// information it matches with, so "310" and "410" become the IMSI text "310410".
RegisteredNetworkInfo lteNetwork(const char* mcc, const char* mnc) {
    RegisteredNetworkInfo info;
    info.rat = kRatLTE;
    LteCell cell;
    cell.mcc = MCC(mcc);
    cell.mnc = MNC(mnc);
    info.lte = cell;
    return info;
}

class CarrierBundleHandlerTest : public cbtest::CarrierBundleTest {
protected:
    void SetUp() override {
        CarrierBundleTest::SetUp();
        logs_ = carrier::testing::LogCapture::attach();
        // The default bundle has to be on disk before a handler starts. Tests that need more
        // settings in it call makeBundle() with the same name, which overwrites both plists and
        // signs the folder anew.
        makeBundle(systemLocation(), "Default.bundle", "com.quillon.default", "1.0",
                   plist::Value::dictionary({{"Name", "default"}}));
    }

    // Starts a handler on the bundles that exist at this moment, so a test makes its bundles
    // first. Calling it again in one test acts as a restart: the preferences and files in the
    // device root carry over, as does settings_.
    std::unique_ptr<CarrierBundleHandler> makeHandler() {
        CarrierBundleHandler::Options o;
        o.settings = settings_;
        // The callbacks hold a pointer to the fixture and merely count or answer, so the handler
        // must not outlive the test. Changing internet_ later changes the answer of a handler that
        // is already running.
        o.carrierRefresh = [this](bool) { ++carrierRefreshes_; };
        o.operatorRefresh = [this] { ++operatorRefreshes_; };
        o.internetAvailable = [this] { return internet_; };
        o.subscribeEvents = false;
        o.withSOSHandler = false;
        auto h = CarrierBundleHandler::createForTesting(std::move(o));
        h->start();
        // The work begun by start() runs on the handler's queue and may post more. Waiting for
        // both means that the events of the first default match are over before a test connects
        // its own listeners.
        h->flush();
        drain();
        return h;
    }

    template <class F>
    void onQueue(CarrierBundleHandler& h, F f) {
        // Methods ending in _sync are called on the handler's queue. The call blocks until f is
        // done, so f may refer to locals of the test, and drain() then delivers what f has posted.
        h.queue()->sync(f);
        drain();
    }

    bool logged(std::string_view text) {
        drain();
        return logs_->contains(text);
    }

    double savedDate() {
        // A missing preference and one that is not a date both read as 0.0, which then fails the
        // range checks on the saved date. The result is on the same scale as absoluteTime().
        auto v = copyDeviceSpecificPreference(kNextCarrierBundleUpdateCheckKey, std::nullopt);
        return v && v->isDate() ? v->dateValue() : 0.0;
    }

    std::shared_ptr<CarrierSettings> settings_ = CarrierSettings::create();
    std::shared_ptr<carrier::testing::LogCapture> logs_;
    // The refresh callbacks may run on another thread than the one that reads the counters.
    std::atomic<int> carrierRefreshes_{0};
    std::atomic<int> operatorRefreshes_{0};
    bool internet_ = false;
};

TEST_F(CarrierBundleHandlerTest, OperatorBundleFollowsTheRegisteredNetwork) {
    makeBundle(systemLocation(), "310410", "com.quillon.operator410", "2.0",
               plist::Value::dictionary({{"Name", "operator410"}}));
    auto h = makeHandler();
    std::vector<BundleChangeType> fired;
    auto c = event::carrier::operator_bundle_setup.connect(
        [&](BundleChangeType t, WirelessTechnologyList, BundleTechnologyType) { fired.push_back(t); });

    // A PLMN technology without codes matches nothing.
    RegisteredNetworkInfo noCodes;
    noCodes.rat = kRatLTE;
    // The technology is LTE but there is no LTE cell, so there are no codes to build matching
    // information from and no event may follow.
    onQueue(*h, [&] { h->handleRegisteredNetworkInfo_sync(noCodes); });
    EXPECT_TRUE(fired.empty());

    onQueue(*h, [&] { h->handleRegisteredNetworkInfo_sync(lteNetwork("310", "410")); });
    auto op = h->linkedBundleSync(BundleType::kOperator);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->bundle.name, "310410");
    // For an operator the six digits of the network take the place of a full subscriber IMSI.
    EXPECT_EQ(op->matchingInfo->getString(kMatchIMSI), "310410");
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_NE(fired[0], BundleChangeType::kBundleChangeTypeNoChange);
    EXPECT_EQ(operatorRefreshes_.load(), 1);
    // The settings object was made before the handler. It must answer from the bundle that has
    // just been linked, without being created again.
    EXPECT_EQ(settings_->CopyValueFromBundle(kOperatorBundleDomain, "Name", std::nullopt, false)->stringValue(),
              "operator410");

    // The same network again: no match is asked for; one no-change event, then none, no refresh.
    onQueue(*h, [&] { (void)h->matchBundle_sync(true); });
    onQueue(*h, [&] { (void)h->matchBundle_sync(true); });
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1], BundleChangeType::kBundleChangeTypeNoChange);
    EXPECT_EQ(operatorRefreshes_.load(), 1);
    EXPECT_TRUE(logged("Not sending any event for BundleType::kOperator"));
    // The listener writes to a vector local to this test, so it has to go before the vector does.
    c.disconnect();
}

TEST_F(CarrierBundleHandlerTest, RegistrationOfTheFirstStackMatchesTheOperator) {
    makeBundle(systemLocation(), "310410", "com.quillon.operator410", "2.0",
               plist::Value::dictionary({{"Name", "operator410"}}));
    auto h = makeHandler();
    // Another stack's registration is not this handler's.
    event::global::registeredNetworkInfo.fire(NetworkInstance::kTwo, {}, lteNetwork("310", "410"));
    drain();
    // An empty job waits for the jobs queued before it. Without it the link could be read before a
    // wrongly accepted registration was handled, and the check below would pass for the wrong
    // reason.
    onQueue(*h, [] {});
    auto before = h->linkedBundleSync(BundleType::kOperator);
    // No link at all and a link without a bundle name both count as unmatched.
    EXPECT_TRUE(!before || before->bundle.name.empty());
    event::global::registeredNetworkInfo.fire(NetworkInstance::kOne, {}, lteNetwork("310", "410"));
    drain();
    onQueue(*h, [] {});
    auto op = h->linkedBundleSync(BundleType::kOperator);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->bundle.name, "310410");
}

TEST_F(CarrierBundleHandlerTest, SupportedPlmnMatchesTheOperatorWithTheCarrierInformation) {
    makeBundle(systemLocation(), "310410", "com.quillon.att", "3.0",
               plist::Value::dictionary({{"Name", "carrier"},
                                         {"SupportedPLMNs", plist::Value::array({"310380", "310260"})}}));
    auto h = makeHandler();
    // The first six digits, 310410, are the name of the bundle made above, and that is how the SIM
    // finds it.
    const plist::Value sim = plist::Value::dictionary({{kMatchIMSI, "310410123456789"}, {kMatchICCID, "8901410321111851072"}});
    BundleMatchOutcome carrier;
    onQueue(*h, [&] { carrier = h->matchCarrierBundle_sync(sim, std::nullopt, WirelessTechnologyList(36), true); });
    EXPECT_NE(carrier.change, BundleChangeType::kBundleChangeTypeNoChange);
    EXPECT_TRUE(carrier.sentSetupInfo);
    EXPECT_EQ(carrierRefreshes_.load(), 1);
    // A carrier match also publishes the bundle's name in the preferences.
    EXPECT_EQ(copyPreferenceValue("com.quillon.telvane", "CarrierBundleName", std::nullopt)->stringValue(), "310410");

    // 310260 is in the carrier bundle's list of supported networks, so the operator is matched
    // with the SIM's own information. The next checks show it: the full IMSI is kept instead of
    // "310260", and the bundle found is the carrier's 310410.
    onQueue(*h, [&] { h->handleRegisteredNetworkInfo_sync(lteNetwork("310", "260")); });
    auto op = h->linkedBundleSync(BundleType::kOperator);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->matchingInfo->getString(kMatchIMSI), "310410123456789");
    EXPECT_EQ(op->bundle.name, "310410");

    // A PLMN outside the list is looked up on its own and logged.
    onQueue(*h, [&] { h->handleRegisteredNetworkInfo_sync(lteNetwork("311", "480")); });
    EXPECT_TRUE(logged("Current PLMN 311-480 is not present in the Supported PLMNs"));
    // With 311480 outside the list, the SIM's IMSI is replaced by the six digits of the network.
    EXPECT_EQ(h->linkedBundleSync(BundleType::kOperator)->matchingInfo->getString(kMatchIMSI), "311480");
}

TEST_F(CarrierBundleHandlerTest, UnknownNetworkFallsBackToTheEquivalentBundle) {
    // The default bundle's equivalent table says 310-260 is served by the bundle "310410".
    const std::string def = makeBundle(systemLocation(), "Default.bundle", "com.quillon.default", "1.0",
                                       plist::Value::dictionary({{"Name", "default"},
                                                                 {"EquivalentBundleTableFileName", "eq.txt"},
                                                                 {"EquivalentBundleTableVersion", "1"}}));
    // The first line is taken as the version line, so the entry has to start on the second. The
    // file is added after makeBundle() has signed the folder, which is why the folder is signed
    // again below.
    std::ofstream(def + "/eq.txt") << "version 1\n310260|310410\n";
    ASSERT_TRUE(kestros::security::folder::sign(def, signer()));
    makeBundle(systemLocation(), "310410", "com.quillon.op", "2.0", plist::Value::dictionary({{"Name", "op"}}));
    auto h = makeHandler();
    // No bundle is named 310260. The table turns it into 310410, and the match is repeated with
    // that.
    onQueue(*h, [&] { h->handleRegisteredNetworkInfo_sync(lteNetwork("310", "260")); });
    EXPECT_TRUE(logged("Found equivalent matching info: "));
    auto op = h->linkedBundleSync(BundleType::kOperator);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->bundle.name, "310410");
    // The matching information itself is replaced by the equivalent network, not just the bundle
    // that was found.
    EXPECT_EQ(op->matchingInfo->getString(kMatchIMSI), "310410");
}

TEST_F(CarrierBundleHandlerTest, AnUnknownLookupTriesTheEquivalentNetwork) {
    const std::string def = makeBundle(systemLocation(), "Default.bundle", "com.quillon.default", "1.0",
                                       plist::Value::dictionary({{"Name", "default"},
                                                                 {"EquivalentBundleTableFileName", "eq.txt"},
                                                                 {"EquivalentBundleTableVersion", "1"}}));
    std::ofstream(def + "/eq.txt") << "version 1\n310260|310410\n";
    ASSERT_TRUE(kestros::security::folder::sign(def, signer()));
    makeBundle(systemLocation(), "310410", "com.quillon.op", "2.0", plist::Value::dictionary({{"Name", "op"}}));
    // With this bundle on disk, a lookup that finds nothing better has a named result, which is
    // what starts the extended lookup.
    makeBundle(systemLocation(), "Unknown.bundle", "com.quillon.unknown", "1.0", plist::Value::dictionary({}));
    auto h = makeHandler();
    struct Case {
        const char* imsi;
        const char* found;
    };
    // An IMSI too short to split into MCC and MNC stays with the unknown bundle.
    for (const Case& c : {Case{"310260123456789", "310410"}, Case{"3102", "Unknown.bundle"}}) {
        SCOPED_TRACE(c.imsi);
        logs_->clear();
        EXPECT_EQ(h->lookupCarrierBundleSync(plist::Value::dictionary({{kMatchIMSI, c.imsi}})).name, c.found);
        EXPECT_TRUE(logged("Looked bundle is unknown bundle, extending the lookup to equivalent bundles"));
    }
    // The log was cleared at the start of the second case, so this speaks for the short IMSI
    // alone: it never got as far as an equivalent match.
    EXPECT_FALSE(logged("Matched bundle using equivalent bundle is: "));
}

TEST_F(CarrierBundleHandlerTest, IdenticalLookupsAskTheServerOnceAndEmptyInformationIsRefused) {
    makeBundle(systemLocation(), "310410", "com.quillon.att", "3.0", plist::Value::dictionary({{"Name", "carrier"}}));
    auto h = makeHandler();
    // The extra key is not part of the matching information. It must not get in the way of the
    // cached answer, and further down, where it stands alone, nothing is left to look up.
    const plist::Value sim = plist::Value::dictionary({{kMatchIMSI, "310410123456789"}, {"Ignored", "x"}});
    MatchedBundle first = h->lookupCarrierBundleSync(sim);
    MatchedBundle second = h->lookupCarrierBundleSync(sim);
    EXPECT_EQ(first.name, "310410");
    EXPECT_EQ(second.name, "310410");
    drain();
    // Both lookups gave the right name, so the count of server results is what shows that the
    // second came from the cache.
    EXPECT_EQ(logs_->count("to lookup bundle, received result"), 1u);
    EXPECT_TRUE(logged("Bundle lookup result is already cached, returning result"));

    // After filtering, the information is empty. The lookup then answers with a bundle without a
    // name.
    EXPECT_TRUE(h->lookupCarrierBundleSync(plist::Value::dictionary({{"Ignored", "x"}})).name.empty());
    EXPECT_TRUE(logged("Invalid carrier info for "));
}

TEST_F(CarrierBundleHandlerTest, BootstrapProfileMatchesWithItsNonEmptyFields) {
    auto h = makeHandler();
    // A missing profile must leave the method early, before any matching information is built.
    onQueue(*h, [&] { h->handleBootstrapProfile_sync(std::nullopt); });
    EXPECT_TRUE(logged("Bootstrap profile isn't set, not processing"));

    onQueue(*h, [&] { h->handleBootstrapProfile_sync(BootstrapProfile{"310", "410", "", "BA", "8901"}); });
    EXPECT_TRUE(logged("Not adding GID1 as it is empty"));
    auto boot = h->linkedBundleSync(BundleType::kBootstrap);
    ASSERT_TRUE(boot && boot->matchingInfo);
    // The profile's two codes are joined into one text, in the same form as for an operator.
    EXPECT_EQ(boot->matchingInfo->getString(kMatchIMSI), "310410");
    EXPECT_EQ(boot->matchingInfo->getString(kMatchGID2), "BA");
    // The empty field is left out altogether and not stored as an empty text, so it takes no part
    // in the match.
    EXPECT_FALSE(boot->matchingInfo->contains(kMatchGID1));
}

TEST_F(CarrierBundleHandlerTest, UnchangedDefaultMatchSendsNoSecondEvent) {
    // The default bundle is already matched when this returns. The listener is connected later, so
    // it does not see that first event, and both calls below find nothing new.
    auto h = makeHandler();
    std::vector<BundleChangeType> fired;
    auto c = event::carrier::default_bundle_setup.connect([&](BundleChangeType t) { fired.push_back(t); });
    onQueue(*h, [&] { (void)h->matchDefaultBundle_sync(); });
    onQueue(*h, [&] { (void)h->matchDefaultBundle_sync(); });
    // The first repeat reports that nothing has changed; the second stays silent.
    EXPECT_EQ(fired, std::vector<BundleChangeType>{BundleChangeType::kBundleChangeTypeNoChange});
    EXPECT_TRUE(logged("Not sending any event for "));
    c.disconnect();
}

TEST_F(CarrierBundleHandlerTest, RadioSimModeGatesTheDataEventAndDefaultChangesReissueUpdates) {
    makeBundle(systemLocation(), "310410", "com.quillon.att", "3.0", plist::Value::dictionary({{"Name", "carrier"}}));
    auto h = makeHandler();
    int dataEvents = 0;
    std::vector<std::string> order;
    auto c1 = event::carrier::cellular_data_bundle_updated.connect([&] { ++dataEvents; });
    auto c2 = event::carrier::carrier_bundle_setup.connect(
        [&](BundleChangeType t, WirelessTechnologyList, BundleTechnologyType) { order.push_back("carrier " + toString(t)); });
    auto c3 = event::carrier::default_bundle_setup.connect([&](BundleChangeType t) { order.push_back("default " + toString(t)); });
    const plist::Value sim = plist::Value::dictionary({{kMatchIMSI, "310410123456789"}, {kMatchICCID, "8901410321111851072"}});
    onQueue(*h, [&] {
        // The mode is set in the same queue job as the match, so no other work can come between
        // them.
        h->setRadioSimMode_sync(2);
        (void)h->matchCarrierBundle_sync(sim, std::nullopt, WirelessTechnologyList(36), true);
    });
    // The carrier bundle itself was matched. The mode holds back just the separate event for
    // cellular data.
    EXPECT_EQ(dataEvents, 0);
    EXPECT_TRUE(logged("Not sending cellular data bundle changed event due to radio SIM mode: kModeTwo"));

    // A changed default bundle re-issues an update for the carrier, which has information.
    order.clear();
    onQueue(*h, [&] {
        h->setRadioSimMode_sync(1);
        // The event is sent by hand, without a change on disk, so what follows comes from the
        // event's type alone.
        h->sendBundleEvent_sync(BundleType::kDefault, BundleChangeType::kBundleChangeTypeUpdate);
    });
    // Listeners must hear of the default bundle first and of the carrier second. The carrier gets
    // its update although its own bundle has not changed. No operator was matched here, so nothing
    // is reissued for one.
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].rfind("default ", 0), 0u);
    EXPECT_EQ(order[1].rfind("carrier ", 0), 0u);
    // Mode 1 lets the event through, once for the whole sequence.
    EXPECT_EQ(dataEvents, 1);
    EXPECT_TRUE(logged("Default bundle is updated, issuing update for BundleType::kCarrier"));

    onQueue(*h, [&] { h->dumpState_sync(); });
    EXPECT_TRUE(logged("      Carrier Bundle Dump State"));
    EXPECT_TRUE(logged("Current Network MCC : < Not Present >"));
    c1.disconnect();
    c2.disconnect();
    c3.disconnect();
}

TEST_F(CarrierBundleHandlerTest, SimilarCheckAsksTheServerOnlyForNewInformationOrAMultimodeTechnology) {
    makeBundle(systemLocation(), "310410", "com.quillon.att", "3.0", plist::Value::dictionary({{"Name", "carrier"}}));
    auto h = makeHandler();
    const plist::Value single = plist::Value::dictionary({{kMatchIMSI, "310410123456789"}});
    const plist::Value multi = plist::Value::dictionary({{kMatchIMSI, "310410123456789"}, {kMatch1xIMSI, "310410987654321"}});
    struct Step {
        const char* what;
        // A reference, so single and multi have to outlive the table of steps.
        const plist::Value& info;
        uint32_t technology;
        bool checkSimilar;
        size_t asked;  // match requests sent so far
    };
    // The steps share one handler and build on each other, so their order matters and asked is a
    // running total. The information with a second, 1x IMSI counts as multimode. Going from 36 to
    // 32 with a single IMSI asks nothing, while going from 32 to 36 with both IMSIs sends the
    // third request. The last step repeats the one before it, but with the similar check off it is
    // sent all the same, which makes four.
    const Step steps[] = {
        {"first information", single, 36, true, 1},
        {"same information, new technology, single mode", single, 32, true, 1},
        {"new information", multi, 32, true, 2},
        {"same information, new technology, multimode", multi, 36, true, 3},
        {"same information and technology", multi, 36, true, 3},
        {"no similar check", multi, 36, false, 4},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        onQueue(*h, [&] {
            (void)h->matchCarrierBundle_sync(s.info, std::nullopt, WirelessTechnologyList(s.technology), s.checkSimilar);
        });
        drain();
        // Counting the request lines in the log shows whether the server was asked; the bundle
        // found is the same either way.
        EXPECT_EQ(logs_->count("BundleType::kCarrier: Sent request "), s.asked);
    }
    EXPECT_TRUE(logged("BundleType::kCarrier: Request to initialize bundle, but the matching information and tech have "
                       "not changed. Not processing further"));
    EXPECT_TRUE(logged("BundleType::kCarrier: Not doing similar check"));
    // This comes from the second step: technology 36 is printed as GSM/UMTS and LTE, 32 as LTE
    // alone.
    EXPECT_TRUE(logged("BundleType::kCarrier: Wireless tech has changed from (GSM/UMTS, LTE) to (LTE)"));
}

TEST_F(CarrierBundleHandlerTest, ChangedInformationStartsAnUpdateCheckOnlyAfterTheFirstMatch) {
    makeBundle(systemLocation(), "310410", "com.quillon.att", "3.0", plist::Value::dictionary({{"Name", "carrier"}}));
    auto h = makeHandler();
    const std::string toSubscriber = "to BundleUpdateCheckTrigger::kSubscriberInfoChanged";
    const std::string toBootstrap = "to BundleUpdateCheckTrigger::kBootstrapSubscriberInfoChanged";
    // Both bundle types get their first information here. There is nothing earlier to compare it
    // with, so neither may start an update check.
    onQueue(*h, [&] {
        (void)h->matchCarrierBundle_sync(plist::Value::dictionary({{kMatchIMSI, "310410123456789"}}), std::nullopt,
                                         WirelessTechnologyList(36), true);
        (void)h->matchBootstrapBundle_sync(plist::Value::dictionary({{kMatchIMSI, "310410"}}), std::nullopt, true);
    });
    EXPECT_FALSE(logged(toSubscriber));
    EXPECT_FALSE(logged(toBootstrap));
    // The IMSI differs in its last digit and still begins with 310410. The check is therefore
    // started by the changed information, not by a change of bundle.
    onQueue(*h, [&] {
        (void)h->matchCarrierBundle_sync(plist::Value::dictionary({{kMatchIMSI, "310410123456780"}}), std::nullopt,
                                         WirelessTechnologyList(36), true);
    });
    EXPECT_TRUE(logged(toSubscriber));
    // The bootstrap bundle has a trigger of its own, here set off by the step from 310410 to
    // 310411.
    onQueue(*h, [&] {
        (void)h->matchBootstrapBundle_sync(plist::Value::dictionary({{kMatchIMSI, "310411"}}), std::nullopt, true);
    });
    EXPECT_TRUE(logged(toBootstrap));
}

TEST_F(CarrierBundleHandlerTest, SetupInformationIsSentOnChangeAndLoggedMasked) {
    makeBundle(systemLocation(), "310410", "com.quillon.att", "3.0", plist::Value::dictionary({{"Name", "carrier"}}));
    auto h = makeHandler();
    std::vector<plist::Value> infos;
    // Only the matching information is kept, because the test is about what listeners receive
    // compared with what the log shows.
    auto c = event::carrier::carrier_bundle_setup_info.connect(
        [&](BundleTechnologyType, BundleChangeType, plist::Value matching, plist::Value) { infos.push_back(matching); });
    const std::string imsi = "310410123456789", iccid = "8901410321111851072";
    const plist::Value sim = plist::Value::dictionary({{kMatchIMSI, imsi}, {kMatchICCID, iccid}, {"Other", "x"}});
    BundleMatchOutcome first, second;
    onQueue(*h, [&] {
        first = h->matchCarrierBundle_sync(sim, plist::Value::dictionary({{"ActivationState", "Activated"}}),
                                           WirelessTechnologyList(36), true);
        // The SIM, activation state and technology are the same as before, so this outcome must
        // report that no setup information went out.
        second = h->matchCarrierBundle_sync(sim, plist::Value::dictionary({{"ActivationState", "Activated"}}),
                                            WirelessTechnologyList(36), true);
        // The dump writes the handler's state to the log, so the search for unmasked identifiers
        // below covers those lines too.
        h->dumpState_sync();
    });
    EXPECT_TRUE(first.sentSetupInfo);
    EXPECT_FALSE(second.sentSetupInfo);
    ASSERT_EQ(infos.size(), 1u);
    // Listeners get the real IMSI. Masking applies to the log and must not reach the event.
    EXPECT_EQ(infos[0].getString(kMatchIMSI), imsi);
    // Keys that play no part in matching are removed before the event is fired.
    EXPECT_FALSE(infos[0].contains("Other"));
    EXPECT_TRUE(logged("BundleType::kCarrier: Not sending bundle setup event because nothing has changed"));
    EXPECT_TRUE(logged("Filtered out carrier info: "));
    EXPECT_TRUE(logged("Firing event 'carrier_bundle_setup_info'"));
    // The masked form must be there. Otherwise the loop below could pass simply because the
    // identifier was never logged.
    EXPECT_TRUE(logged(entitlements::maskIdentifier(imsi)));
    for (const auto& line : logs_->lines()) {
        EXPECT_EQ(line.find(imsi), std::string::npos) << line;
        EXPECT_EQ(line.find(iccid), std::string::npos) << line;
    }
    c.disconnect();
}

TEST_F(CarrierBundleHandlerTest, LinkedBundlesAnswerAsTheSetupInformation) {
    makeBundle(systemLocation(), "310410", "com.quillon.att", "3.0", plist::Value::dictionary({{"Name", "carrier"}}));
    auto h = makeHandler();
    const plist::Value sim = plist::Value::dictionary({{kMatchIMSI, "310410123456789"}, {kMatchICCID, "8901410321111851072"}});
    onQueue(*h, [&] {
        (void)h->matchCarrierBundle_sync(sim, plist::Value::dictionary({{"ActivationState", "Activated"}}),
                                         WirelessTechnologyList(36), true);
    });
    // A caller that missed the event can ask for the same technology, matching information and
    // activation information later. The activation dictionary passed with the match has to come
    // back unchanged.
    const auto carrier = h->getLinkedBundlesSync(BundleType::kCarrier);
    EXPECT_EQ(carrier.technology, kBundleTechnologySimBased);
    ASSERT_TRUE(carrier.matchingInfo);
    EXPECT_EQ(carrier.matchingInfo->getString(kMatchIMSI), "310410123456789");
    ASSERT_TRUE(carrier.activationInfo);
    EXPECT_EQ(carrier.activationInfo->getString("ActivationState"), "Activated");
    // Only the two SIM bundles have setup information; an unmatched one answers empty.
    for (BundleType t : {BundleType::kCarrier_2, BundleType::kOperator}) {
        const auto other = h->getLinkedBundlesSync(t);
        EXPECT_EQ(other.technology, kBundleTechnologyTypeUnknown) << toString(t);
        EXPECT_FALSE(other.matchingInfo) << toString(t);
    }
}

TEST_F(CarrierBundleHandlerTest, FirstStartSavesARegularDateThatARestartKeeps) {
    const double start = kestros::time::absoluteTime();
    double date = 0;
    {
        // The block destroys this handler before the next one is made, so the second start knows
        // the schedule only through the saved preference.
        auto h = makeHandler();
        EXPECT_EQ(h->updateUpon(), CheckBundleUpdateUpon::kRegularTimerExpiry);
        EXPECT_EQ(h->updateTrigger(), BundleUpdateCheckTrigger::kPeriodicCheck);
        date = savedDate();
        // A regular check is placed 8 to 14 days ahead, counted in seconds.
        EXPECT_GE(date - start, 8 * 86400.0);
        EXPECT_LE(date - start, 14 * 86400.0);
        EXPECT_TRUE(logged("No saved update date in preferences file"));
    }
    {
        auto h = makeHandler();
        // A start with a saved date in the future arms a timer for that date and picks no new one.
        // The state differs from that of the first start, which tells the two paths apart.
        EXPECT_EQ(h->updateUpon(), CheckBundleUpdateUpon::kTimerExpiry);
        EXPECT_EQ(savedDate(), date);
        EXPECT_TRUE(logged("Retrieved next update from preferences file: "));
        EXPECT_EQ(h->queue()->syncValue([&] { return h->pendingUpdateTimerName(); }), "Carrier bundle update timer");
        // The timer fires at the saved date; without subscriber information the check waits for it.
        advance(std::chrono::seconds(int64_t(date - start) + 1));
        EXPECT_TRUE(logged("Carrier bundle update timer has fired"));
        // An empty name means that no timer is pending. The fired timer is not armed again while
        // the check waits for a subscriber.
        EXPECT_EQ(h->queue()->syncValue([&] { return h->pendingUpdateTimerName(); }), "");
        EXPECT_EQ(h->updateUpon(), CheckBundleUpdateUpon::kSubscriberInformationAvailable);
    }
    // A saved date in the past: no timer, the check waits for subscriber information.
    drain();
    // The earlier handlers may have logged that they scheduled a check, so those lines must go
    // before the log is searched for one.
    logs_->clear();
    auto h = makeHandler();
    // The clock was moved past the saved date above, so this start finds it overdue.
    EXPECT_EQ(h->updateUpon(), CheckBundleUpdateUpon::kSubscriberInformationAvailable);
    EXPECT_FALSE(logged("Scheduling a carrier bundle update check"));
}

TEST_F(CarrierBundleHandlerTest, UpdateResultsChooseTheNextCheck) {
    struct Case {
        BundleUpdateResults results;
        CheckBundleUpdateUpon upon;
        BundleUpdateCheckTrigger trigger;
        double minSeconds, maxSeconds;
    };
    // The tests look at the results alone, so one fixed value stands in for the bundle of each
    // pair.
    auto r = [](std::initializer_list<BundleUpdateResult> list) {
        BundleUpdateResults out;
        for (auto v : list) out.emplace_back(plist::Value("b"), v);
        return out;
    };
    // Three outcomes are told apart. No update and an unknown result plan a regular check and
    // leave the trigger as it was. Failures, a refused update and an empty list plan a check
    // within 1 to 24 hours and switch to the shorter periodic trigger. A new update plans a
    // regular check and sets the trigger back to the periodic one.
    const Case cases[] = {
        {r({BundleUpdateResult::kNoUpdate}), CheckBundleUpdateUpon::kRegularTimerExpiry,
         BundleUpdateCheckTrigger::kUser, 8 * 86400.0, 14 * 86400.0},
        {r({BundleUpdateResult::kUnknown}), CheckBundleUpdateUpon::kRegularTimerExpiry,
         BundleUpdateCheckTrigger::kUser, 8 * 86400.0, 14 * 86400.0},
        {r({BundleUpdateResult::kFailedToReachServer, BundleUpdateResult::kDownloadFailed}),
         CheckBundleUpdateUpon::kRegularShorterTimerExpiry, BundleUpdateCheckTrigger::kShorterPeriodicCheck, 3600.0,
         24 * 3600.0},
        {r({}), CheckBundleUpdateUpon::kRegularShorterTimerExpiry, BundleUpdateCheckTrigger::kShorterPeriodicCheck,
         3600.0, 24 * 3600.0},
        {r({BundleUpdateResult::kNewUpdateRefused}), CheckBundleUpdateUpon::kRegularShorterTimerExpiry,
         BundleUpdateCheckTrigger::kShorterPeriodicCheck, 3600.0, 24 * 3600.0},
        {r({BundleUpdateResult::kNewUpdate}), CheckBundleUpdateUpon::kRegularTimerExpiry,
         BundleUpdateCheckTrigger::kPeriodicCheck, 8 * 86400.0, 14 * 86400.0},
    };
    auto h = makeHandler();
    for (const auto& c : cases) {
        onQueue(*h, [&] {
            // Both values are set again for each case so that nothing carries over. None of the
            // cases expects kTimerExpiry, and kUser remains only where the trigger was left alone.
            h->setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerExpiry, BundleUpdateCheckTrigger::kUser);
            h->handleUpdateResults_sync(c.results);
        });
        EXPECT_EQ(h->updateUpon(), c.upon) << toString(c.results);
        EXPECT_EQ(h->updateTrigger(), c.trigger) << toString(c.results);
        const double ahead = savedDate() - kestros::time::absoluteTime();
        EXPECT_GE(ahead, c.minSeconds) << toString(c.results);
        EXPECT_LE(ahead, c.maxSeconds) << toString(c.results);
    }
    // An unreachable server waits for the internet; only that state starts a check on its arrival.
    onQueue(*h, [&] { h->handleUpdateResults_sync(r({BundleUpdateResult::kFailedToReachServer})); });
    EXPECT_EQ(h->updateUpon(), CheckBundleUpdateUpon::kInternetAvailable);
    drain();
    logs_->clear();
    // The state is set and the arrival reported in one queue job, so the handler cannot move to
    // another state in between.
    onQueue(*h, [&] {
        h->setUpdateUpon_sync(CheckBundleUpdateUpon::kTimerExpiry);
        h->internetAvailable_sync(true);
    });
    EXPECT_FALSE(logged("Internet available, checking for bundle update"));
    onQueue(*h, [&] {
        h->setUpdateUpon_sync(CheckBundleUpdateUpon::kInternetAvailable);
        h->internetAvailable_sync(true);
    });
    EXPECT_TRUE(logged("Internet available, checking for bundle update"));
}

TEST_F(CarrierBundleHandlerTest, UpdateCriteriaNameTheBundleOnlyBeyondThePrefix) {
    // This identifier is nothing but the common prefix, so there is no name of its own behind it
    // to send. The other bundle has "vz" there.
    makeBundle(systemLocation(), "310410", "com.quillon.", "3.0", plist::Value::dictionary({{"Name", "bare"}}));
    makeBundle(systemLocation(), "311480", "com.quillon.vz", "4.0", plist::Value::dictionary({{"Name", "named"}}));
    struct Case {
        const char* imsi;
        bool named;
    };
    for (const Case& c : {Case{"310410123456789", false}, Case{"311480123456789", true}}) {
        SCOPED_TRACE(c.imsi);
        // Set before the handler exists, so the check further down goes straight to the server and
        // does not wait.
        internet_ = true;
        auto h = makeHandler();
        const plist::Value sim = plist::Value::dictionary({{kMatchIMSI, c.imsi}, {kMatchICCID, "8901410321111851072"}});
        logs_->clear();
        onQueue(*h, [&] {
            (void)h->matchCarrierBundle_sync(sim, std::nullopt, WirelessTechnologyList(36), true);
            // Called in the same job as the match, so it runs before any check that the match
            // itself has posted.
            h->checkBundleUpdate_sync();
        });
        drain();
        std::string request;
        // If more than one such line was logged, the last is kept.
        for (const auto& l : logs_->lines())
            if (l.find(" to check bundle update") != std::string::npos) request = l;
        ASSERT_FALSE(request.empty());
        EXPECT_TRUE(logged("No matching info for BundleType::kOperator"));
        // Entry A is sent in any case; entry B and the device's bundle only for a name beyond "com.quillon.".
        EXPECT_NE(request.find("InternationalMobileSubscriberIdentity"), std::string::npos);
        // Counts how often a text occurs within the one request line, since one line holds all the
        // entries.
        auto count = [&](const std::string& text) {
            size_t n = 0;
            for (size_t at = request.find(text); at != std::string::npos; at = request.find(text, at + 1)) ++n;
            return n;
        };
        // The default bundle always adds both of its entries.
        EXPECT_EQ(count("BundleIDOnTheDevice"), c.named ? 4u : 2u);
        EXPECT_EQ(count("kBundleNameToCheckForUpdate"), c.named ? 2u : 1u);
        EXPECT_EQ(request.find("vz") != std::string::npos, c.named);
        // The handler is destroyed and its remaining work drained before the next case starts
        // another on the same device root.
        h.reset();
        drain();
    }
}

// Needs no fixture, as the answer depends on nothing but the two arguments.
TEST(TetheringEditingTest, MandatoryVerifyListDecides) {
    using V = plist::Value;
    struct Case {
        const char* what;
        std::optional<V> verify;
        std::optional<std::string> name;
        bool allowed;
    };
    // Editing is allowed when there is a SIMs list and the bundle's name is not in it, so an empty
    // list allows it. A missing or wrongly typed setting, or no bundle name, means no. The number
    // 5 shows that an element that is not text is passed over and the name after it is still
    // found.
    const Case cases[] = {
        {"empty list", V::dictionary({{"SIMs", V::array({})}}), "310410", true},
        {"name listed", V::dictionary({{"SIMs", V::array({V(5), "310410"})}}), "310410", false},
        {"other names", V::dictionary({{"SIMs", V::array({"311480"})}}), "310410", true},
        {"no setting", std::nullopt, "310410", false},
        {"not a dictionary", V::array({}), "310410", false},
        {"no list", V::dictionary({{"SIMs", "310410"}}), "310410", false},
        {"no data bundle", V::dictionary({{"SIMs", V::array({})}}), std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(tetheringEditingAllowed(c.verify, c.name), c.allowed) << c.what;
}

TEST_F(CarrierBundleHandlerTest, CheckWaitsForSubscriberThenInternetThenAsksTheServer) {
    makeBundle(systemLocation(), "310410", "com.quillon.att", "3.0", plist::Value::dictionary({{"Name", "carrier"}}));
    auto h = makeHandler();
    // No SIM has been matched yet, so the check cannot be sent and is put off until there is one.
    onQueue(*h, [&] { h->checkBundleUpdate_sync(); });
    EXPECT_EQ(h->updateUpon(), CheckBundleUpdateUpon::kSubscriberInformationAvailable);
    // Subscriber information arrives: the posted user check finds no internet.
    const plist::Value sim = plist::Value::dictionary({{kMatchIMSI, "310410123456789"}, {kMatchICCID, "8901410321111851072"}});
    // The match supplies what the check was waiting for and starts it again as a user check. The
    // fixture reports no internet, so it stops at the next condition and keeps the user trigger.
    onQueue(*h, [&] { (void)h->matchCarrierBundle_sync(sim, std::nullopt, WirelessTechnologyList(36), true); });
    EXPECT_TRUE(logged("Subscriber information available, checking for bundle update"));
    EXPECT_EQ(h->updateUpon(), CheckBundleUpdateUpon::kInternetAvailable);
    EXPECT_EQ(h->updateTrigger(), BundleUpdateCheckTrigger::kUser);
    // internet_ is still false, so the arrival reported here has to be enough to send the request.
    onQueue(*h, [&] { h->internetAvailable_sync(true); });
    EXPECT_TRUE(logged("to check bundle update"));
    EXPECT_TRUE(logged("BundleIDOnTheDevice"));
}

TEST(CarrierBundleMetricsTest, ScheduleDaysAndEncodings) {
    const double now = kestros::time::absoluteTime();
    // Whole days are counted and the rest is dropped: just under 48 hours gives 1. The 30 seconds
    // on either side of the limit keep the result steady while the test runs.
    EXPECT_EQ(daysUntilDate(now + 47 * 3600 + 59 * 60 + 30), 1);
    EXPECT_EQ(daysUntilDate(now + 48 * 3600 + 30), 2);
    // A date that has passed gives 0, not a negative number.
    EXPECT_EQ(daysUntilDate(now - 3600), 0);
    // These encodings are pinned as plain numbers, so a change in how the enumerations map to
    // metrics shows up here.
    EXPECT_EQ(bundleKindMetricValue(BundleType::kCarrier_2), 1);
    EXPECT_EQ(bundleKindMetricValue(BundleType::kDefault), 3);
    EXPECT_EQ(bundleKindMetricValue(BundleType::kBootstrap), 4);
    EXPECT_EQ(updateTriggerMetricValue(BundleUpdateCheckTrigger::kUser), 6);
    EXPECT_EQ(updateFailureMetricValue(BundleUpdateResult::kNewUpdateFailed), 4);
    // A result that is no failure still gets a number, here 1.
    EXPECT_EQ(updateFailureMetricValue(BundleUpdateResult::kNoUpdate), 1);
}

}  // namespace
