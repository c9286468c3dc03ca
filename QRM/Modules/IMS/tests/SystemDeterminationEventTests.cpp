// The system determination's network events: the registered network, SIM events, hand-over and the
// registration parameters they lead to.
#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Modules/Data/DataSubsystemEvents.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "QRM/Modules/IMS/tests/SDEventFixture.h"
#include "QRM/Modules/Subscriber/SubscriberEvents.h"
#include "QRM/Modules/PhoneServices/PhoneServicesRecords.h"
#include "Telvane/Source/Location/FNKLocationBasedCountryDetermination.h"
#include "Telvane/Source/MTXMetrics/MetricCounters.h"
#include "kestros/time/Clock.h"

using namespace sdtest;

namespace {

// Follows the accounting through first RAT, registration, search and return to service. The clock
// is moved by advance, so the expected times are exact: 30 seconds until the search begins, then 5
// seconds of searching.
TEST_F(SDEventTest, TheRegisteredNetworkDrivesTheRegistrationTimeAccounting) {
    using Change = RegisteredNetworkInfoChange;
    RegisteredNetworkInfo lte;
    lte.rat = kRatLTE;
    lte.dataMode = kLTE;
    lte.regStatus = kRegistrationStatusRegisteredHome;
    onQueue([&lte](SystemDeterminationManager& sd) {
        // Both changes arrive together with status home, yet accounting stays off because the RAT
        // is the first one seen; the next status change turns it on.
        sd.handleRegisteredNetworkInfo_sync({Change::kRatChanged, Change::kRegStatusChanged}, lte);
        const auto& stats = sd.getRegistrationTimeStats_sync();
        EXPECT_EQ(stats.lastRat, kRatLTE);
        EXPECT_FALSE(stats.firstRat);
        EXPECT_FALSE(stats.accounting) << "the first RAT after start is not accounted";
        EXPECT_EQ(sd.getLastRegisteredNetwork_sync().dataMode, kLTE);
        sd.handleRegisteredNetworkInfo_sync({Change::kRegStatusChanged}, lte);
        EXPECT_TRUE(sd.getRegistrationTimeStats_sync().accounting) << "registered home";
    });
    EXPECT_TRUE(logged("handleRegisteredNetworkInfo_sync: Change Item : kRatChanged"));
    EXPECT_TRUE(logged("handleRatChanged_sync: RAT:"));

    advance(std::chrono::seconds(30));
    RegisteredNetworkInfo searching = lte;
    searching.regStatus = kRegistrationStatusSearching;
    onQueue([&searching](SystemDeterminationManager& sd) {
        // A copy is needed: the call below changes the statistics, and the checks compare old with
        // new.
        const auto before = sd.getRegistrationTimeStats_sync();
        sd.handleRegisteredNetworkInfo_sync({Change::kRegStatusChanged}, searching);
        const auto& stats = sd.getRegistrationTimeStats_sync();
        EXPECT_FALSE(stats.accounting);
        EXPECT_EQ(stats.registrationInterval, before.registrationInterval) << "searching reports no interval";
        EXPECT_EQ(stats.lastRegistrationTime, before.lastRegistrationTime + 30);
    });
    advance(std::chrono::seconds(5));
    onQueue([&lte](SystemDeterminationManager& sd) {
        sd.handleRegisteredNetworkInfo_sync({Change::kRegStatusChanged, Change::kDataModeChanged}, lte);
        // The interval is the time from the start of the search to the registration, 5 seconds,
        // not the 35 since the first one.
        EXPECT_EQ(sd.getRegistrationTimeStats_sync().registrationInterval, 5);
        // Saved by value before collecting, since the collection works on the same statistics.
        const uint32_t samples = sd.getRegistrationTimeStats_sync().samples;
        sd.collectRegistrationMetric_sync();
        EXPECT_EQ(sd.getRegistrationTimeStats_sync().samples, samples) << "no time has passed since the last sample";
    });
}

// The same card event is sent to a secondary and to an ordinary device: the first logs and ignores
// it, the second de-registers.
TEST_F(SDEventTest, SimEventsAreIgnoredOnASecondaryDevice) {
    getProductCapabilities().fPhoneServicesSecondary = true;
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleSimRefresh_sync(subscriber::kSimCardNp);
        sd.subscriberMccMncComputed_sync("310", "410");
    });
    EXPECT_TRUE(logged("handleSimRefresh_sync: ignoring for secondary device"));
    EXPECT_TRUE(logged("Ignoring subscriberMccMncComputed_sync, MCC:310, MNC:410"));
    // The capability is shared by the whole process, so it is switched back before the ordinary
    // device is played.
    getProductCapabilities().fPhoneServicesSecondary = false;
    registerOverWifi();
    onQueue([](SystemDeterminationManager& sd) { sd.handleSimRefresh_sync(subscriber::kSimCardNp); });
    EXPECT_EQ(requestsNamed("kRegDeRegister").size(), 1u) << "a refreshed card takes the registration down";
}

TEST_F(SDEventTest, AHandOverMovesTheTransportAndAppliesADeferredProxyUpdate) {
    registerOverWifi();
    std::vector<bool> modes;
    // Scoped, so the handler that writes to the local vector is disconnected when the test ends.
    boost::signals2::scoped_connection c =
        event::ims::TransportModeChanged.connect([&modes](bool iwlan) { modes.push_back(iwlan); });
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleProxyUpdate_sync({"10.1.1.1"}, 1u << 17, 0);  // for cellular while on iWLAN
        EXPECT_TRUE(sd.isProxyUpdatePendingContext_sync());
    });
    // Taken before the hand-over, so the difference of one is the deferred list being applied.
    const size_t resets = requestsNamed("kResetState").size();
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleHandover_sync(false);
        EXPECT_FALSE(sd.isOnIWLAN_sync());
        EXPECT_FALSE(sd.isProxyUpdatePendingContext_sync());
    });
    EXPECT_EQ(requestsNamed("kResetState").size(), resets + 1) << "the deferred list is applied";
    EXPECT_EQ(modes, std::vector<bool>{false});
    auto changed = clientEvents(kFNKEventIMSConnectionChanged);
    ASSERT_FALSE(changed.empty());
    EXPECT_STREQ(qpc_dictionary_get_string(changed.back().dict, kestros::telephony::kFNKIMSConnectionType),
                 kestros::telephony::kFNKIMSConnectionTypeCellular);
    EXPECT_STREQ(qpc_dictionary_get_string(changed.back().dict, kestros::telephony::kFNKIMSTransportType),
                 kestros::telephony::kFNKIMSTransportTypeCellular);

    // A second move to the side already in use publishes no mode change, so the vector keeps its
    // one entry.
    onQueue([](SystemDeterminationManager& sd) { sd.handleHandover_sync(false); });
    EXPECT_TRUE(logged("handleHandover: Pdp is already active on Cellular"));
    EXPECT_EQ(modes.size(), 1u);

    onQueue([](SystemDeterminationManager& sd) {
        // Moving to iWLAN clears the country and arms the lookup timer. Going away and back within
        // the same job leaves that request outstanding, so no second one is made.
        sd.handleHandover_sync(true);
        EXPECT_TRUE(sd.isOnIWLAN_sync());
        EXPECT_FALSE(sd.isCountrySet_sync()) << "iWLAN waits for the country of origination again";
        EXPECT_TRUE(sd.countryLookupTimer().isArmed());
        sd.handleHandover_sync(false);
        sd.handleHandover_sync(true);
    });
    // The first false is from the earlier hand-over; the other three are the moves in the last
    // job.
    EXPECT_EQ(modes, (std::vector<bool>{false, true, false, true}));
    EXPECT_TRUE(logged("Already requested Country Of Origination")) << "one request at a time";
}

// The current helper hears when the service mask comes up and tells the transport the PDN
// rides, which the published mode, the connection event and the log follow.
TEST_F(SDEventTest, TheCurrentHelperHearsTheMaskComeUpAndNamesTheTransport) {
    auto helper = std::make_shared<TransportHelper>();
    onQueue([helper](SystemDeterminationManager& sd) {
        // The helper is installed before its type is made current, so the mask changes below find
        // it in place.
        sd.setConnectivityHelperForTests_sync(SDConnHelperType::kHelperFNK, helper);
        sd.setCurrentHelperType_sync(SDConnHelperType::kHelperFNK);
        // The masks go 0, 5, 7. The step from 0 to 5 crosses from none to some; 5 to 7 adds a
        // service to a mask already up and is not reported.
        sd.handleImsPref_sync(0, false);
        sd.handleImsPref_sync(5, false);
        sd.handleImsPref_sync(7, false);
    });
    EXPECT_EQ(helper->maskUps, 1) << "only the step from no services to some";

    onQueue([](SystemDeterminationManager& sd) { sd.handleImsPdpActive_sync(false); });
    auto mode = property("/tvn/props/ims_registration_mode");
    ASSERT_EQ(qpc_get_type(mode), QPC_TYPE_DICTIONARY);
    EXPECT_FALSE(qpc_dictionary_get_bool(mode, "iwlan"));
    EXPECT_EQ(qpc_dictionary_get_int64(mode, "transport"), static_cast<int64_t>(kDataContextBB));
    EXPECT_TRUE(logged("IMS transport type change"));
    auto changed = clientEvents(kFNKEventIMSConnectionChanged);
    ASSERT_FALSE(changed.empty());
    EXPECT_STREQ(qpc_dictionary_get_string(changed.back().dict, kestros::telephony::kFNKIMSTransportType),
                 kestros::telephony::kFNKIMSTransportTypeCellular);

    // Cellular on the same side but the data now over the tunnel: the change is announced.
    helper->transport = kDataContextTech;
    // The side stays cellular here, so without the changed transport type this hand-over would be
    // a repeat; the one extra event comes from the transport type.
    const size_t before = clientEvents(kFNKEventIMSConnectionChanged).size();
    onQueue([](SystemDeterminationManager& sd) { sd.handleHandover_sync(false); });
    changed = clientEvents(kFNKEventIMSConnectionChanged);
    ASSERT_EQ(changed.size(), before + 1);
    EXPECT_STREQ(qpc_dictionary_get_string(changed.back().dict, kestros::telephony::kFNKIMSTransportType),
                 kestros::telephony::kFNKIMSTransportTypeWiFi);
    EXPECT_EQ(qpc_dictionary_get_int64(property("/tvn/props/ims_registration_mode"), "transport"),
              static_cast<int64_t>(kDataContextTech));

    // An unknown type is published as such instead of keeping the last known one.
    helper->transport = kDataContextUnknown;
    onQueue([](SystemDeterminationManager& sd) { sd.handleImsPdpInactive_sync(); });
    EXPECT_TRUE(logged("In VoLTE mode with unknown transport type"));
    EXPECT_EQ(qpc_dictionary_get_int64(property("/tvn/props/ims_registration_mode"), "transport"),
              static_cast<int64_t>(kDataContextUnknown));
}

// Compares two parameter sets: a re-registration, which leaves out the identities the agent
// already holds, and limited access, which rebuilds them from the IMSI in place of the ISIM
// values.
TEST_F(SDEventTest, AReRegistrationCarriesNoIdentitiesAndLimitedAccessOnlyImsiOnes) {
    registerOverWifi(2);  // voice only
    // Changing the services of a live registration is what triggers the kRegReRegister inspected
    // here.
    onQueue([](SystemDeterminationManager& sd) { sd.handleImsPref_sync(1, false); });
    auto updates = requestsNamed("kRegReRegister");
    ASSERT_EQ(updates.size(), 1u);
    auto info = qpc_dictionary_get_dictionary(updates[0], "kRegReRegister");
    ASSERT_TRUE(info);
    EXPECT_FALSE(qpc_dictionary_get_value(info, "kRegSimFiles")) << "identities travel once";
    EXPECT_FALSE(qpc_dictionary_get_value(info, "kRegIMSI"));
    EXPECT_EQ(qpc_dictionary_get_int64(info, "kRegServicesMask"), 2) << "voice in the agent's numbering";
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kRegTransportMode"), "kRegTransportModeWifi");

    // The ISIM names differ from anything derived from the IMSI, so a limited-access set that used
    // them would be caught.
    SDRegistrationIdentity id = identity("isim-private", {"sip:isim-public"}, "isim.example", "310", "26");
    id.imsi = "310260123456789";
    onQueue([id](SystemDeterminationManager& sd) {
        sd.setIdentityForTests_sync(id);
        auto limited = sd.createLimitedAccessRegParams_sync();
        auto files = qpc_dictionary_get_dictionary(limited, "kRegSimFiles");
        ASSERT_TRUE(files);
        // The domain is built from MCC and MNC, the MNC padded to three digits: 310 and 26 give
        // mnc026.mcc310. The private ID puts the IMSI before it, and the public one adds the sip:
        // scheme.
        EXPECT_STREQ(qpc_dictionary_get_string(files, "kRegKeyInfoTypeDomain"), "ims.mnc026.mcc310.3gppnetwork.org");
        EXPECT_STREQ(qpc_dictionary_get_string(files, "kRegKeyInfoTypePrivateID"),
                     "310260123456789@ims.mnc026.mcc310.3gppnetwork.org");
        auto publics = qpc_dictionary_get_value(files, "kRegKeyInfoTypePublicID");
        ASSERT_EQ(qpc_array_get_count(publics), 1u);
        EXPECT_STREQ(qpc_string_get_string_ptr(qpc_array_get_value(publics, 0)),
                     "sip:310260123456789@ims.mnc026.mcc310.3gppnetwork.org");
        EXPECT_EQ(qpc_dictionary_get_int64(limited, "kRegServicesMask"), 1);
        // The cellular access, which a device without a baseband does not have.
        EXPECT_STREQ(qpc_dictionary_get_string(limited, "kCampedAccessNetworkType"), "");
        EXPECT_FALSE(qpc_dictionary_get_value(limited, "kRegTransportMode"));
    });
    // The full IMSI must stay out of the log although it was used to build both identities.
    EXPECT_FALSE(logged("310260123456789"));
}

// Three carrier configurations in turn: no value gives 2, the integer 3 is used, and the string
// "3" falls back to 2 since its type is wrong.
TEST_F(SDEventTest, TheAllowedPdpTypeMaskComesFromTheCarrierElseTwo) {
    onQueue([](SystemDeterminationManager& sd) { EXPECT_EQ(sd.getAllowedPdpTypeMask_sync(), 2); });
    carrierImsConfig(Value::dictionary({{"Signaling", Value::dictionary({{"AllowedPdpTypeMask", Value::integer(int64_t{3})}})}}));
    onQueue([](SystemDeterminationManager& sd) { EXPECT_EQ(sd.getAllowedPdpTypeMask_sync(), 3); });
    carrierImsConfig(Value::dictionary({{"Signaling", Value::dictionary({{"AllowedPdpTypeMask", "3"}})}}));
    onQueue([](SystemDeterminationManager& sd) { EXPECT_EQ(sd.getAllowedPdpTypeMask_sync(), 2) << "not a number"; });
}

TEST_F(SDEventTest, ASecondaryDeviceTakesThePdpTypesOfTheRelayAccount) {
    // Answers as a relay account whose presence the test can switch; ipVer 3 differs from the
    // default 2, so the source of the result is visible.
    struct RelayAccount : PhoneServicesInterface {
        bool present = true;
        bool copyIMSInfo(IMSInfo& info) override {
            if (!present) return false;
            info.ipVer = 3;
            return true;
        }
    };
    auto account = std::make_shared<RelayAccount>();
    PhoneServicesInterface::setInstance(account);
    // Removes the test's account from the shared interface however the test ends.
    struct Restore {
        ~Restore() { PhoneServicesInterface::setInstance(nullptr); }
    } restore;
    getProductCapabilities().fPhoneServicesSecondary = true;
    int64_t mask = 0;
    onQueue([&mask](SystemDeterminationManager& sd) { mask = sd.getAllowedPdpTypeMask_sync(); });
    EXPECT_EQ(mask, 3);
    // A false return from copyIMSInfo stands for no account, and the mask then comes from the
    // carrier's path.
    account->present = false;
    onQueue([&mask](SystemDeterminationManager& sd) { mask = sd.getAllowedPdpTypeMask_sync(); });
    EXPECT_EQ(mask, 2) << "no relay account: the carrier's value, else 2";
}

namespace {
// The cell's parts form the access string checked below: 234, 15, the area code 0x12 as four hex
// digits 0012, and the cell id 0xabcdef as seven, 0abcdef, giving 2341500120abcdef.
RegisteredNetworkInfo lteNetwork() {
    RegisteredNetworkInfo info;
    info.rat = kRatLTE;
    info.dataMode = kLTE;
    LteCell cell;
    cell.mcc = MCC("234");
    cell.mnc = MNC("15");
    cell.areaCode = 0x12;
    cell.cellId = 0xabcdef;
    info.lte = cell;
    return info;
}
}  // namespace

// A cell change is reported once for LTE on an ordinary device and not at all for the other three
// cases.
TEST_F(SDEventTest, ACellChangeSendsTheAccessOnlyWhenTheCellularAccessIsComplete) {
    struct Case {
        DataMode mode;
        bool secondary;
        size_t updates;
        const char* type;
    };
    const Case cases[] = {
        {kLTE, false, 1, "3GPP-E-UTRAN-FDD"},
        {kCDMA1x, false, 0, nullptr},       // no IMS access type
        {kLTEiTech, false, 0, nullptr},
        {kLTE, true, 0, nullptr},           // a secondary device names no cell without tech settings over cellular
    };
    for (const auto& c : cases) {
        getProductCapabilities().fPhoneServicesSecondary = c.secondary;
        RegisteredNetworkInfo info = lteNetwork();
        info.dataMode = c.mode;
        // Requests pile up across the cases, so each is judged by how many it adds.
        const size_t before = requestsNamed("kRegUpdateNetworkInfo").size();
        onQueue([info](SystemDeterminationManager& sd) {
            sd.handleRegisteredNetworkInfo_sync({RegisteredNetworkInfoChange::kLteCellChanged}, info);
        });
        auto updates = requestsNamed("kRegUpdateNetworkInfo");
        ASSERT_EQ(updates.size() - before, c.updates) << getDataModeName(c.mode) << " secondary " << c.secondary;
        // With nothing added, back() would be an earlier case's request, so the contents are not
        // inspected.
        if (!c.updates) continue;
        auto sent = qpc_dictionary_get_dictionary(updates.back(), "kRegUpdateNetworkInfo");
        ASSERT_TRUE(sent);
        EXPECT_STREQ(qpc_dictionary_get_string(sent, "kRegNetworkType"), c.type);
        EXPECT_STREQ(qpc_dictionary_get_string(sent, "kRegNetworkInfo"), "2341500120abcdef");
        EXPECT_STREQ(qpc_dictionary_get_string(sent, "kCampedAccessNetworkInfo"), "2341500120abcdef");
    }
    getProductCapabilities().fPhoneServicesSecondary = false;
    EXPECT_TRUE(logged("handleCellChanged_sync: DataMode = "));
}

// While on Wi-Fi the current and the camped access are the carrier's Wi-Fi value, and the LTE cell
// is carried as the last network. After a hand-over to cellular, LTE becomes the current network
// and the last-network field disappears.
TEST_F(SDEventTest, OverWifiTheRequestCarriesTheCarriersWifiAccessAndTheLastCellularAccess) {
    carrierImsConfig(Value::dictionary({{"Signaling", Value::dictionary({{"WifiAccessInfo", "a1b2c3d4e5f6"}})}}));
    onQueue([](SystemDeterminationManager& sd) {
        // The empty change set names nothing to handle, but the network is still stored, which
        // gives the later request its last cellular access.
        sd.handleRegisteredNetworkInfo_sync({}, lteNetwork());
        EXPECT_EQ(SystemDeterminationManager::getWifiAccessInfo(), "a1b2c3d4e5f6");
    });
    qualifyOverWifi();
    auto sends = requestsNamed("kRegSendInfo");
    ASSERT_EQ(sends.size(), 1u);
    auto info = qpc_dictionary_get_dictionary(sends[0], "kRegSendInfo");
    ASSERT_TRUE(info);
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kRegNetworkType"), "IEEE-802.11a");
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kRegNetworkInfo"), "a1b2c3d4e5f6");
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kRegLastNetworkType"), "3GPP-E-UTRAN-FDD");
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kRegLastNetworkInfo"), "2341500120abcdef");
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kCampedAccessNetworkType"), "IEEE-802.11a");
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kCampedAccessNetworkInfo"), "a1b2c3d4e5f6");
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kPreferredMediaStackKey"), "kPreferredMediaStackAP");

    // Back on cellular the media stack is the baseband's.
    onQueue([](SystemDeterminationManager& sd) {
        // The parameters are built in the same job as the hand-over, so they must reflect the new
        // side at once.
        sd.handleHandover_sync(false);
        auto updated = sd.createUpdatedRegParams_sync();
        EXPECT_STREQ(qpc_dictionary_get_string(updated, "kPreferredMediaStackKey"), "kPreferredMediaStackBaseband");
        EXPECT_STREQ(qpc_dictionary_get_string(updated, "kRegNetworkType"), "3GPP-E-UTRAN-FDD");
        EXPECT_FALSE(qpc_dictionary_get_value(updated, "kRegLastNetworkType"));
    });
}

// The agent ends a Wi-Fi registration with different reason codes. Reason 2 starts limited access,
// 3 clears the allowed bit, 5 blocks Wi-Fi calling in the current country, and 9 is logged as
// unknown with none of these effects.
TEST_F(SDEventTest, TheTerminationReasonDecidesWhatFollows) {
    struct Case {
        int64_t reason;
        size_t limitedAccess;
        bool blockedInCountry;
        bool allowedAfter;
        const char* logText;
    };
    const Case cases[] = {
        {0, 0, false, true, "handleRegistrationTerminated: Reason - Normal, retryAfter = 30, networkAware = false"},
        {1, 0, false, true, "handleRegistrationTerminated: Reason - Service Unavailable"},
        {2, 1, false, true, "initiate LimitedAccess mode registration"},
        {3, 0, false, false, "handleRegistrationTerminated: Reason - Disabled"},
        {9, 0, false, true, "handleRegistrationTerminated: Reason - Unknown"},
        {5, 0, true, true, "No WiFi support in country of origination"},  // last: it blocks Wi-Fi calling
    };
    // The country must be known first, because reason 5 records it as the one that refused Wi-Fi
    // calling.
    FNKLocationBasedCountryDetermination::instance()->setCivicInfo("fr", "", "", "");
    drain();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        registerOverWifi();
        const size_t before = requestsNamed("kRegLimitedAccess").size();
        auto d = qpc_dictionary_create();
        // Both values are read by the handler; retryAfter = 30 shows up in the log line of the
        // first case.
        qpc_dictionary_set_int64(d, "kRegFailureReason", c.reason);
        qpc_dictionary_set_int64(d, "kRegRetryAfter", 30);
        agent->play(kIMSEventRegistrationTerminated, d);
        drain();
        EXPECT_FALSE(registered());
        EXPECT_EQ(requestsNamed("kRegLimitedAccess").size() - before, c.limitedAccess);
        EXPECT_TRUE(logged(c.logText));
        bool blocked = false;
        std::string disabled;
        // The feature state is read on the manager's queue; onQueue drains, so the two locals are
        // filled when it returns.
        onQueue([&](SystemDeterminationManager& sd) {
            blocked = sd.getFeatureState_sync().vowifiBlockedInCountry;
            disabled = sd.getDisabledCountry_sync();
        });
        EXPECT_EQ(blocked, c.blockedInCountry);
        EXPECT_EQ(bit(kRegMaskAllowed), c.allowedAfter);
        if (c.blockedInCountry) {
            EXPECT_EQ(disabled, "fr");
            EXPECT_TRUE(logged("fDisabledCountry set to fr"));
        }
        // The next case starts from a clean registration.
        onQueue([](SystemDeterminationManager& sd) {
            // Reason 3 left the allowed bit clear, so it is set again by hand once the PDN is
            // down, ready for the next registration.
            sd.handleImsPdpInactive_sync();
            sd.setRegMaskBit_sync(kRegMaskAllowed, true);
        });
    }
    // The refused country again, in other letters, keeps Wi-Fi calling blocked; another restores it.
    bool blocked = false;
    FNKLocationBasedCountryDetermination::instance()->setCivicInfo("FR", "", "", "");
    drain();
    onQueue([&](SystemDeterminationManager& sd) { blocked = sd.getFeatureState_sync().vowifiBlockedInCountry; });
    EXPECT_TRUE(blocked);
    FNKLocationBasedCountryDetermination::instance()->setCivicInfo("de", "", "", "");
    drain();
    onQueue([&](SystemDeterminationManager& sd) { blocked = sd.getFeatureState_sync().vowifiBlockedInCountry; });
    EXPECT_FALSE(blocked);
    EXPECT_TRUE(logged("handleCountryOfOrigination : restoring IM service"));
}

// The drop signal needs both a SIP error of 408 and a PDN that is not on iWLAN: 408 fires it, 503
// does not, and 408 over iWLAN does not either.
TEST_F(SDEventTest, ASipTimeOutOverCellularDropsTheQueuedImsPackets) {
    int drops = 0;
    boost::signals2::scoped_connection c = event::global::dropIMSPackets.connect([&drops] { ++drops; });
    // Hands the event to the manager directly on its queue, without going through the agent's
    // connection.
    auto terminated = [this](int64_t sipError) {
        auto d = qpc_dictionary_create();
        qpc_dictionary_set_int64(d, "kRegSipError", sipError);
        onQueue([d](SystemDeterminationManager& sd) { sd.handleClientEvent_sync(kIMSEventRegistrationTerminated, d); });
    };
    terminated(408);
    EXPECT_EQ(drops, 1);
    terminated(503);
    EXPECT_EQ(drops, 1);
    onQueue([](SystemDeterminationManager& sd) { sd.handleImsPdpActive_sync(true); });
    terminated(408);
    EXPECT_EQ(drops, 1) << "over iWLAN nothing waits in the baseband";
    EXPECT_TRUE(logged("flushPackets = true"));
}

// Narrowing the services from 3 to 1 publishes the smaller mask together with the re-registration,
// while registered stays true; no agent confirmation is played in between.
TEST_F(SDEventTest, AReRegistrationRemovingAServiceTellsTheDaemonAtOnce) {
    registerOverWifi(3);
    onQueue([](SystemDeterminationManager& sd) { sd.handleImsPref_sync(1, false); });
    ASSERT_EQ(requestsNamed("kRegReRegister").size(), 1u);
    auto state = property("/tvn/props/ims_registration_state");
    ASSERT_EQ(qpc_get_type(state), QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(qpc_dictionary_get_bool(state, "registered"));
    EXPECT_EQ(qpc_dictionary_get_uint64(state, "serviceMask"), 1u) << "SMS is gone before the agent confirms";
}

// The recorded data mode changes when the new one can carry IMS and otherwise keeps its last
// value.
TEST_F(SDEventTest, ALiveRegistrationFollowsADataModeThatCarriesIms) {
    registerOverWifi(3);
    EXPECT_TRUE(logged("iWLAN mode. No baseband status update required")) << "the confirmed registration is offered to the baseband";
    struct Case {
        DataMode mode;
        DataMode recorded;
    };
    // Order matters: the 1x case expects LTE because the case before it recorded LTE, and WCDMA
    // then replaces it.
    const Case cases[] = {{kLTE, kLTE}, {kCDMA1x, kLTE}, {kWCDMA, kWCDMA}};
    for (const auto& c : cases) {
        RegisteredNetworkInfo info;
        info.dataMode = c.mode;
        onQueue([info](SystemDeterminationManager& sd) {
            sd.handleRegisteredNetworkInfo_sync({}, info);
            // The network must be in place before OnRegMaskUp evaluates the live registration with
            // it.
            sd.OnRegMaskUp();
        });
        EXPECT_EQ(m->getRegistrationState(SDRegistrationStateKind::kCurrent).dataMode, c.recorded)
            << getDataModeName(c.mode);
    }
}

TEST_F(SDEventTest, AFallingBitTellsTheBasebandUnlessUpdatesAreHeld) {
    // Counts the status messages by log line. The text has to stand at the start of the line, so a
    // line that merely contains it is not counted.
    auto informed = [this] {
        drain();
        const auto lines = writer->lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const auto& l) { return l.text.find("Informing baseband of status - DataMode:") == 0; });
    };
    // Start-up may already have informed the baseband, so the checks count from here.
    const auto before = informed();
    onQueue([](SystemDeterminationManager& sd) { sd.OnRegMaskDown(); });
    EXPECT_EQ(informed(), before + 1);
    onQueue([](SystemDeterminationManager& sd) {
        // The subscription change raises the hold in the same job as the second fall, so that fall
        // adds no line.
        sd.handleSubscriptionChanged_sync();
        sd.OnRegMaskDown();
    });
    EXPECT_EQ(informed(), before + 1) << "a subscription change holds the baseband's status back";
}

TEST_F(SDEventTest, AConfirmedRegistrationClearsAPendingNotificationSms) {
    // Set before registering, because the confirmed registration is what clears the flag.
    onQueue([](SystemDeterminationManager& sd) { sd.setNotificationSmsPending_sync(true); });
    registerOverWifi(3);
    bool pending = true;
    onQueue([&pending](SystemDeterminationManager& sd) { pending = sd.isNotificationSmsPending_sync(); });
    EXPECT_FALSE(pending);
}

// The hand-over keeps the registration and its services 3, re-registers once with the agent and
// publishes the state with isOnWifi false.
TEST_F(SDEventTest, AHandOverRepublishesTheRegistrationWithItsNewTransport) {
    registerOverWifi();
    onQueue([](SystemDeterminationManager& sd) { sd.handleHandover_sync(false); });
    EXPECT_EQ(requestsNamed("kRegReRegister").size(), 1u);
    auto state = property("/tvn/props/ims_registration_state");
    ASSERT_EQ(qpc_get_type(state), QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(qpc_dictionary_get_bool(state, "registered"));
    EXPECT_EQ(qpc_dictionary_get_uint64(state, "serviceMask"), 3u);
    EXPECT_FALSE(qpc_dictionary_get_bool(state, "isOnWifi"));
}

// Fires the daemon's signals rather than calling the handlers, so a case fails when its
// subscription is missing. The evidence is a log line written on the receiving side.
TEST_F(SDEventTest, TheDaemonsEventsReachTheirHandlers) {
    struct Case {
        const char* name;
        std::function<void()> fire;
        const char* expected;
    };
    // An empty Value in the quality-of-service case reaches the handler as no report at all, and
    // the null phone number in the last case still has to be handled.
    const Case cases[] = {
        {"serviceFailure", [] { event::imsagent::serviceFailure.fire(); }, "handleAPServiceFailure_sync"},
        {"TTYModeChanged", [] { event::imsagent::TTYModeChanged.fire(true); },
         "SystemDeterminationManager::handleTTYModeChanged_sync, TTY Enabled"},
        {"QoSEventReport", [] { event::data::QoSEventReport.fire(Value()); },
         "handleQualityOfServiceEstablished: got NULL report"},
        {"ApplicationIDUpdate", [] { event::data::ApplicationIDUpdate.fire(7, 1 << 17); },
         "handleAppIDChanged_sync: AppID = 7"},
        {"RFBandTypeChanged", [] { event::data::RFBandTypeChanged.fire(RFBandType::kTDD); },
         "handleRFBandTypeChanged_sync: Type = TDD"},
        {"sim_refresh", [] { event::subscriber::sim_refresh.fire(subscriber::kSimCardGw); },
         "handleSimRefresh_sync: SIM refresh for card "},
        {"xsim_info_ready", [] { event::subscriber::xsim_info_ready.fire(); }, "handleIsimInfoAvailable_sync"},
        {"setting_phone_number_fetched",
         [] { event::subscriber::setting_phone_number_fetched.fire(std::make_shared<QRMPhoneNumber>("+15550001111")); },
         "Received phone number: "},
        {"CDMAPhoneNumberAvailable", [] { event::subscriber::CDMAPhoneNumberAvailable.fire(nullptr); }, "C2K MDN update"},
    };
    for (const auto& c : cases) {
        // Lines before this mark belong to earlier cases or to start-up and are skipped, so an old
        // message cannot satisfy the search.
        const size_t mark = writer->lines().size();
        c.fire();
        drain();
        const auto lines = writer->lines();
        EXPECT_TRUE(std::any_of(lines.begin() + mark, lines.end(),
                                [&c](const auto& l) { return l.text.find(c.expected) != std::string::npos; }))
            << c.name;
    }
    EXPECT_TRUE(bit(kRegMaskMSISDNPresent)) << "the fetched number reached the identity";
}

// Followers connect through event::imsagent while the signals are fired through event::ims; the
// handlers run only if both names refer to one object.
TEST_F(SDEventTest, TheAgentsLifecycleEventsAreTheOnesTheDataSubsystemsFollow) {
    // One object per name: a follower of either declaration hears the manager.
    std::vector<std::string> heard;
    boost::signals2::scoped_connection crashed = event::imsagent::daemonCrashed.connect([&] { heard.push_back("crashed"); });
    boost::signals2::scoped_connection ready = event::imsagent::daemonReady.connect([&] { heard.push_back("ready"); });
    boost::signals2::scoped_connection client = event::imsagent::clientReady.connect([&] { heard.push_back("client"); });
    boost::signals2::scoped_connection reg = event::imsagent::registrationStateChanged.connect(
        [&](bool, uint64_t, bool) { heard.push_back("registration"); });
    event::ims::daemonCrashed.fire();
    event::ims::daemonReady.fire();
    event::ims::clientReady.fire();
    event::ims::registrationStateChanged.fire(true, 1, false);
    // The order is checked as well, which shows that each name reached its own signal and not a
    // neighbour's.
    EXPECT_EQ(heard, (std::vector<std::string>{"crashed", "ready", "client", "registration"}));
}

// Turns accounting on with a RAT change followed by a status change, lets 30 seconds pass, and
// checks that they land in the expected bucket and are gone after collection.
TEST_F(SDEventTest, RegistrationTimeGoesToTheCountersAndTheCollectionEmptiesThem) {
    using mtx::metrics::MetricCounters;
    RegisteredNetworkInfo lte;
    lte.rat = kRatLTE;
    lte.dataMode = kLTE;
    lte.regStatus = kRegistrationStatusRegisteredHome;
    onQueue([&lte](SystemDeterminationManager& sd) {
        sd.handleRegisteredNetworkInfo_sync({RegisteredNetworkInfoChange::kRatChanged}, lte);
        sd.handleRegisteredNetworkInfo_sync({RegisteredNetworkInfoChange::kRegStatusChanged}, lte);
    });
    advance(std::chrono::seconds(30));
    // Updating adds the elapsed time to the counters without submitting them; collecting submits
    // and empties them.
    onQueue([](SystemDeterminationManager& sd) { sd.updateRegistrationTimeMetric_sync(); });
    const auto buckets = MetricCounters::instance().registrationBuckets();
    // Not registered on LTE, accounted: bucket 13.
    EXPECT_EQ(buckets[12], 30u);
    onQueue([](SystemDeterminationManager& sd) { sd.collectRegistrationMetric_sync(); });
    for (uint32_t b : MetricCounters::instance().registrationBuckets()) EXPECT_EQ(b, 0u) << "submitted and cleared";
    // The counters are shared by the process, so nothing is left for the next test.
    MetricCounters::resetForTests();
}

// The time it took to register goes to the counters, described by the state it was spent in.
TEST_F(SDEventTest, TheRegistrationIntervalGoesToTheCounters) {
    using mtx::metrics::MetricCounters;
    using Change = RegisteredNetworkInfoChange;
    RegisteredNetworkInfo lte;
    lte.rat = kRatLTE;
    lte.dataMode = kLTE;
    // Searching at the first RAT starts the measured interval; registering home 12 seconds later
    // ends it.
    lte.regStatus = kRegistrationStatusSearching;
    onQueue([&lte](SystemDeterminationManager& sd) {
        sd.handleRegisteredNetworkInfo_sync({Change::kRatChanged, Change::kRegStatusChanged}, lte);
    });
    // Start-up time already counted would blur the result, so the buckets begin empty.
    MetricCounters::instance().clearRegistrationDurations();
    advance(std::chrono::seconds(12));
    lte.regStatus = kRegistrationStatusRegisteredHome;
    onQueue([&lte](SystemDeterminationManager& sd) {
        sd.handleRegisteredNetworkInfo_sync({Change::kRegStatusChanged}, lte);
        EXPECT_EQ(sd.getRegistrationTimeStats_sync().registrationInterval, 12);
    });
    const auto buckets = MetricCounters::instance().registrationBuckets();
    // Searching (not registered) on LTE, accounted: bucket 13.
    EXPECT_EQ(buckets[12], 12u);
    MetricCounters::resetForTests();
}

// Policy 1 applies when not roaming; the roaming start test below expects 0.
TEST_F(SDEventTest, AtHomeTheVoLTEAttachApnIsUsed) {
    onQueue([](SystemDeterminationManager& sd) { EXPECT_EQ(sd.getVoLTEAttachApnPolicy_sync(), 1); });
}

// Reports roaming for whatever it is asked, so the manager finds that state as it starts.
class RoamingAtStart : public RoamingHandler {
public:
    bool isRoaming(int) override { return true; }
};

// Prepares the roaming handler and stale counters before the base SetUp starts the manager,
// because both have to exist at that moment. TearDown goes the other way: the manager is gone
// before the handler it may ask is removed.
class SDRoamingStartTest : public SDEventTest {
protected:
    void SetUp() override {
        RoamingHandler::setInstance(std::make_shared<RoamingAtStart>());
        // Left over from before the start: the new period must not carry it.
        mtx::metrics::MetricCounters::instance().addRegistrationDuration(50, 0, 7, 1, 1, false);
        SDEventTest::SetUp();
    }
    void TearDown() override {
        SDEventTest::TearDown();
        RoamingHandler::setInstance(nullptr);
        mtx::metrics::MetricCounters::resetForTests();
    }
};

TEST_F(SDRoamingStartTest, StartingWhileRoamingHoldsTheAttachApnAndOpensAFreshAccountingPeriod) {
    // The clock is not advanced between SetUp and this read, so the start's time and now are the
    // same second.
    const int64_t now = kestros::time::wallNanoseconds() / 1000000000;
    onQueue([now](SystemDeterminationManager& sd) {
        EXPECT_EQ(sd.getVoLTEAttachApnPolicy_sync(), 0);
        const auto& stats = sd.getRegistrationTimeStats_sync();
        EXPECT_EQ(stats.lastSampleTime, now) << "the first interval runs from the start, not from the epoch";
        EXPECT_EQ(stats.lastRegistrationTime, now);
        EXPECT_EQ(stats.lastRat, kRatUnknown);
        EXPECT_TRUE(stats.firstRat);
    });
    // The 50 seconds added before the start are gone from every bucket.
    for (uint32_t b : mtx::metrics::MetricCounters::instance().registrationBuckets()) EXPECT_EQ(b, 0u);
}

}  // namespace
