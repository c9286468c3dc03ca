// The registration cache, the card's identities (the "sims" property, ISIM files, USIM
// fallback), the supplementary-services configuration and the secondary device's relay-account
// registration through the entry points other units call.
#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Modules/IMS/ImsConfig.h"
#include "QRM/Source/Common/QRMLog.h"
#include "QRM/Modules/IMS/tests/SDRegistrationFixture.h"
#include "kestros/qpc/Convert.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEvents.h"
#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Location/FNKLocationBasedCountryDetermination.h"
#include "kestros/fku/RestModule.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/device/DeviceInfo.h"
#include "Telvane/Source/IPTelephony/TelephonyPreferences.h"

using namespace sdtest;
using kestros::plist::Value;

namespace {

// Adds to the registration fixture a record of the announced IMS identities, a writer for carrier
// bundles and builders for the "sims" property. Its tests change process-wide state (product
// capabilities, the relayed value source, preferences, device answers), so whatever a new test
// changes there must also be put back in TearDown or by the test itself.
class SDSimTest : public SDRegistrationTest {
protected:
    void SetUp() override {
        SDRegistrationTest::SetUp();
        imsInfoConnection = event::subscriber::ims_info_ready.connect([this](event::subscriber::ImsInfoPtr info) {
            // The signal may fire on another thread than the test's, hence the lock. Each record
            // is kept in order, so tests can count announcements as well as read the last one.
            std::lock_guard lock(eventsMutex);
            imsInfos.push_back(info);
        });
    }
    void TearDown() override {
        // Disconnecting comes first, so that an announcement caused by the resets below can no
        // longer reach the list. The base fixture is torn down last, mirroring SetUp.
        imsInfoConnection.disconnect();
        CarrierSettings::getInstance()->unloadAll();
        ims::config::setRelayedValueSource(nullptr);
        // These capabilities are shared by the whole process. A secondary flag left on would make
        // the next test's manager ignore its card.
        getProductCapabilities().fPhoneServicesSecondary = false;
        getProductCapabilities().fXcapAndCellInformation = true;
        PhoneServicesInterface::setInstance(nullptr);
        QRMLog::instance().setGlobalLogging(true, false, 0);
        kestros::device::setAnswerForTests("InternalBuild", Value(false));
        SDRegistrationTest::TearDown();
    }
    // The carrier bundle with an "IMSConfig" section and, when given, Wi-Fi calling tech settings.
    void carrierBundle(Value imsConfig, bool techSettings = false) {
        std::vector<kestros::plist::Entry> entries{{"IMSConfig", std::move(imsConfig)}};
        if (techSettings) entries.emplace_back("TechSettings", Value::dictionary({{"IPSecMTU", Value::integer(int64_t{1400})}}));
        // The counter gives each bundle of a test its own file, carrier1.plist, then
        // carrier2.plist, so a second bundle does not overwrite the first.
        const auto path = root() / ("carrier" + std::to_string(++files) + ".plist");
        // A failed write returns from this helper alone; the calling test goes on with the bundle
        // it had before.
        ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary(std::move(entries)), kestros::plist::Format::Xml).ok());
        auto settings = CarrierSettings::getInstance();
        settings->reloadPreferences(kCarrierBundleDomain, path.string());
        settings->flush();
    }
    uint32_t mask() {
        uint32_t out = 0;
        // The mask is read on the manager's queue into a local, which relies on onQueue not
        // returning before the block has run.
        onQueue([&out](SystemDeterminationManager& sd) { out = sd.getRegMask_sync(); });
        return out;
    }
    // Takes a bit position and not a mask: position 3 tests the value 8.
    bool bit(uint32_t b) { return mask() & (1u << b); }
    // Builds the property as the bus carries it: an array with exactly one card. The state is
    // passed through unchecked, so a test can hand the parser a value that is out of range.
    static qpc_object_t simsValue(int64_t state, std::vector<int64_t> apps, const char* imsi) {
        auto card = qpc_dictionary_create();
        qpc_dictionary_set_int64(card, "state", state);
        auto list = qpc_array_create();
        for (int64_t a : apps) qpc_array_append_value(list, qpc_int64_create(a));
        qpc_dictionary_set_value(card, "types", list);
        // A null imsi leaves the key out altogether instead of sending an empty string.
        if (imsi) qpc_dictionary_set_string(card, "imsi", imsi);
        auto sims = qpc_array_create();
        qpc_array_append_value(sims, card);
        return sims;
    }
    // A primary device's card without ISIM, with its codes and phone number known.
    void usimCardWithNumber() {
        // The card comes last on purpose. With the codes and the number already there, its arrival
        // completes the identities in one step, and tests that start here can expect exactly one
        // announcement.
        onQueue([](SystemDeterminationManager& sd) {
            sd.subscriberMccMncComputed_sync("310", "26");
            sd.handlePhoneNumberAvailable_sync(std::string("14085550123"));
            sd.handleSimsChanged_sync(parseSimsProperty(simsValue(subscriber::kSimStateReady, {2}, "310260000000001")));
        });
    }
    size_t imsInfoCount() {
        // Draining comes before locking. The signal handler takes the same mutex, so waiting for
        // the queues while holding it could block both sides.
        drain();
        std::lock_guard lock(eventsMutex);
        return imsInfos.size();
    }
    event::subscriber::ImsInfoPtr lastImsInfo() {
        drain();
        std::lock_guard lock(eventsMutex);
        // Null means nothing was announced yet, so a test that is not sure of an announcement has
        // to check before using the result.
        return imsInfos.empty() ? nullptr : imsInfos.back();
    }

    // Members are destroyed in reverse order, so the list below would go before this connection.
    // That is why TearDown disconnects explicitly instead of leaving it to the destructor.
    boost::signals2::scoped_connection imsInfoConnection;
    std::vector<event::subscriber::ImsInfoPtr> imsInfos;
    int files = 0;
};

TEST_F(SDSimTest, TheCacheFollowsTheRecordsTheTransportAndTheNetworkState) {
    // What read() gives is a snapshot, so the cache is read anew after each step below. Before
    // anything has happened the two records already have their names and the transport is unknown.
    auto cached = m->getRegistrationCache().read();
    EXPECT_EQ(cached.current.name, "Current Cache");
    EXPECT_EQ(cached.notified.name, "Notified Cache");
    EXPECT_EQ(cached.transportType, SDRegistrationCache::kTransportUnknown);
    EXPECT_FALSE(cached.onIWLAN);

    qualifyOverWifi();
    onQueue([](SystemDeterminationManager& sd) { sd.handleAppIDChanged_sync("app-7", 1u << 17); });
    cached = m->getRegistrationCache().read();
    EXPECT_TRUE(cached.onIWLAN);
    // The helper names the transport; this fixture's Wi-Fi helper brought no PDN up of its own.
    EXPECT_EQ(cached.transportType, SDRegistrationCache::kTransportUnknown);
    EXPECT_EQ(cached.networkState.applicationId, "app-7");
    EXPECT_EQ(cached.networkState.services, 3u);
    // Wi-Fi and the application id are in place, but the agent has reported no registration. The
    // transport side of the cache moves independently of the registration records.
    EXPECT_FALSE(cached.current.registered);

    playRegistrationActive(3);
    cached = m->getRegistrationCache().read();
    EXPECT_TRUE(cached.current.registered);
    // The active registration reaches both records: the current one and the one already notified.
    EXPECT_TRUE(cached.notified.registered);
    EXPECT_TRUE(cached.notified.wifiContext);
    EXPECT_EQ(cached.current.name, "Current Cache") << "the cache's records keep their names";
    EXPECT_TRUE(registered()) << "readers on other threads answer from the cache";

    // Losing the PDP must clear the iWLAN flag as well, or readers of the cache would go on seeing
    // the old transport.
    onQueue([](SystemDeterminationManager& sd) { sd.handleImsPdpInactive_sync(); });
    cached = m->getRegistrationCache().read();
    EXPECT_FALSE(cached.onIWLAN);
    EXPECT_EQ(cached.transportType, SDRegistrationCache::kTransportUnknown);
}

// The property comes from outside the manager, so the parser has to turn every odd shape into a
// defined result: no cards when the whole value is unusable, a card in the unknown state when just
// one element is.
TEST_F(SDSimTest, TheSimsPropertyReadsEveryShapeWithoutFailing) {
    struct Case {
        const char* name;
        qpc_object_t value;
        size_t cards;
        // Looked at only when cards is not 0; the zeros in the rows without a card are mere
        // fillers.
        int32_t firstState;
    };
    auto notArray = qpc_int64_create(6);
    // An element that is a string still counts as one card. It is not dropped; its state becomes
    // unknown.
    auto oddElements = qpc_array_create();
    qpc_array_append_value(oddElements, qpc_string_create("ready"));
    auto badState = simsValue(42, {5}, nullptr);
    const Case cases[] = {
        {"a ready card", simsValue(subscriber::kSimStateReady, {2, 5}, "001"), 1, subscriber::kSimStateReady},
        {"no array", notArray, 0, 0},
        {"null", nullptr, 0, 0},
        {"an element that is no dictionary", oddElements, 1, subscriber::kSimStateUnknown},
        {"a state out of range", badState, 1, subscriber::kSimStateUnknown},
    };
    for (const auto& c : cases) {
        auto sims = parseSimsProperty(c.value);
        // A wrong count ends the test here, because front() on an empty list is undefined.
        ASSERT_EQ(sims.size(), c.cards) << c.name;
        if (c.cards) {
            EXPECT_EQ(sims.front().state, c.firstState) << c.name;
        }
    }
    auto sims = parseSimsProperty(cases[0].value);
    // The property listed the applications 2 and 5. The expected list names the second one by its
    // constant, which ties the number 5 on the bus to the ISIM.
    EXPECT_EQ(sims.front().applications, (std::vector<int32_t>{2, kSimApplicationIsim}));
    EXPECT_EQ(sims.front().imsi, "001");
}

TEST_F(SDSimTest, TheSimsPropertyOnTheBusReachesTheManager) {
    // The publisher has its own queue and its own bus connection, so the value travels the whole
    // way over the property bus instead of being handed to the manager directly.
    fku::RestModule publisher(kestros::dispatch::Queue::createSerial("sim publisher"), "SimPublisher");
    publisher.connect(createPropertyBusConnection());
    publisher.setProperty("/tvn/props/sims", simsValue(subscriber::kSimStateReady, {2}, "310260000000003"));
    drain();
    std::vector<SDSimRecord> sims;
    // The list is assigned to a local on the manager's queue, so the checks that follow do not
    // touch the manager's own state from the test thread.
    onQueue([&sims](SystemDeterminationManager& sd) { sims = sd.getSims_sync(); });
    ASSERT_EQ(sims.size(), 1u);
    EXPECT_EQ(sims.front().imsi, "310260000000003");
    EXPECT_EQ(sims.front().state, subscriber::kSimStateReady);
}

// Without an ISIM the identities are derived from the IMSI, the MCC and the MNC. The same entry
// point that sets the mask bit for a ready card takes it back when the card reports that it is
// gone.
TEST_F(SDSimTest, AUsimCardGivesTheFallbackIdentitiesAndRemovingItTakesThemAway) {
    usimCardWithNumber();
    EXPECT_TRUE(logged("handleSimsChanged_sync: no iSIM present."));
    EXPECT_TRUE(bit(kRegMaskSimFiles)) << "USIM fallback stands in for the ISIM";
    // One announcement and no more, although the codes, the number and the card arrived in three
    // separate calls.
    ASSERT_EQ(imsInfoCount(), 1u);
    auto info = lastImsInfo();
    // The MNC is padded to three digits in the domain: the codes 310 and 26 give mnc026.mcc310,
    // and the IMSI goes in front of the "@".
    EXPECT_EQ(info->impi, "310260000000001@ims.mnc026.mcc310.3gppnetwork.org");
    EXPECT_EQ(info->domain, "ims.mnc026.mcc310.3gppnetwork.org");
    ASSERT_EQ(info->impu.size(), 1u) << "no formats: the temporary public identity";
    EXPECT_NE(info->impu.front().find("310260000000001"), std::string::npos);
    // The scan covers all lines captured so far rather than one known message, so an identity that
    // slips into any log statement on this path is noticed.
    for (const auto& line : writer->lines())
        EXPECT_EQ(line.text.find("310260000000001"), std::string::npos) << "identities stay out of the log: " << line.text;

    // A removed card is still one entry in the list, with the state "no SIM" and no applications.
    // An empty list is another input, with a log line of its own.
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleSimsChanged_sync(parseSimsProperty(simsValue(subscriber::kSimStateNoSim, {}, nullptr)));
    });
    EXPECT_TRUE(logged("handleSimsChanged_sync: sim removed."));
    EXPECT_FALSE(bit(kRegMaskSimFiles));
}

// The mask bit may be set from the USIM only if the carrier permits the fallback and all that the
// public identity format needs is known. A format built on the number has to wait for it, one
// built on the IMSI does not.
TEST_F(SDSimTest, FallbackFollowsTheCarrierAndTheFormatsThatNeedANumber) {
    struct Case {
        const char* name;
        Value sim;
        bool withNumber;
        bool simFiles;
    };
    const Case cases[] = {
        {"fallback refused by the carrier", Value::dictionary({{"USIMFallbackSupport", Value(false)}}), true, false},
        {"a public identity from the number, no number",
         Value::dictionary({{"impuFormat", Value::array({Value("msisdn@3gppDomain")})}}), false, false},
        {"IMSI formats need no number", Value::dictionary({{"impuFormat", Value::array({Value("imsi@3gppDomain")})}}),
         false, true},
    };
    for (const auto& c : cases) {
        carrierBundle(Value::dictionary({{"SIM", c.sim}}));
        onQueue([&c](SystemDeterminationManager& sd) {
            // Each case starts with the bit cleared, so that a set bit can only come from the
            // case's own card and bundle.
            sd.setRegMaskBit_sync(kRegMaskSimFiles, false);
            sd.subscriberMccMncComputed_sync("310", "26");
            // The manager is shared by all the cases and the first one leaves a number behind. A
            // case without a number therefore has to take it away explicitly.
            if (c.withNumber) sd.handlePhoneNumberAvailable_sync(std::string("14085550123"));
            else sd.handlePhoneNumberAvailable_sync(std::nullopt);
            sd.handleSimsChanged_sync(parseSimsProperty(simsValue(subscriber::kSimStateReady, {2}, "310260000000002")));
            // The fallback is evaluated once more with card, codes and number all in place, so the
            // result reflects the complete input.
            sd.evaluateUsimFallback_sync();
        });
        EXPECT_EQ(bit(kRegMaskSimFiles), c.simFiles) << c.name;
        // The next case sees its card as new.
        onQueue([](SystemDeterminationManager& sd) {
            sd.handleSimsChanged_sync(parseSimsProperty(simsValue(subscriber::kSimStateNoSim, {}, nullptr)));
        });
    }
}

// The ISIM path depends on order: its files are ignored until the card lists the IMS application,
// are then taken over once, and count as unchanged when they are read again. After that their
// proxies have to appear in the registration parameters of a primary device and stay out of those
// of a secondary one.
TEST_F(SDSimTest, UsableIsimFilesGiveTheirIdentitiesAndProxies) {
    IsimInfo isim;
    isim.filesValid = true;
    isim.privateIdentity = "isim-private@ims.example";
    isim.publicIdentities = {"sip:isim-public@ims.example"};
    isim.domain = "ims.example";
    isim.proxies = {"2001:db8::5"};
    // The record is copied into the reader, so later reads return exactly the same files. The
    // check for unchanged files further down needs that.
    onQueue([isim](SystemDeterminationManager& sd) {
        sd.setIsimReader([isim] { return std::optional<IsimInfo>(isim); });
        sd.handleIsimInfoAvailable_sync();
    });
    EXPECT_TRUE(logged("handleIsimInfoAvailable_sync: ISIM is not present, ignore the update"))
        << "files count only once the card lists its IMS application";

    onQueue([](SystemDeterminationManager& sd) {
        // The card with its ISIM application must come first. The same call that was ignored above
        // is now accepted, with nothing else changed.
        sd.handleSimsChanged_sync(parseSimsProperty(simsValue(subscriber::kSimStateReady, {2, kSimApplicationIsim}, "001")));
        sd.handleIsimInfoAvailable_sync();
    });
    EXPECT_TRUE(logged("handleSimsChanged_sync: iSIM present."));
    EXPECT_TRUE(logged("handleIsimInfoAvailable_sync: Proxy - 2001:db8::5"));
    EXPECT_TRUE(bit(kRegMaskSimFiles));
    EXPECT_TRUE(bit(kRegMaskProxy)) << "the ISIM names a P-CSCF";
    auto info = lastImsInfo();
    // A missing announcement would be a null pointer, so the test stops here before reading from
    // it.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->impi, "isim-private@ims.example");
    EXPECT_EQ(info->pcscf, std::vector<std::string>{"2001:db8::5"}) << "the ISIM's P-CSCF list travels with its identities";
    for (const auto& line : writer->lines())
        EXPECT_EQ(line.text.find("isim-private"), std::string::npos) << line.text;

    // The reader returns the same record as before, so this update must be recognised as no
    // change.
    onQueue([](SystemDeterminationManager& sd) { sd.handleIsimInfoAvailable_sync(); });
    EXPECT_TRUE(logged("Received XSIM file update event but files didn't change"));

    // The registration carries the ISIM's proxies beside those the network gave, unless the
    // carrier has the ISIM ignored.
    auto stringsOf = [](const qpc_object_t& files, const char* key) {
        std::vector<std::string> out;
        // A missing key gives a null list, which skips the loop and returns no strings. An element
        // that is not a string becomes "?", so it shows up in a comparison instead of
        // disappearing.
        qpc_object_t list = qpc_dictionary_get_value(files, key);
        for (size_t i = 0; list && i < qpc_array_get_count(list); ++i) {
            const char* text = qpc_string_get_string_ptr(qpc_array_get_value(list, i));
            out.emplace_back(text ? text : "?");
        }
        return out;
    };
    qpc_object_t params;
    onQueue([&params](SystemDeterminationManager& sd) {
        // The network's proxy is an IPv4 address and the ISIM's an IPv6 one, so the two lists
        // checked below cannot be mixed up unnoticed.
        sd.handleProxyUpdate_sync({"10.0.0.9"}, 1u << 17, 0);
        params = sd.createInitialRegParams_sync();
    });
    EXPECT_TRUE(qpc_dictionary_get_bool(params, "kIMSRegIsPrimaryDevice"));
    qpc_object_t files = qpc_dictionary_get_value(params, "kRegSimFiles");
    ASSERT_TRUE(files);
    EXPECT_STREQ(qpc_dictionary_get_string(files, "kRegKeyInfoTypePrivateID"), "isim-private@ims.example");
    // The two sources travel under separate keys: the card's list here, the network's list in the
    // next check. Neither replaces the other.
    EXPECT_EQ(stringsOf(files, "kRegKeyInfoTypeSim"), std::vector<std::string>{"2001:db8::5"});
    EXPECT_EQ(stringsOf(files, "kRegKeyInfoTypePco"), std::vector<std::string>{"10.0.0.9"});

    // The role changes only after the ISIM was read, so the manager had its proxies a moment ago.
    // They are left out when the parameters are built, not for lack of data.
    getProductCapabilities().fPhoneServicesSecondary = true;
    onQueue([&params](SystemDeterminationManager& sd) { params = sd.createInitialRegParams_sync(); });
    EXPECT_FALSE(qpc_dictionary_get_bool(params, "kIMSRegIsPrimaryDevice"));
    EXPECT_TRUE(stringsOf(qpc_dictionary_get_value(params, "kRegSimFiles"), "kRegKeyInfoTypeSim").empty())
        << "a secondary device never sends its own card's proxies";
}

TEST_F(SDSimTest, ASecondaryDeviceIgnoresItsOwnCard) {
    // The role has to be set before the card reports, because it is looked at when the card and
    // file updates arrive.
    getProductCapabilities().fPhoneServicesSecondary = true;
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleSimsChanged_sync(parseSimsProperty(simsValue(subscriber::kSimStateReady, {2}, "001")));
        sd.handleIsimInfoAvailable_sync();
        // An empty list is logged as such even on a secondary device, unlike the ready card above,
        // which is ignored because of the role.
        sd.handleSimsChanged_sync({});
    });
    EXPECT_TRUE(logged("handleSimsChanged_sync: ignoring for secondary device"));
    EXPECT_TRUE(logged("handleIsimInfoAvailable_sync: ignoring for secondary device"));
    EXPECT_TRUE(logged("handleSimsChanged_sync: empty sim info."));
    EXPECT_FALSE(bit(kRegMaskSimFiles));
    // Nothing may be announced either, since listeners would take the card's identities for the
    // device's.
    EXPECT_EQ(imsInfoCount(), 0u);
}

// Sending while XCAP is off must not lose the configuration: it is remembered as pending and goes
// out with the next attempt once the switch is on.
TEST_F(SDSimTest, TheXcapConfigurationWaitsForTheSwitchAndCarriesNoProxies) {
    usimCardWithNumber();
    bool pending = false;
    onQueue([&pending](SystemDeterminationManager& sd) {
        sd.sendXcapConfigIfReady_sync();
        pending = sd.isXcapConfigPending_sync();
    });
    EXPECT_TRUE(pending) << "XCAP is off: the configuration only waits";
    EXPECT_TRUE(requestsNamed("kSuppServicesConfigInfo").empty());

    onQueue([&pending](SystemDeterminationManager& sd) {
        // The switch and the second attempt run in one block on the queue, so pending is read
        // after both have taken effect.
        sd.setXcapEnabled_sync(true);
        sd.sendXcapConfigIfReady_sync();
        pending = sd.isXcapConfigPending_sync();
    });
    EXPECT_FALSE(pending);
    auto sent = requestsNamed("kSuppServicesConfigInfo");
    // One request in total over both attempts, so the first one, made while XCAP was off, sent
    // nothing.
    ASSERT_EQ(sent.size(), 1u);
    // The request's name is also the key under which its payload lies.
    qpc_object_t info = qpc_dictionary_get_value(sent.front(), "kSuppServicesConfigInfo");
    ASSERT_NE(info, nullptr);
    // The card listed application 2 alone, so the agent is told that there is no ISIM, although
    // identities derived from the USIM are included.
    EXPECT_FALSE(qpc_dictionary_get_bool(info, "kRegIsimPresent"));
    qpc_object_t files = qpc_dictionary_get_value(info, "kRegSimFiles");
    ASSERT_NE(files, nullptr);
    EXPECT_NE(qpc_dictionary_get_value(files, "kRegKeyInfoTypePrivateID"), nullptr);
    EXPECT_EQ(qpc_dictionary_get_value(files, "kRegKeyInfoTypeSim"), nullptr) << "no P-CSCF lists";
    // The log shows the keys of the payload and not their values, which keeps the identities out
    // of it.
    EXPECT_TRUE(logged("info ={kRegSimFiles, kRegDeviceID, kRegIsimPresent}"));
}

// The conditions are added one at a time, and the profile must stay off until the last one holds.
// The bundle with tech settings is there from the start, so each refusal is due to the condition
// still missing at that step.
TEST_F(SDSimTest, TheDebugProfileNeedsAnInternalBuildTheFeatureLoggingAndTechSettings) {
    carrierBundle(Value::dictionary({}), true);
    // Starts as true, so the false expected next has to come from the manager.
    bool active = true;
    onQueue([&active](SystemDeterminationManager& sd) { active = sd.evaluateImsLogDirectory_sync(true); });
    EXPECT_FALSE(active) << "a customer build has no IMS debug profile";

    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    onQueue([&active](SystemDeterminationManager& sd) { active = sd.evaluateImsLogDirectory_sync(true); });
    EXPECT_FALSE(active) << "the feature is off";
    qualifyOverWifi();
    // With the build and the feature now right, only the argument, the state of global logging,
    // still says no.
    onQueue([&active](SystemDeterminationManager& sd) {
        sd.setVoWiFiSupport_sync(true);
        active = sd.evaluateImsLogDirectory_sync(false);
    });
    EXPECT_FALSE(active) << "global logging is off";
    // The feature stays on from the previous step; the argument is the one thing that differs, and
    // it turns the result from false to true.
    onQueue([&active](SystemDeterminationManager& sd) { active = sd.evaluateImsLogDirectory_sync(true); });
    EXPECT_TRUE(active);
    EXPECT_TRUE(logged("IMS debug profile is active"));
}

TEST_F(SDSimTest, SwitchingTheContextTypeWithoutADataServiceOnlyLogs) {
    // Neither call has a data service to act on. The first runs directly on the manager's queue,
    // the second is posted from the test's thread and needs the drain before its log line can be
    // looked for.
    onQueue([](SystemDeterminationManager& sd) { sd.switchContextType_sync(0, true); });
    // The queued form, as the call controller reaches it from its own queue.
    m->switchContextType(1, false);
    drain();
    EXPECT_TRUE(logged("SystemDeterminationManager::switchContextType to BB"));
    EXPECT_TRUE(logged("SystemDeterminationManager::switchContextType to iWLAN"));
}

TEST_F(SDSimTest, TheCarrierXcapSwitchEnablesTheConfigurationAndABundleUpdateSendsIt) {
    usimCardWithNumber();
    struct Case {
        // The carrier's support and the product's permission must both be true, and the kind of
        // bundle change must be one that brings new settings. The field sent is the number of
        // requests this one case adds.
        bool supported;
        BundleChangeType type;
        bool productAllows;
        size_t sent;
    };
    // The first four rows differ only in the change type, and all of them send. "No change" and
    // "setup error" do not, and in the last two rows the type is right but one of the two
    // permissions is missing.
    const Case cases[] = {
        {true, BundleChangeType::kBundleChangeTypeUpdate, true, 1},
        {true, BundleChangeType::kBundleChangeTypeCarrierChange, true, 1},
        {true, BundleChangeType::kBundleChangeTypeInitialSetUp, true, 1},
        {true, BundleChangeType::kBundleChangeTypeOverrideSwitch, true, 1},
        {true, BundleChangeType::kBundleChangeTypeNoChange, true, 0},
        {true, BundleChangeType::kBundleChangeTypeSetupError, true, 0},
        {false, BundleChangeType::kBundleChangeTypeUpdate, true, 0},
        {true, BundleChangeType::kBundleChangeTypeUpdate, false, 0},
    };
    for (const auto& c : cases) {
        // The product's permission is set before the bundle loads, so that whatever reads it on
        // the reload already sees this case's value.
        getProductCapabilities().fXcapAndCellInformation = c.productAllows;
        carrierBundle(Value::dictionary({{"XCAP", Value::dictionary({{"supported", Value(c.supported)}})}}));
        // Requests pile up over the cases, so only the difference counts. The count is taken after
        // the bundle was loaded, which leaves out whatever the loading itself may have sent.
        const size_t before = requestsNamed("kSuppServicesConfigInfo").size();
        onQueue([&c](SystemDeterminationManager& sd) { sd.handleCarrierBundleChange_sync(c.type); });
        EXPECT_EQ(requestsNamed("kSuppServicesConfigInfo").size() - before, c.sent)
            << "supported " << c.supported << " type " << static_cast<int>(c.type) << " product " << c.productAllows;
    }
}

// An agent that reports ready has to be given the state it needs again, even if the same requests
// went out earlier.
TEST_F(SDSimTest, AReadyAgentHearsTheLoggingStateTheTTYModeAndTheXcapConfiguration) {
    usimCardWithNumber();
    onQueue([](SystemDeterminationManager& sd) { sd.setXcapEnabled_sync(true); });
    // The three counts are taken after XCAP was switched on, so requests caused by the set-up are
    // not mistaken for answers to the ready event.
    const size_t xcap = requestsNamed("kSuppServicesConfigInfo").size();
    const size_t tty = requestsNamed("kSetTTYMode").size();
    const size_t logging = requestsNamed("kSetLoggingEnabled").size();
    // The event comes without a payload, so the manager has to build all three requests from what
    // it already knows.
    onQueue([](SystemDeterminationManager& sd) { sd.handleClientEvent_sync(kIMSEventDaemonReady, nullptr); });
    EXPECT_EQ(requestsNamed("kSuppServicesConfigInfo").size(), xcap + 1);
    EXPECT_EQ(requestsNamed("kSetTTYMode").size(), tty + 1);
    EXPECT_EQ(requestsNamed("kSetLoggingEnabled").size(), logging + 1);
}

TEST_F(SDSimTest, TurningTheFeatureOnEvaluatesTheDebugProfile) {
    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    carrierBundle(Value::dictionary({}), true);
    // Build, tech settings and logging are in place before the feature, which leaves the feature
    // as the one missing condition.
    QRMLog::instance().setGlobalLogging(true, true, 0);
    bool active = true;
    onQueue([&active](SystemDeterminationManager& sd) { active = sd.isDebugProfileActiveForTests_sync(); });
    EXPECT_FALSE(active) << "the feature is still off";
    qualifyOverWifi();
    onQueue([&active](SystemDeterminationManager& sd) {
        // Nothing here calls evaluateImsLogDirectory_sync directly. Turning the feature on has to
        // bring the evaluation about by itself, or the state read next would still be false.
        sd.setVoWiFiSupport_sync(true);
        active = sd.isDebugProfileActiveForTests_sync();
    });
    EXPECT_TRUE(active);
}

TEST_F(SDSimTest, ASecondaryDeviceTakesTheDebugProfileFromTheRelayedTechSettings) {
    // Stands in for the phone's side of the relay. Without settings it returns nullopt, the same
    // answer as for a phone that relays none.
    struct RelayedServices : PhoneServicesInterface {
        bool withTechSettings = false;
        std::optional<Value> copyTechSettings() override {
            if (!withTechSettings) return std::nullopt;
            return Value::dictionary({{"IPSecMTU", Value::integer(int64_t{1400})}});
        }
    };
    // The test keeps its own pointer, so it can switch the settings on later while the manager
    // goes on using the same object.
    auto services = std::make_shared<RelayedServices>();
    PhoneServicesInterface::setInstance(services);
    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    qualifyOverWifi();
    getProductCapabilities().fPhoneServicesSecondary = true;
    bool active = true;
    onQueue([&active](SystemDeterminationManager& sd) {
        sd.setVoWiFiSupport_sync(true);
        active = sd.evaluateImsLogDirectory_sync(true);
    });
    EXPECT_FALSE(active) << "the phone relays no tech settings";
    // Only the relayed answer changes. The next evaluation must ask again instead of reusing the
    // earlier refusal.
    services->withTechSettings = true;
    onQueue([&active](SystemDeterminationManager& sd) { active = sd.evaluateImsLogDirectory_sync(true); });
    EXPECT_TRUE(active);
}

TEST_F(SDSimTest, AUiccResultOfOneFlipsItsService) {
    // Each result is a pair of codes, one for calls and one for SMS, followed by the state
    // expected after it.
    struct Case {
        int32_t call, sms;
        bool callOn, smsOn;
    };
    // The steps build on each other, so their order matters. From off/off, {1, 0} turns calls on
    // and {0, 1} turns SMS on. In {2, 1} the 2 leaves calls as they are while SMS goes off, and
    // {1, 1} flips both, to calls off and SMS on.
    const Case steps[] = {{1, 0, true, false}, {0, 1, true, true}, {2, 1, true, false}, {1, 1, false, true}};
    for (const auto& c : steps) {
        bool call = false, sms = false;
        onQueue([&](SystemDeterminationManager& sd) {
            sd.handleUiccProactiveCommandResult_sync(c.call, c.sms);
            call = sd.isUiccCallEnabled_sync();
            sms = sd.isUiccSmsEnabled_sync();
        });
        EXPECT_EQ(call, c.callOn) << c.call << "," << c.sms;
        EXPECT_EQ(sms, c.smsOn) << c.call << "," << c.sms;
    }
    // This line belongs to the last step, which ends with calls off and SMS on.
    EXPECT_TRUE(logged("UICC Full-Function proactive command status - CALL:Disabled, SMS:Enabled"));
}

// Registration over iWLAN needs a country, and its arrival has to trigger the registration
// directly. Afterwards a different country leads to a re-registration only if one had been
// requested.
TEST_F(SDSimTest, TheCountryArrivingRegistersAtOnceAndANewOneReRegisters) {
    onQueue([](SystemDeterminationManager& sd) {
        // All other requirements are met by hand first, so the country is the only thing the
        // registration still waits for.
        sd.setRegMaskBit_sync(kRegMaskEnabled, true);
        sd.setCurrentHelperType_sync(SDConnHelperType::kHelperWifi);
        sd.setRelayCallingSupport_sync(true, identity("relay-private", {"sip:relay-public"}, "ims.example", "310", "26"));
        sd.handleImsPref_sync(3, false);
        sd.connectivityUp_sync();
        sd.handleImsPdpActive_sync(true);
    });
    EXPECT_TRUE(requestsNamed("kRegSendInfo").empty()) << "iWLAN without a country waits";
    FNKLocationBasedCountryDetermination::instance()->setCivicInfo("us", "", "", "");
    drain();
    EXPECT_EQ(requestsNamed("kRegSendInfo").size(), 1u) << "not only at the next watchdog run";
    playRegistrationActive(3);
    // Without an active registration the re-registration counts below would say nothing, so the
    // test ends here if there is none.
    ASSERT_TRUE(registered());

    const size_t updates = requestsNamed("kRegReRegister").size();
    // Country codes are compared without regard to case: "us" followed by "US" must not disturb
    // the registration.
    FNKLocationBasedCountryDetermination::instance()->setCivicInfo("US", "", "", "");
    drain();
    EXPECT_EQ(requestsNamed("kRegReRegister").size(), updates) << "the same country in other case is no change";
    FNKLocationBasedCountryDetermination::instance()->setCivicInfo("ca", "", "", "");
    drain();
    EXPECT_EQ(requestsNamed("kRegReRegister").size(), updates) << "unasked, a new country is only kept";
    // After this request the next new country, "mx", is passed on. The "ca" before it arrived
    // unasked and caused no request.
    onQueue([](SystemDeterminationManager& sd) { sd.requestCountryOfOrigination_sync(); });
    FNKLocationBasedCountryDetermination::instance()->setCivicInfo("mx", "", "", "");
    drain();
    EXPECT_EQ(requestsNamed("kRegReRegister").size(), updates + 1) << "a new country reaches the IMS core";
}

// Only what other units do: the relay account's bundle and account, Wi-Fi and the country. No
// mask bit is set by hand.
TEST_F(SDSimTest, ASecondaryDeviceRegistersOverWifiFromTheRelayAccountAndWifiAlone) {
    // The role comes first, because the events that follow are handled differently on a secondary
    // device.
    getProductCapabilities().fPhoneServicesSecondary = true;
    event::carrier::drumvel_carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeCarrierChange,
                                                      WirelessTechnologyList{}, kBundleTechnologyTypeUnknown);
    drain();
    m->setRelayCallingSupport(true, identity("relay-private", {"sip:relay-public"}, "ims.example", "310", "26"));
    event::global::wifiAvailable.fire(true);
    drain();
    FNKLocationBasedCountryDetermination::instance()->setCivicInfo("us", "", "", "");
    drain();
    // The last of the inputs. They arrive one by one with the queues drained in between, and
    // together they may lead to a single registration request, not to one per input.
    event::data::dataWifiAvailable.fire(true, InterfaceNameList{{"en0"}});
    drain();
    auto sent = requestsNamed("kRegSendInfo");
    ASSERT_EQ(sent.size(), 1u) << "the relay account, Wi-Fi and the country are all a registration needs";
    // The parameters lie under the request's own name, and the transport mode in them shows that
    // Wi-Fi was picked without a helper type being set by hand.
    qpc_object_t info = qpc_dictionary_get_value(sent.front(), "kRegSendInfo");
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kRegTransportMode"), "kRegTransportModeWifi");
    playRegistrationActive(3);
    EXPECT_TRUE(registered());
    EXPECT_TRUE(logged("STATE SNAPSHOT[CURRENT] - Registered: True"));
}

// The relayed section may travel only if the device is secondary, relay calling is on and the
// section is a dictionary. The cases break one of these conditions at a time.
TEST_F(SDSimTest, TheRelayAccountsRegistrationCarriesItsImsConfigurationAndEveryOneTheSoftwareVersion) {
    const Value imsConfig = Value::dictionary(
        {{"Signaling", Value::dictionary({{"outgoingDomain", Value(std::string("ims.relay.example"))}})}});
    struct Case {
        const char* name;
        bool secondary;
        bool relayOn;
        std::optional<Value> relayed;  // what the relay layer has for the whole section
        // Tells whether the relayed section is expected in the registration parameters.
        bool sent;
    };
    const Case cases[] = {
        {"relay account with a configuration", true, true, imsConfig, true},
        {"relay account without one", true, true, std::nullopt, false},
        {"a configuration that is no dictionary", true, true, Value(std::string("x")), false},
        {"relay calling off", true, false, imsConfig, false},
        {"a primary device with the relay feature", false, true, imsConfig, false},
    };
    for (const auto& c : cases) {
        getProductCapabilities().fPhoneServicesSecondary = c.secondary;
        std::vector<std::vector<std::string>> asked;
        ims::config::setRelayedValueSource([&, c](const std::vector<std::string>& path) -> std::optional<Value> {
            asked.push_back(path);
            // An empty path asks for the whole section. Reads of single keys get nothing, so they
            // fall back to their defaults and do not influence the result.
            return path.empty() ? c.relayed : std::nullopt;
        });
        qpc_object_t params;
        onQueue([&](SystemDeterminationManager& sd) {
            // A secondary device gets the feature together with the account's identity; a primary
            // one has no relay account and gets just the feature.
            if (c.secondary) sd.setRelayCallingSupport_sync(c.relayOn, identity("relay-private", {"sip:relay-public"}));
            else sd.setRelayFeature_sync(c.relayOn);
            params = sd.createInitialRegParams_sync();
            // Relay calling is switched off again in the same block, so each case starts from off
            // and its own switch-on is a real change.
            sd.setRelayCallingSupport_sync(false, {});
        });
        ASSERT_TRUE(params) << c.name;
        // A device without a baseband has no version number; the key travels all the same.
        EXPECT_STREQ(qpc_dictionary_get_string(params, "kRegDeviceSVN"), "") << c.name;
        qpc_object_t sent = qpc_dictionary_get_value(params, "kIMSConfig");
        EXPECT_EQ(sent != nullptr, c.sent) << c.name;
        // The content is compared only when a section was both sent and expected; a mismatch
        // between the two was already reported above.
        if (sent && c.sent) {
            auto back = kestros::qpc::toPlist(sent);
            ASSERT_TRUE(back.ok()) << c.name;
            // Converting back and comparing the whole value proves that the nested dictionary
            // arrives complete, not just that the key exists.
            EXPECT_EQ(*back, imsConfig) << c.name;
        }
        if (!c.secondary) {
            EXPECT_TRUE(asked.empty()) << "a primary device never reads the relay layer";
        }
    }
}

TEST_F(SDSimTest, TheCallDriversGettersAnswerEmptyUntilTheirInputsExist) {
    // Both start with a dummy text, so an empty result shows that the getters really answered.
    std::string temporary = "x", interface = "x";
    onQueue([&](SystemDeterminationManager& sd) {
        temporary = sd.getTemporaryPublicIdentity_sync();
        // The interface name alone is not enough. Until a connectivity helper is chosen the getter
        // answers empty, although the name is already stored.
        sd.setWifiInterfaceName_sync("ipsec1");
        interface = sd.getImsNetworkInterface_sync();
    });
    EXPECT_EQ(temporary, "");
    EXPECT_EQ(interface, "") << "no connectivity helper yet";
    usimCardWithNumber();
    onQueue([&](SystemDeterminationManager& sd) {
        temporary = sd.getTemporaryPublicIdentity_sync();
        // Choosing the Wi-Fi helper makes the name stored in the first block visible; it is not
        // set a second time.
        sd.setCurrentHelperType_sync(SDConnHelperType::kHelperWifi);
        interface = sd.getImsNetworkInterface_sync();
    });
    // The temporary public identity has the same form as the private one, with "sip:" in front:
    // the IMSI, then the domain with the MNC padded to three digits.
    EXPECT_EQ(temporary, "sip:310260000000001@ims.mnc026.mcc310.3gppnetwork.org");
    EXPECT_EQ(interface, "ipsec1");
}

TEST_F(SDSimTest, ANewPhoneNumberCompletesTheUsimIdentities) {
    // The card first, the number after: the number completes the USIM identities.
    onQueue([](SystemDeterminationManager& sd) {
        sd.subscriberMccMncComputed_sync("310", "26");
        sd.handleSimsChanged_sync(parseSimsProperty(simsValue(subscriber::kSimStateReady, {2}, "310260000000001")));
    });
    // The card alone may already have led to an announcement, so the test counts from here and not
    // from zero.
    const size_t before = imsInfoCount();
    onQueue([](SystemDeterminationManager& sd) { sd.handlePhoneNumberAvailable_sync(std::string("14085550123")); });
    EXPECT_EQ(imsInfoCount(), before + 1);
    EXPECT_TRUE(logged("handlePhoneNumberAvailable_sync: sending USIM ims_info_ready."));
    // Only a changed number may announce. Otherwise each repeated report of it would make all
    // listeners process the same identities again.
    onQueue([](SystemDeterminationManager& sd) { sd.handlePhoneNumberAvailable_sync(std::string("14085550123")); });
    EXPECT_EQ(imsInfoCount(), before + 1) << "the same number again changes nothing";
}

// With a format built on the number, the card and the codes are not enough. The late number has to
// trigger the fallback by itself, since nothing here asks for an evaluation.
TEST_F(SDSimTest, APhoneNumberLetsIdentitiesThatNeedItFallBackToTheUsim) {
    carrierBundle(Value::dictionary({{"SIM", Value::dictionary({{"impuFormat", Value::array({Value("msisdn@3gppDomain")})}})}}));
    onQueue([](SystemDeterminationManager& sd) {
        // A bit left over from the set-up would hide the waiting state, so it is cleared before
        // the card arrives.
        sd.setRegMaskBit_sync(kRegMaskSimFiles, false);
        sd.subscriberMccMncComputed_sync("310", "26");
        sd.handleSimsChanged_sync(parseSimsProperty(simsValue(subscriber::kSimStateReady, {2}, "310260000000003")));
    });
    EXPECT_FALSE(bit(kRegMaskSimFiles)) << "no number yet";
    onQueue([](SystemDeterminationManager& sd) { sd.handlePhoneNumberAvailable_sync(std::string("14085550123")); });
    EXPECT_TRUE(bit(kRegMaskSimFiles));
}

// The id must fit into one byte: "7" travels as 7, while "300", which is too large, and "app",
// which is no number, both become 255. That is also the value sent when the network gave no id, so
// the agent cannot tell these cases apart.
TEST_F(SDSimTest, TheApplicationIdTravelsAsOneByte) {
    // The row without an id has to stay first. The manager keeps the last id it was given, so
    // after another row there would be no way to see the value for "none".
    const struct {
        const char* given;  // nullptr: the network gave none
        int64_t sent;
    } cases[] = {{nullptr, 255}, {"7", 7}, {"255", 255}, {"300", 255}, {"app", 255}};
    for (const auto& c : cases) {
        // The start value -1 lies outside a byte and is also used when the key is missing or is no
        // integer, so both show up as a mismatch.
        int64_t initial = -1, updated = -1, limited = -1;
        onQueue([&](SystemDeterminationManager& sd) {
            if (c.given) sd.handleAppIDChanged_sync(c.given, 1u << 17);
            // The first registration, an update and a limited-access registration build their
            // parameters separately, so the rule is checked on each of them.
            for (auto [params, out] : {std::pair{sd.createInitialRegParams_sync(), &initial},
                                       std::pair{sd.createUpdatedRegParams_sync(), &updated},
                                       std::pair{sd.createLimitedAccessRegParams_sync(), &limited}}) {
                auto v = qpc_dictionary_get_value(params, "kRegApplicationID");
                *out = v && qpc_get_type(v) == QPC_TYPE_INT64 ? qpc_int64_get_value(v) : -1;
            }
        });
        EXPECT_EQ(initial, c.sent) << (c.given ? c.given : "none");
        EXPECT_EQ(updated, c.sent) << (c.given ? c.given : "none");
        EXPECT_EQ(limited, c.sent) << (c.given ? c.given : "none");
    }
}

// The proxy bit stands for "at least one P-CSCF is known". When the network withdraws its list,
// the bit may stay set only as long as the ISIM supplies one and the carrier does not have the
// ISIM ignored.
TEST_F(SDSimTest, TheIsimsProxiesServeWhenTheNetworkListEmpties) {
    IsimInfo isim;
    isim.filesValid = true;
    isim.privateIdentity = "isim-private@ims.example";
    isim.publicIdentities = {"sip:isim-public@ims.example"};
    isim.domain = "ims.example";
    isim.proxies = {"2001:db8::5"};
    onQueue([isim](SystemDeterminationManager& sd) {
        sd.setIsimReader([isim] { return std::optional<IsimInfo>(isim); });
        sd.handleSimsChanged_sync(parseSimsProperty(simsValue(subscriber::kSimStateReady, {2, kSimApplicationIsim}, "001")));
        sd.handleIsimInfoAvailable_sync();
        sd.handleProxyUpdate_sync({"10.0.0.9"}, 1u << 17, 0);
        // The list is filled first and then emptied, so this is a real withdrawal by the network
        // and not the state from the start.
        sd.handleProxyUpdate_sync({}, 1u << 17, 0);
    });
    EXPECT_TRUE(bit(kRegMaskProxy)) << "the ISIM still names a P-CSCF";
    carrierBundle(Value::dictionary({{"SIM", Value::dictionary({{"IgnoreISIM", true}})}}));
    onQueue([](SystemDeterminationManager& sd) {
        // The same fill and withdrawal once more, now under the new bundle. The ISIM was read long
        // before, so the setting has to be looked at when the list empties and not just when the
        // files are read.
        sd.handleProxyUpdate_sync({"10.0.0.9"}, 1u << 17, 0);
        sd.handleProxyUpdate_sync({}, 1u << 17, 0);
    });
    EXPECT_FALSE(bit(kRegMaskProxy)) << "an ignored ISIM names none";
}

// A failed read says nothing about the card itself, so identities that were once accepted stay
// valid and their mask bit must survive it.
TEST_F(SDSimTest, UnreadableIsimFilesKeepTheCardsIdentitiesBit) {
    IsimInfo isim;
    isim.filesValid = true;
    isim.privateIdentity = "isim-private@ims.example";
    isim.publicIdentities = {"sip:isim-public@ims.example"};
    isim.domain = "ims.example";
    onQueue([&isim](SystemDeterminationManager& sd) {
        // The reader captures the record by reference, unlike in the tests above. Clearing
        // filesValid further down thus changes what the same reader returns.
        sd.setIsimReader([&isim] { return std::optional<IsimInfo>(isim); });
        sd.handleSimsChanged_sync(parseSimsProperty(simsValue(subscriber::kSimStateReady, {2, kSimApplicationIsim}, "001")));
        sd.handleIsimInfoAvailable_sync();
    });
    // If the bit were not set by now, finding it set at the end would prove nothing about keeping
    // it.
    ASSERT_TRUE(bit(kRegMaskSimFiles));
    // No USIM fallback here (no MCC/MNC): only the unreadable files stand between.
    isim.filesValid = false;
    onQueue([](SystemDeterminationManager& sd) { sd.handleIsimInfoAvailable_sync(); });
    EXPECT_TRUE(logged("handleIsimInfoAvailable_sync: iSIM files not readable?"));
    EXPECT_TRUE(bit(kRegMaskSimFiles));
}

// The home domain is made of the MCC and the MNC, so a card and a number without them give no
// identities. Whichever input comes last has to complete them.
TEST_F(SDSimTest, TheSubscriberCodesArrivingLastCompleteTheUsimIdentities) {
    onQueue([](SystemDeterminationManager& sd) {
        sd.setRegMaskBit_sync(kRegMaskSimFiles, false);
        sd.handlePhoneNumberAvailable_sync(std::string("14085550123"));
        sd.handleSimsChanged_sync(parseSimsProperty(simsValue(subscriber::kSimStateReady, {2}, "310260000000004")));
    });
    // Taken while the codes are still missing, so the difference below is the one announcement
    // they cause.
    const size_t before = imsInfoCount();
    EXPECT_FALSE(bit(kRegMaskSimFiles)) << "no home domain without the codes";
    onQueue([](SystemDeterminationManager& sd) { sd.subscriberMccMncComputed_sync("310", "26"); });
    EXPECT_EQ(imsInfoCount(), before + 1);
    EXPECT_TRUE(logged("subscriberMccMncComputed_sync: sending USIM ims_info_ready."));
    EXPECT_TRUE(bit(kRegMaskSimFiles));
    // Repeating the same codes must not announce again, in line with the rule for a repeated phone
    // number.
    onQueue([](SystemDeterminationManager& sd) { sd.subscriberMccMncComputed_sync("310", "26"); });
    EXPECT_EQ(imsInfoCount(), before + 1) << "the same codes again change nothing";
}

// With no relay account a secondary device has no identities. On an internal build the developer's
// preferences fill the gap; on a customer build the same stored preferences must have no effect.
TEST_F(SDSimTest, ASecondaryDeviceWithoutARelayAccountRegistersWithTheDevelopersIdentityOnInternalBuilds) {
    namespace prefs = kestros::prefs;
    for (auto [key, value] : {std::pair{"Mochel_impi", "dev-private@ims.example"},
                              std::pair{"Mochel_impu", "sip:dev-public@ims.example"}, std::pair{"Mochel_domain", "ims.example"},
                              std::pair{"Mochel_iface", "dev0"}, std::pair{"Mochel_passwd", "dev-secret"}})
        ASSERT_TRUE(prefs::setValue(key, Value(value), kTelephonyPrefsDomain, prefs::kCurrentUser, prefs::kAnyHost));
    getProductCapabilities().fPhoneServicesSecondary = true;
    struct Case {
        bool internal;
        const char* interfaceName;
        bool digest;
    } cases[] = {{true, "dev0", true}, {false, "", false}};
    // The preferences stay in place for both rounds and only the build answer changes, so a
    // difference in the result is due to the build alone.
    for (const auto& c : cases) {
        kestros::device::setAnswerForTests("InternalBuild", Value(c.internal));
        qpc_object_t params;
        onQueue([&params](SystemDeterminationManager& sd) { params = sd.createInitialRegParams_sync(); });
        // On a customer build the key is still present with an empty name; a missing key would
        // fail this comparison.
        EXPECT_STREQ(qpc_dictionary_get_string(params, "kRegNetworkInterface"), c.interfaceName) << c.internal;
        // Only the presence of the password entry is checked: it travels with the developer's
        // identity and is left out otherwise.
        EXPECT_EQ(qpc_dictionary_get_value(params, "kIMSRegDigestPassword") != nullptr, c.digest) << c.internal;
    }
    EXPECT_TRUE(logged("reading from Mochel prefs\n"));
    // The password goes to the agent but must not appear in the log, so every captured line is
    // searched for it.
    for (const auto& line : writer->lines()) EXPECT_EQ(line.text.find("dev-secret"), std::string::npos) << line.text;
    // Preferences are stored outside the manager and would outlast this test, so each key written
    // above is removed by storing nullopt.
    for (const char* key : {"Mochel_impi", "Mochel_impu", "Mochel_domain", "Mochel_iface", "Mochel_passwd"})
        prefs::setValue(key, std::nullopt, kTelephonyPrefsDomain, prefs::kCurrentUser, prefs::kAnyHost);
}

// Asking for a copy has to deliver the same content as the last announcement without firing the
// signal, since otherwise each caller would make all listeners process the identities again.
TEST_F(SDSimTest, ACopyOfTheImsIdentitiesIsTheAnnouncedRecordWithoutAnnouncingIt) {
    usimCardWithNumber();
    const size_t announced = imsInfoCount();
    // Without an earlier announcement there would be no record to compare the copy with.
    ASSERT_GE(announced, 1u);
    auto copy = m->copyImsInfo();  // from the test's own thread, as the call controller asks
    ASSERT_NE(copy, nullptr);
    auto last = lastImsInfo();
    EXPECT_EQ(copy->impi, last->impi);
    EXPECT_EQ(copy->impu, last->impu);
    EXPECT_EQ(copy->domain, last->domain);
    EXPECT_EQ(imsInfoCount(), announced) << "a copy is not an announcement";
}

// The identity record names the device: a primary device by its IMEI, else by the radio's own
// device id, with the radio's software version.
TEST_F(SDSimTest, APrimaryDeviceIsNamedByItsImeiElseByTheRadiosDeviceId) {
    // A radio with fixed answers and a replaceable equipment record. Without a data service it
    // contributes nothing but the device's names and versions.
    class Radio : public QRMRadioModule {
    public:
        void start(int, const std::string&, const std::string&) override {}
        std::shared_ptr<DataServiceInterface> getDataService() override { return nullptr; }
        std::string getOsVersion() override { return {}; }
        std::string getFirmwareVersion() override { return {}; }
        std::string getDeviceSoftwareVersion() override { return "07"; }
        std::string getDeviceId() override { return "490154203237518"; }
        std::optional<Value> copyMobileEquipmentInfo() override { return equipment; }
        // Empty at first, which stands for a radio that knows no IMEI; the test fills it in
        // halfway through.
        std::optional<Value> equipment;
    } radio;
    // The module is handed over as a plain pointer to a local object, so it has to be taken back
    // at the end of the test before that object goes out of scope.
    setRadioModuleForTesting(&radio);
    auto named = [this](const char* key) {
        std::string out;
        onQueue([&out, key](SystemDeterminationManager& sd) {
            // The device id is read from the supplementary-services configuration, the software
            // version from the registration parameters. If there is no record or no such key, the
            // answer is an empty string.
            qpc_object_t info = std::string(key) == "kRegDeviceID" ? sd.createXcapConfigInfo_sync()
                                                                   : sd.createInitialRegParams_sync();
            const char* v = info ? qpc_dictionary_get_string(info, key) : nullptr;
            out = v ? v : "";
        });
        return out;
    };
    onQueue([](SystemDeterminationManager& sd) { sd.subscriberMccMncComputed_sync("310", "260"); });
    EXPECT_EQ(named("kRegDeviceID"), "490154203237518") << "without an IMEI, the radio's own id";
    EXPECT_EQ(named("kRegDeviceSVN"), "07");
    radio.equipment = Value::dictionary({{"kFNKMobileEquipmentInfoIMEI", Value(std::string("356938035643809"))}});
    // The codes change along with the equipment on purpose. Repeating the same codes changes
    // nothing, so a new MNC, 410 after 260, is needed to have the identity record built again with
    // the IMEI.
    onQueue([](SystemDeterminationManager& sd) { sd.subscriberMccMncComputed_sync("310", "410"); });
    EXPECT_EQ(named("kRegDeviceID"), "356938035643809");
    setRadioModuleForTesting(nullptr);
}

// A secondary device has no card of its own: its registration names it by its entitlements'
// unique id, also when the relay account came without a device id.
TEST_F(SDSimTest, ASecondaryDeviceIsNamedByItsEntitlementsUniqueId) {
    // The role is set before the manager is created anew below, so that it starts up as a
    // secondary device instead of switching to one later.
    getProductCapabilities().fPhoneServicesSecondary = true;
    auto controller = entitlements::getController(false);
    (void)controller->getUniqueId();
    drain();
    // The id is read for comparison only after the drain, when work started by the first request
    // for it has finished. An empty id would make the comparisons below worthless, so the test
    // stops on one.
    const std::string uniqueId = controller->getUniqueId();
    ASSERT_FALSE(uniqueId.empty());
    // Started as the secondary device it is.
    m.reset();
    // The fixture's pointer is dropped before the shared instance is reset, and the next access
    // then creates a new manager under the secondary role.
    SystemDeterminationManager::resetInstanceForTests();
    drain();
    m = SystemDeterminationManager::sharedInstance();
    drain();
    qpc_object_t xcap, params;
    onQueue([&](SystemDeterminationManager& sd) {
        sd.initialize_sync(kAgent);
        // Taken before the relay account arrives, so this id can only come from the start-up. The
        // second record is built after the account and shows that the account does not displace
        // the name.
        xcap = sd.createXcapConfigInfo_sync();
        sd.setRelayCallingSupport_sync(true, identity("relay-private", {"sip:relay-public"}, "ims.example", "310", "26"));
        params = sd.createInitialRegParams_sync();
    });
    ASSERT_TRUE(xcap);
    ASSERT_TRUE(params);
    const char* started = qpc_dictionary_get_string(xcap, "kRegDeviceID");
    const char* registering = qpc_dictionary_get_string(params, "kRegDeviceID");
    // Building a string from a null pointer is undefined, so both ids must exist before they are
    // compared.
    ASSERT_NE(started, nullptr);
    ASSERT_NE(registering, nullptr);
    EXPECT_EQ(std::string(started), uniqueId) << "named at start-up";
    EXPECT_EQ(std::string(registering), uniqueId) << "the relay account keeps the device's name";
}

}  // namespace
