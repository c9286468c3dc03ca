/*
 * Checks how the call capabilities state is put together from the telephony platform, the
 * framework preferences, the accounts and the paired devices, and which clients may read or change
 * it. A test first prepares simulated telephony, preferences and devices, because the shared
 * RWDCallCapabilities instance reads them when it starts. Clients connected with a list of
 * capabilities then send requests, and a drain lets the queued work finish before results are
 * read. Outcomes show up as pushed states, log lines, stored preferences or recorded platform
 * requests. Preferences, simulated telephony and the shared instances outlive a single case, so
 * tests that loop over cases drop the instance and start again each time.
 */
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "Fixture.h"
#include "kestros/base/Singleton.h"
#include "kestros/dwx/DWXDrumvelCapabilities.h"
#include "kestros/dwx/DWXMessagingAccounts.h"
#include "kestros/lks/Fabric.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSDeviceManager.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDDrumvelPushHandler.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDMessagingRecords.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDPinExchangeController.h"

namespace {

using rwdtest::Value;
using S = DWXCallCapabilitiesQPCServer;

class CallCapabilitiesTest : public rwdtest::ServiceTest {
protected:
    // Preferences, telephony state and devices have to be ready before this call, since the
    // instance reads them while starting. The drain completes the work the start puts on the
    // queues.
    void startCapabilities() {
        capabilities = RWDCallCapabilities::sharedInstance();
        drain();
    }
    void setFrameworkPreference(const char* key, Value v) {
        // A failed ASSERT leaves this helper and not the calling test, which goes on with the
        // preference unset.
        ASSERT_TRUE(kestros::prefs::setAppValue(key, v, DWXBundleIdentifierDialwickFramework));
    }
    // A paired phone whose number is the one outgoing caller ID the accounts can choose.
    void pairPhoneWithNumber(const std::string& number) {
        // Linked before the manager is created, so the number is already known when the accounts
        // look for available caller IDs.
        DWXLKSDeviceSetLinkedUserURIs("PHONE-1", {"tel:" + number});
        fabric = kestros::lks::Fabric::create();
        self = *kestros::lks::Endpoint::attach(kestros::lks::DeviceRecord{"WATCH-1", "WATCH-1", "Watch6,1", "acct", false}, fabric);
        phone = *kestros::lks::Endpoint::attach(kestros::lks::DeviceRecord{"PHONE-1", "PHONE-1", "Phone14,2", "acct", true}, fabric);
        // The fixture keeps no reference of its own here; the manager lives as long as it is the
        // shared instance.
        RWDLKSDeviceManager::setSharedInstanceForTests(
            RWDLKSDeviceManager::create(kestros::lks::Service::create(kRWDRelayServiceName, self)));
        drain();
    }
    // Attaches a free choice of devices next to this one. It links no numbers, so a test that
    // needs them calls DWXLKSDeviceSetLinkedUserURIs first.
    void attachDevices(const std::vector<kestros::lks::DeviceRecord>& others) {
        fabric = kestros::lks::Fabric::create();
        self = *kestros::lks::Endpoint::attach(kestros::lks::DeviceRecord{"WATCH-1", "WATCH-1", "Watch6,1", "acct", false}, fabric);
        for (const auto& r : others) peers.push_back(*kestros::lks::Endpoint::attach(r, fabric));
        RWDLKSDeviceManager::setSharedInstanceForTests(
            RWDLKSDeviceManager::create(kestros::lks::Service::create(kRWDRelayServiceName, self)));
        drain();
    }
    // Undoes attachDevices() between the cases of one test. The manager is dropped before its
    // endpoints are detached, and clearing peers and self keeps TearDown from detaching them a
    // second time.
    void detachDevices() {
        RWDLKSDeviceManager::setSharedInstanceForTests(nullptr);
        for (auto& p : peers) p->detach();
        peers.clear();
        if (self) self->detach();
        self.reset();
        drain();
    }
    void TearDown() override {
        for (auto& p : peers) p->detach();
        // The fixture's pointer and the shared instance both own the object, so both have to be
        // let go before it is destroyed. The device manager follows after it, and the drain
        // finishes what the detaches queued before the base fixture is torn down.
        capabilities.reset();
        RWDCallCapabilities::resetForTests();
        RWDLKSDeviceManager::setSharedInstanceForTests(nullptr);
        if (phone) phone->detach();
        if (self) self->detach();
        drain();
        ServiceTest::TearDown();
    }
    std::shared_ptr<RWDCallCapabilities> capabilities;
    std::shared_ptr<kestros::lks::Fabric> fabric;
    kestros::lks::EndpointPtr self, phone;
    std::vector<kestros::lks::EndpointPtr> peers;
};

// Both clients ask the same instance. The one without the access capability gets a copy with an
// empty outgoing caller ID, while the fields that are not private, such as
// supportsDisplayingTelephonyCalls, are the same in both answers.
TEST_F(CallCapabilitiesTest, EntitledClientsGetTheFullStateAndOthersThePublicCopy) {
    pairPhoneWithNumber("+15550130");
    startCapabilities();
    auto full = connectCapabilities({DWXCapabilityAccessCallCapabilities});
    auto pub = connectCapabilities({});
    std::optional<DWXCallCapabilitiesState> fullRead, pubRead;
    full->callCapabilitiesState([&](DWXCallCapabilitiesState s) { fullRead = s; });
    pub->callCapabilitiesState([&](DWXCallCapabilitiesState s) { pubRead = s; });
    drain();
    // The answers arrive through callbacks, so this first makes sure that both came before they
    // are dereferenced.
    ASSERT_TRUE(fullRead && pubRead);
    EXPECT_EQ(fullRead->outgoingRelayCallerID, "+15550130");
    EXPECT_EQ(pubRead->outgoingRelayCallerID, "");
    EXPECT_TRUE(fullRead->supportsDisplayingTelephonyCalls && pubRead->supportsDisplayingTelephonyCalls);

    // Pushes follow the same rule.
    DWXTelephonySimulatedSetCapability(kFNKCapabilityAgent2, true, false);
    // The platform change above makes the server push a new state to its clients. Each push is
    // filtered for its receiver, just as the direct answer was.
    drain();
    ASSERT_FALSE(full->pushedStates().empty());
    ASSERT_FALSE(pub->pushedStates().empty());
    EXPECT_EQ(full->pushedStates().back().outgoingRelayCallerID, "+15550130");
    EXPECT_EQ(pub->pushedStates().back().outgoingRelayCallerID, "");
    EXPECT_TRUE(full->pushedStates().back().wiFiCallingCapabilityInfo.canEnable);
}

// The client may read the state but not change it. The request has to end at the entitlement
// check, before the internal setter logs anything, with no push and no change on the platform.
TEST_F(CallCapabilitiesTest, ChangeWithoutModifyCapabilityOnlyLogsTheEntitlementLine) {
    DWXTelephonySimulatedSetCapability(kFNKCapabilityAgent2, true, false);
    startCapabilities();
    auto client = connectCapabilities({DWXCapabilityAccessCallCapabilities});
    client->server().call<&S::setWiFiCallingEnabled>(true);
    drain();
    EXPECT_TRUE(logs().contains(
        "Entitlement check: In -[RWDCallCapabilities setWiFiCallingEnabled:], client <RWDQPCClient:"));
    EXPECT_TRUE(logs().contains("lacks capability 'modify-call-capabilities'"));
    EXPECT_FALSE(logs().contains("_setWiFiCallingEnabled:"));
    EXPECT_TRUE(client->pushedStates().empty());
    // Asks the platform itself instead of the published state. value_or(true) makes a missing
    // status count as a failure, so the check passes only if the platform really reports off.
    Value d;
    DWXTelephonyCapabilityCanEnable(kFNKCapabilityAgent2, &d);
    EXPECT_FALSE(d.getBool("kFNKCapabilityStatus").value_or(true));
}

TEST_F(CallCapabilitiesTest, EntitledChangeAsksThePlatformAndPublishesWhenItReports) {
    // The platform allows the switch to be turned on but has it off, so the first request below is
    // a real change from 0 to 1.
    DWXTelephonySimulatedSetCapability(kFNKCapabilityAgent2, true, false);
    startCapabilities();
    auto client = connectCapabilities({DWXCapabilityAccessCallCapabilities, DWXCapabilityModifyCallCapabilities});
    client->server().call<&S::setWiFiCallingEnabled>(true);
    drain();
    EXPECT_TRUE(logs().contains("_setWiFiCallingEnabled: asking to change value from 0 to 1"));
    // The new state is pushed once the platform reports the change, so the pushed value shows the
    // switch as the platform has it and not just as it was requested.
    ASSERT_FALSE(client->pushedStates().empty());
    EXPECT_TRUE(client->pushedStates().back().wiFiCallingCapabilityInfo.enabled);
    // The same request again now compares 1 with 1, so it is logged and not passed on.
    client->server().call<&S::setWiFiCallingEnabled>(true);
    drain();
    EXPECT_TRUE(logs().contains("not updating value. Is currently 1 and asked to set to 1"));
}

// Each switch names its setter once in front of its message, whether or not it asks the platform.
TEST_F(CallCapabilitiesTest, SwitchSettersLogTheirNameAndWhatTheyDo) {
    // Wi-Fi calling starts off, VoLTE on and the Drumvel switch off. Of the three requests below
    // just the first differs from the current value, which gives one "asking" line and two "not
    // updating" lines.
    DWXTelephonySimulatedSetCapability(kFNKCapabilityAgent2, true, false);
    DWXTelephonySimulatedSetCapability(kFNKCapabilityAgent, true, true);
    DWXTelephonySimulatedSetCapability(kFNKCapabilityPhoneServices, true, false);
    startCapabilities();
    auto client = connectCapabilities({DWXCapabilityAccessCallCapabilities, DWXCapabilityModifyCallCapabilities});
    client->server().call<&S::setWiFiCallingEnabled>(true);
    client->server().call<&S::setVoLTECallingEnabled>(true);
    client->server().call<&S::setDrumvelCallingEnabled>(false);
    drain();
    for (const char* line : {"DWXCallCapabilitiesQPCServer - setWiFiCallingEnabled: 1",
                             "_setWiFiCallingEnabled: asking to change value from 0 to 1",
                             "_setVoLTECallingEnabled: not updating value. Is currently 1 and asked to set to 1",
                             "_setDrumvelCallingEnabled: not updating value. Is currently 0 and asked to set to 0"})
        EXPECT_TRUE(logs().contains(line)) << line;
    // A qualified C++ function name in a log prefix would bring "::" with it and show the setter a
    // second time in another form.
    EXPECT_FALSE(logs().contains("::")) << "the setter's name is written once";
}

TEST_F(CallCapabilitiesTest, OutgoingCallerIDUpdateIsLoggedWithItsValueAndReachesTheAccount) {
    auto account = std::make_shared<DWXIMAccount>("visoral-account", true);
    DWXSetPreferredAccountForService(DWXIMServiceVisoral, account);
    startCapabilities();
    // Called on the instance and not through a client, so no entitlement is involved. The number
    // travels on to the preferred account, where it ends up as the display name.
    capabilities->updateOutgoingCallerID("+15550177");
    drain();
    EXPECT_TRUE(logs().contains("-[RWDCallCapabilities updateOutgoingCallerID:]_block with outgoingCallerID +15550177"));
    EXPECT_EQ(DWXIMAccountDisplayName(*account), "+15550177");
    // The preferred account is shared messaging state, so it is cleared before the next test.
    DWXResetMessaging();
}

TEST_F(CallCapabilitiesTest, EventLogsNameTheNotification) {
    startCapabilities();
    // Posted by name alone, without going through the platform or a device. The log lines must
    // contain the name of the notification that arrived, which tells the two events apart.
    kestros::notify::NotificationCenter::defaultCenter().post(DWXCallModelTelephonyCallModelDidChangeNotification);
    kestros::notify::NotificationCenter::defaultCenter().post(RWDLKSDeviceListChangedNotification);
    drain();
    EXPECT_TRUE(logs().contains(std::string("Received call model changed notification: <notification name=") +
                                DWXCallModelTelephonyCallModelDidChangeNotification));
    EXPECT_TRUE(logs().contains(std::string("Received device list changed notification: <notification name=") +
                                RWDLKSDeviceListChangedNotification));
}

// Records the error notices of an attached approval-code exchange.
struct RecordingExchangeDelegate : RWDPinExchangeDelegate {
    // Held as a member so that lksService() returns the same service each time it is asked.
    kestros::lks::ServicePtr service = kestros::lks::Service::create(kRWDPinExchangeServiceName);
    std::vector<std::string> errors;
    kestros::lks::ServicePtr lksService() override { return service; }
    std::string serviceDescription() override { return "Cellular Calls"; }
    void displayPinMessageForDevice(const RWDLKSDevice&, std::function<void(bool, std::string)>) override {}
    void enrollDevice(const RWDLKSDevice&) override {}
    void unenrollDevice(const RWDLKSDevice&) override {}
    void displayServiceConfirmationWithCompletionHandler(std::function<void(bool)>) override {}
    void displayPinRequestFailure() override {}
    void displayIncomingPinCode(int64_t, const std::string&, std::function<void(bool)>) override {}
    void pinCodeEnteredSuccessfully(bool, bool, const RWDOptionalDevice&) override {}
    void resetOneTimeMessage() override {}
    // Keeps the message key and ignores the first two arguments, since the tests tell the failures
    // apart by the message.
    void displayErrorNotification(const std::string&, const std::string&, const std::string& message) override {
        errors.push_back(message);
    }
    bool accountsSupportSecondaryCalling() override { return false; }  // a request stops at its first test
};

// The approval-code exchange, when one is attached, is asked on the main queue; without one the
// request is only logged.
TEST_F(CallCapabilitiesTest, PinRequestGoesToTheAttachedExchangeOnTheMainQueue) {
    auto delegate = std::make_shared<RecordingExchangeDelegate>();
    startCapabilities();
    auto client = connectCapabilities({DWXCapabilityModifyCallCapabilities});
    // No exchange is attached yet, so the request is logged and goes no further.
    client->server().call<&S::requestPinFromPrimaryDevice>();
    drain();
    EXPECT_TRUE(logs().contains("DWXCallCapabilitiesQPCServer - requestPinFromPrimaryDevice"));

    auto exchange = RWDPinExchangeController::create(delegate);
    capabilities->setDrumvelPinExchangeController(exchange);
    drain();
    client->server().call<&S::requestPinFromPrimaryDevice>();
    drain();
    // The delegate says that the accounts do not support secondary calling, so the exchange gives
    // up at once with this error. Exactly one error is the proof that the second request, and not
    // the first, reached the exchange.
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0], "DRUMVEL_MISMATCHED_ACCOUNTS");

    // Without the modify capability nothing reaches it.
    auto reader = connectCapabilities({DWXCapabilityAccessCallCapabilities});
    reader->server().call<&S::requestPinFromPrimaryDevice>();
    drain();
    EXPECT_EQ(delegate->errors.size(), 1u);
    // The exchange and its delegate are local to the test, so they are taken off the capabilities,
    // and queued work is finished, before they go out of scope.
    capabilities->setDrumvelPinExchangeController(nullptr);
    drain();
}

// The push handler keeps the choice for the default paired device as a synced setting. The test
// looks at what is written there, first without such a device and then with one.
TEST_F(CallCapabilitiesTest, DefaultPairedDeviceChoiceReachesThePushHandlerOnlyWithADefaultPairedDevice) {
    // Answers no or nothing to each question and ignores the commands. The one call with an effect
    // is setSyncedBool, which records the key and value the test looks for.
    struct Platform : RWDDrumvelPushHandlerPlatform {
        std::vector<std::pair<std::string, bool>> synced;
        bool supportsHostingTelephonyCalls() override { return false; }
        bool supportsDrumvelCalling() override { return false; }
        bool isDrumvelCallingEnabled() override { return false; }
        bool areFNKCapabilitiesValid() override { return false; }
        bool isDrumvelCallingAllowedOnDefaultPairedSecondaryDevice() override { return false; }
        bool hasDeviceSlotsAvailableForDrumvel() override { return false; }
        void setDrumvelCallingAllowedOnSecondaryDevice(bool, const std::string&) override {}
        void setRelayCallingEnabledForDevice(bool, const std::string&) override {}
        void setRelayCallingEnabled(bool) override {}
        void setDrumvelCallingEnabled(bool) override {}
        void requestPinFromPrimaryDevice() override {}
        void updateOutgoingCallerID(const std::string&) override {}
        std::optional<Value> preference(const std::string&) override { return std::nullopt; }
        void setPreference(const std::string&, const Value&) override {}
        void synchronizePreferences() override {}
        std::optional<bool> syncedBool(const std::string&) override { return std::nullopt; }
        void setSyncedBool(const std::string& key, bool v) override { synced.emplace_back(key, v); }
        std::optional<std::string> synchronizeSynced() override { return std::nullopt; }
        bool isDialogDisplayed(const std::string&) override { return false; }
        void showDialog(const RWDDrumvelDialog&, std::function<void(int, std::optional<std::string>)>) override {}
        void removeDialog(const std::string&) override {}
        std::string currentLKSDeviceID() override { return "WATCH-1"; }
        std::map<std::string, std::set<std::string>> primaryDeviceIDToAllowedSecondaryDeviceIDs() override { return {}; }
        void openSensitiveURL(const std::string&) override {}
        void postPinAlertCompleted() override {}
    };
    auto platform = std::make_shared<Platform>();
    auto handler = RWDDrumvelPushHandler::create(nullptr, platform);
    drain();
    // Drops whatever the handler wrote while it was being created, so that the later checks count
    // what the request itself caused.
    platform->synced.clear();
    // Connects a new client for each call, because the capabilities instance is replaced between
    // the two uses.
    auto allowOnDefault = [&](bool allowed) {
        auto client = connectCapabilities({DWXCapabilityModifyCallCapabilities});
        client->server().call<&S::setDrumvelCallingAllowedOnDefaultPairedDevice>(allowed);
        drain();
    };

    startCapabilities();
    capabilities->setDrumvelPushHandler(handler);
    allowOnDefault(true);
    EXPECT_TRUE(logs().contains("No cloud calling device appears to be a default paired device"));
    EXPECT_TRUE(platform->synced.empty());

    // The device manager has to be in place before the instance starts, so the old instance is
    // dropped, the default paired phone attached and a new one started.
    capabilities.reset();
    RWDCallCapabilities::resetForTests();
    attachDevices({{"PHONE-DEF", "PHONE-DEF", "Phone14,2", "acct", true}});
    startCapabilities();
    // The handler belongs to the instance and not to the shared state, so the new instance needs
    // it again.
    capabilities->setDrumvelPushHandler(handler);
    allowOnDefault(true);
    ASSERT_EQ(platform->synced.size(), 1u);
    EXPECT_EQ(platform->synced[0], std::make_pair(std::string(kRWDDrumvelCallingAllowedOnDefaultPairedDeviceKey), true));
    // The request has two effects: it tries to allow the device itself, which fails for want of a
    // slot, and it records the choice for the default paired device. The refusal of the first must
    // not stop the second.
    EXPECT_TRUE(logs().contains("No device slots remain for this device")) << "the device itself was refused first";
    // Detached before the handler and its platform go out of scope.
    capabilities->setDrumvelPushHandler(nullptr);
    drain();
}

// Allowing a secondary device asks the platform only for a change, and only while this device has
// a slot left; taking the permission away needs no slot.
TEST_F(CallCapabilitiesTest, SecondaryDevicePermissionAsksThePlatformOnlyForAChangeWithASlot) {
    // allowed holds the secondary devices the account permits beforehand, slots is what this
    // device has left, and asked says whether a request to the platform is expected.
    struct Case {
        const char* name;
        std::set<std::string> allowed;
        int64_t slots;
        bool allow;
        bool asked;
        const char* log;
    } cases[] = {
        {"allow with a slot", {}, 1, true, true, "_setDrumvelCallingAllowed: asking to change value from 0 to 1"},
        {"allow without a slot", {}, 0, true, false, "No device slots remain for this device"},
        {"already allowed", {"TAB-1"}, 1, true, false, "_setDrumvelCallingAllowed: not updating value. Is currently 1"},
        {"take away without a slot", {"TAB-1"}, 0, false, true, "asking to change value from 1 to 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This device, LOCAL-1, is set up as the primary one for account acct-1, so its own slots
        // and its own permission list decide.
        DWXDrumvelSimulatedState drumvel;
        drumvel.localDeviceID = "LOCAL-1";
        drumvel.drumvelAccountID = "acct-1";
        drumvel.allowedSecondaryDeviceIDsByAccountID["acct-1"] = c.allowed;
        drumvel.remainingDeviceSlotsByPrimaryDeviceID["LOCAL-1"] = c.slots;
        DWXTelephonySimulatedSetDrumvelState(drumvel);
        startCapabilities();
        // The cases share parts of their messages, so lines of an earlier case must not satisfy
        // the check of a later one.
        logs().clear();
        // The recorded requests pile up over the whole run. Remembering their number lets the test
        // look at just those added by this case.
        size_t before = DWXTelephonySimulatedRequests().size();
        auto delegate = std::make_shared<RecordingExchangeDelegate>();
        auto exchange = RWDPinExchangeController::create(delegate);
        capabilities->setDrumvelPinExchangeController(exchange);
        auto client = connectCapabilities({DWXCapabilityModifyCallCapabilities});
        client->server().call<&S::setDrumvelCallingAllowedOnSecondaryDeviceWithID>(c.allow, std::string("TAB-1"));
        drain();
        EXPECT_TRUE(logs().contains(c.log));
        // Only a refusal for want of a slot tells the user.
        bool refused = c.allow && c.slots <= 0 && !c.allowed.count("TAB-1");
        // In the second case a new permission is wanted with 0 slots, so the user sees
        // MAX_SLOTS_FILLED. The fourth case has 0 slots as well but takes a permission away, so it
        // must stay silent.
        EXPECT_EQ(delegate->errors, refused ? std::vector<std::string>{"MAX_SLOTS_FILLED"} : std::vector<std::string>{});
        capabilities->setDrumvelPinExchangeController(nullptr);
        drain();
        auto requests = DWXTelephonySimulatedRequests();
        std::vector<DWXTelephonyCapabilityRequest> asked(requests.begin() + before, requests.end());
        // An ASSERT and not an EXPECT, because asked[0] is read next.
        ASSERT_EQ(asked.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(asked[0].function, "setAllowedForDevice");
            EXPECT_EQ(asked[0].capability, kFNKCapabilityPhoneServices);
            EXPECT_EQ(asked[0].flag, c.allow);
            EXPECT_EQ(asked[0].deviceID, "TAB-1");
        }
        capabilities.reset();
        RWDCallCapabilities::resetForTests();
    }
    // The simulated state is global, so it is emptied for the tests that follow.
    DWXTelephonySimulatedSetDrumvelState({});
}

// Relay switches write their preference and publish only on a change; a device without an entry
// counts as enabled.
TEST_F(CallCapabilitiesTest, RelaySwitchesWriteAndPublishOnlyChanges) {
    // The preference holds the opposite of the switch: 1 means disabled and 0 enabled. Enabling a
    // disabled device therefore writes 0 and does not remove the entry. A stored value that is not
    // a dictionary counts as empty, so disabling over "garbage" writes a new dictionary with 1.
    struct Case {
        const char* name;
        std::optional<Value> stored;  // "relayCallingDisabledForDeviceID" before
        bool enable;
        std::optional<int64_t> written;  // the device's entry after; none: nothing written
    } cases[] = {
        {"no entry, enable", std::nullopt, true, std::nullopt},
        {"no entry, disable", std::nullopt, false, 1},
        {"disabled, enable", Value::dictionary({{"PHONE-1", Value(1)}, {"TAB-2", Value(1)}}), true, 0},
        {"enabled entry, enable", Value::dictionary({{"PHONE-1", Value(0)}}), true, std::nullopt},
        {"stored value of another type, disable", Value("garbage"), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For a case without a stored value this writes an empty one, which the block below then
        // removes, so each case begins from exactly the state its row describes.
        setFrameworkPreference("relayCallingDisabledForDeviceID", c.stored ? *c.stored : Value());
        if (!c.stored) {
            ASSERT_TRUE(kestros::prefs::setAppValue("relayCallingDisabledForDeviceID", std::nullopt,
                                                    DWXBundleIdentifierDialwickFramework));
        }
        startCapabilities();
        auto client = connectCapabilities({DWXCapabilityAccessCallCapabilities, DWXCapabilityModifyCallCapabilities});
        client->server().call<&S::setRelayCallingEnabledForDeviceWithID>(c.enable, std::string("PHONE-1"));
        drain();
        auto after = kestros::prefs::copyAppValue("relayCallingDisabledForDeviceID", DWXBundleIdentifierDialwickFramework);
        if (c.written) {
            ASSERT_TRUE(after && after->isDictionary());
            EXPECT_EQ(after->getInt("PHONE-1").value_or(-1), *c.written);
            // Changing PHONE-1 must rewrite the dictionary with the entries of the other devices
            // kept, here TAB-2 with its 1.
            if (c.stored && c.stored->isDictionary() && c.stored->get("TAB-2")) {
                EXPECT_EQ(after->getInt("TAB-2").value_or(-1), 1) << "other devices keep their entry";
            }
            ASSERT_FALSE(client->pushedStates().empty());
            EXPECT_EQ(client->pushedStates().back().relayCallingDisabledForDeviceID.at("PHONE-1"), *c.written);
        } else {
            EXPECT_TRUE(logs().contains("_setRelayCallingEnabled:forDeviceWithID: Not updating value."));
            // The key must be neither created nor removed when nothing changes: it is absent
            // before and after in the first case and present before and after in the fourth.
            EXPECT_EQ(after.has_value(), c.stored.has_value());
            EXPECT_TRUE(client->pushedStates().empty());
        }
        capabilities.reset();
        RWDCallCapabilities::resetForTests();
        // Two cases look for the same "Not updating value." line, so an old one must not remain.
        logs().clear();
    }

    // The global switch compares with the record's value, which keeps following the paired device.
    startCapabilities();
    auto client = connectCapabilities({DWXCapabilityModifyCallCapabilities});
    client->server().call<&S::setRelayCallingEnabled>(false);
    drain();
    // No device is paired, so the record's value is 0, and a request for 0 leaves the preference
    // unwritten.
    EXPECT_TRUE(logs().contains("_setRelayCallingEnabled: Not updating value. Is currently 0 and asked to set to 0"));
    EXPECT_FALSE(kestros::prefs::copyAppValue("relayCallingDisabled", DWXBundleIdentifierDialwickFramework));
    client->server().call<&S::setRelayCallingEnabled>(true);
    drain();
    EXPECT_TRUE(logs().contains("_setRelayCallingEnabledDefault: changing value to 1"));
    // The default is stored inverted: switching relay calling on writes false under
    // "relayCallingDisabled".
    auto disabled = kestros::prefs::copyAppValue("relayCallingDisabled", DWXBundleIdentifierDialwickFramework);
    ASSERT_TRUE(disabled && disabled->isBool());
    EXPECT_FALSE(disabled->boolValue());
    // The stored default alone does not turn relay calling on. The published value also needs a
    // paired device, so it stays off although the preference now allows it.
    EXPECT_FALSE(capabilities->state().relayCallingEnabled) << "no paired device";
}

TEST_F(CallCapabilitiesTest, PairedHostStateSurvivesARestart) {
    startCapabilities();
    DWXCallCapabilitiesState host;
    // Only audio is set, so after the restart a restored record can be told from one with both
    // values at their defaults and from one with both switched on.
    host.visoralAudioAvailable = true;
    capabilities->updatePairedHostDeviceCallCapabilitiesState(host);
    drain();
    EXPECT_TRUE(capabilities->state().visoralAudioAvailable);
    // Drops the shared instance and the preferences held in memory. The fixture still points at
    // the old object until startCapabilities() replaces it with one that reads the stored record.
    RWDCallCapabilities::resetForTests();
    kestros::prefs::resetForTests();
    startCapabilities();
    EXPECT_TRUE(capabilities->state().visoralAudioAvailable);
    EXPECT_FALSE(capabilities->state().visoralVideoAvailable);
    EXPECT_TRUE(logs().contains("Initialized pairedHostDeviceState:"));
}

TEST_F(CallCapabilitiesTest, StoredPairedHostStateOfTheWrongTypeIsLoggedAndReset) {
    // A string stands where encoded data belongs. It is logged with its class and contents, and
    // the start goes on with a new record whose values are off.
    setFrameworkPreference("pairedHostDeviceState", Value("not data"));
    startCapabilities();
    EXPECT_TRUE(logs().contains("Saved pairedHostDeviceStateData was not an NSData type (class=string): "));
    EXPECT_TRUE(logs().contains("not data"));
    EXPECT_TRUE(logs().contains("Initializing new paired host device state with all values set to NO"));
    // The new record is also written back, so the next start finds data and does not report the
    // same fault again.
    auto stored = kestros::prefs::copyAppValue("pairedHostDeviceState", DWXBundleIdentifierDialwickFramework);
    ASSERT_TRUE(stored && stored->isData());
}

TEST_F(CallCapabilitiesTest, StoredPairedHostStateThatDoesNotDecodeIsLoggedWithItsDataAndReset) {
    // This value has the right type but cannot be decoded; the same input is the truncated case of
    // the decoder test at the end.
    setFrameworkPreference("pairedHostDeviceState", Value::data({0x08}));
    startCapabilities();
    EXPECT_TRUE(logs().contains("Could not de-serialize pairedHostDeviceStateData " + Value::data({0x08}).description()));
    EXPECT_TRUE(logs().contains("Initializing new paired host device state with all values set to NO"));
    auto stored = kestros::prefs::copyAppValue("pairedHostDeviceState", DWXBundleIdentifierDialwickFramework);
    ASSERT_TRUE(stored && stored->isData());
    // Having the type data is not enough here, as the bad value had it too, so the replacement is
    // decoded to show that it is valid.
    EXPECT_TRUE(RWDMessagingCallCapabilitiesState::withData(stored->dataValue()));
}

TEST_F(CallCapabilitiesTest, CanEnableOverridesLetForceWinOverDisable) {
    // VoLTE gets both override keys and Wi-Fi calling just the disabling one. The platform says
    // that Wi-Fi calling can be enabled, so the false result below comes from the override.
    setFrameworkPreference("disablecanEnableVoLTECalling", Value(true));
    setFrameworkPreference("forcecanEnableVoLTECalling", Value(true));
    setFrameworkPreference("disablecanEnableWiFiCalling", Value(true));
    DWXTelephonySimulatedSetCapability(kFNKCapabilityAgent2, true, false);
    startCapabilities();
    auto s = capabilities->state();
    EXPECT_TRUE(s.voLTECallingCapabilityInfo.canEnable);
    EXPECT_FALSE(s.wiFiCallingCapabilityInfo.canEnable);
    EXPECT_TRUE(logs().contains("Enabling canEnableVoLTECalling because forcecanEnableVoLTECalling was set to YES"));
    // Every later update applies them again to the infos it rebuilds.
    DWXTelephonySimulatedSetCapability(kFNKCapabilityAgent, false, false);
    // The platform now reports that VoLTE cannot be enabled. The infos are rebuilt from the
    // platform at each update, so without applying the overrides again canEnable would turn false
    // here.
    drain();
    s = capabilities->state();
    EXPECT_TRUE(s.voLTECallingCapabilityInfo.canEnable);
    EXPECT_FALSE(s.wiFiCallingCapabilityInfo.canEnable);
}

// For the hosting facts a "force" key gives false and a "disable" key gives true, as the log lines
// checked below say. Other tests depend on this when they set disableHostingTelephonyCallSupport
// to make the device a hosting one.
TEST_F(CallCapabilitiesTest, HostingOverridesForceOffAndDisableOn) {
    setFrameworkPreference("forceHostingVisoralAudioCallSupport", Value(true));
    setFrameworkPreference("disableHostingVisoralVideoCallSupport", Value(true));
    setFrameworkPreference("forceHostingLKSCallSupport", Value(true));
    setFrameworkPreference("disableHostingLKSCallSupport", Value(true));
    startCapabilities();
    auto s = capabilities->state();
    EXPECT_FALSE(s.supportsHostingVisoralAudioCalls);
    EXPECT_TRUE(s.supportsHostingVisoralVideoCalls);
    // Both keys are set for this fact. The force key is tested first and turns it off, then the
    // disable key turns it on, so the outcome depends on the order of the two tests.
    EXPECT_TRUE(s.supportsHostingLKSCalls) << "with both keys the second test wins";
    EXPECT_TRUE(logs().contains("Disabling supportsHostingLKSCalls because forceHostingLKSCallSupport was set to YES"));
    EXPECT_TRUE(logs().contains(
        "Enabling supportsHostingVisoralVideoCalls because disableHostingVisoralVideoCallSupport was set to YES"));
}

// The platform's answer counts only on a device that hosts cellular calls (it says no here);
// every other device reports simultaneous voice and data.
TEST_F(CallCapabilitiesTest, SimultaneousVoiceAndDataComesFromThePlatformOnlyOnAHostingDevice) {
    struct Case {
        const char* name;
        bool hosting;
        bool simultaneous;
    } cases[] = {{"not hosting", false, true}, {"hosting", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting this key to true makes the device host cellular calls, and false leaves it a
        // device that does not.
        setFrameworkPreference("disableHostingTelephonyCallSupport", Value(c.hosting));
        startCapabilities();
        auto s = capabilities->state();
        EXPECT_EQ(s.supportsHostingTelephonyCalls, c.hosting);
        EXPECT_EQ(s.supportsSimultaneousVoiceAndData, c.simultaneous);
        // A capability change reads it again.
        DWXTelephonySimulatedSetCapability(kFNKCapabilityAgent2, true, true);
        // The voice and data fact is worked out again on a capability change. The result must be
        // the same as at the start in both cases, so the hosting test has to apply to updates too.
        drain();
        EXPECT_EQ(capabilities->state().supportsSimultaneousVoiceAndData, c.simultaneous);
        // The hosting facts are settled when the instance starts, so the next case needs a new
        // one.
        capabilities.reset();
        RWDCallCapabilities::resetForTests();
        drain();
    }
}

// Secondary-device calling on a device that hosts no cellular calls: which active primary device it
// calls through, and the three switches that follow from it.
TEST_F(CallCapabilitiesTest, PrimaryDeviceIsTheDefaultPairedOneElseTheLastByCaseInsensitiveID) {
    // A device is a candidate when the platform's active number for it is one of its own. In the
    // third case the device has "+15550149" but is active with "+15550140", so there is no primary
    // device and all three switches are off.
    struct Device {
        const char* id;
        const char* uri;  // its own number ("" none)
        bool defaultPaired;
        // nullptr means active with its own number, and an empty string means that the platform
        // does not list the device as active.
        const char* activeURI = nullptr;  // the platform's active number for it, when another ("" inactive)
    };
    struct Case {
        const char* name;
        std::vector<Device> devices;
        std::map<std::string, int64_t> slots;
        // The local device may use the calls of the primary one only if it is in this set. The
        // first case lists LOCAL-1 and ends up enabled; the second has an empty set, so calling is
        // supported but neither allowed nor enabled.
        std::set<std::string> allowedForPrimary;  // secondaries the chosen primary allows
        // The two choices differ when the last candidate is full. In the second case PHONE-B has 0
        // slots: it still supplies the account ID, while the debug dump, which wants a free slot,
        // names phone-a.
        const char* primaryAllowingFull;           // the one the account ID comes from
        const char* primaryWithSlots;              // the one a debug dump names
        bool supports, allowed, enabled;
    };
    const std::vector<Case> cases = {
        {"default paired device wins",
         {{"PHONE-DEF", "tel:+15550140", true}, {"phone-a", "tel:+15550141", false}},
         {{"PHONE-DEF", 1}, {"phone-a", 1}}, {"LOCAL-1"}, "PHONE-DEF", "PHONE-DEF", true, true, true},
        // The outgoing caller ID (the lowest number) belongs to the inactive default device here.
        {"neither default nor the caller ID's: last in case-insensitive order; one without slots only when full ones count",
         {{"PHONE-DEF", "tel:+15550100", true, ""}, {"phone-a", "tel:+15550141", false}, {"PHONE-B", "tel:+15550142", false}},
         {{"phone-a", 2}, {"PHONE-B", 0}}, {}, "PHONE-B", "phone-a", true, false, false},
        {"a device whose number is not the active one is no candidate",
         {{"PHONE-DEF", "tel:+15550149", true, "tel:+15550140"}}, {{"PHONE-DEF", 1}}, {}, nullptr, nullptr, false, false,
         false},
    };
    // The capability is on for all cases, so a switch that ends up off does so because of the
    // devices and permissions of the case.
    DWXTelephonySimulatedSetCapability(kFNKCapabilityPhoneServices, true, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWXDrumvelSimulatedState drumvel;
        drumvel.localDeviceID = "LOCAL-1";
        drumvel.remainingDeviceSlotsByPrimaryDeviceID = c.slots;
        // A device with a number is active with it, unless the case gives another active number.
        for (const auto& d : c.devices) {
            // The account ID is derived from the device ID, as in "acct-PHONE-B", so the account
            // in a platform request tells which primary device was chosen.
            drumvel.accountIDByPrimaryDeviceID[d.id] = std::string("acct-") + d.id;
            const char* active = d.activeURI ? d.activeURI : d.uri;
            if (*active) drumvel.phoneNumberURIByActivePrimaryDeviceID[d.id] = active;
        }
        // The permission is given to the expected primary device alone. If another one were
        // chosen, the allowed switch of the first case would come out false.
        if (c.primaryAllowingFull) drumvel.allowedSecondaryDeviceIDsByPrimaryDeviceID[c.primaryAllowingFull] = c.allowedForPrimary;
        DWXTelephonySimulatedSetDrumvelState(drumvel);
        std::vector<kestros::lks::DeviceRecord> records;
        for (const auto& d : c.devices) {
            if (*d.uri) DWXLKSDeviceSetLinkedUserURIs(d.id, {d.uri});
            records.push_back({d.id, d.id, "Phone14,2", "acct", d.defaultPaired});
        }
        // Taken before the devices are attached, so that requests made during the start are
        // counted too.
        size_t before = DWXTelephonySimulatedRequests().size();
        attachDevices(records);
        startCapabilities();
        auto st = capabilities->state();
        EXPECT_EQ(st.supportsDrumvelCalling, c.supports);
        EXPECT_EQ(st.drumvelCallingAllowedForCurrentDevice, c.allowed);
        EXPECT_EQ(st.drumvelCallingEnabled, c.enabled);
        auto requests = DWXTelephonySimulatedRequests();
        std::vector<std::string> accounts;
        // Picks out the requests that switch the Drumvel capability, since others may be recorded
        // in between. A request without an account ID appears as "?" and fails the comparison
        // visibly.
        for (size_t i = before; i < requests.size(); ++i)
            if (const auto& r = requests[i]; r.function == "set" && r.capability == kFNKCapabilityPhoneServices)
                accounts.push_back(r.options.getString("kSetEnabledAssociatedAccountID").value_or("?"));
        if (c.primaryAllowingFull) {
            ASSERT_EQ(accounts.size(), 1u) << "handed to the platform once, not at every update";
            EXPECT_EQ(accounts[0], std::string("acct-") + c.primaryAllowingFull);
        } else {
            EXPECT_TRUE(accounts.empty());
        }
        // A null choice is printed as "(null)", so the case without a primary device can be
        // checked in the same way.
        EXPECT_NE(capabilities->debugDescription().find(std::string("Primary Drumvel device: ") +
                                                        (c.primaryWithSlots ? c.primaryWithSlots : "(null)") + "\n"),
                  std::string::npos);
        capabilities.reset();
        RWDCallCapabilities::resetForTests();
        detachDevices();
        // Linked numbers are kept per device ID outside the fabric and would otherwise carry over
        // into a later case that uses the same ID.
        for (const auto& d : c.devices) DWXLKSDeviceSetLinkedUserURIs(d.id, {});
    }
    // Ignoring case, phone-a comes before PHONE-B and the last one is PHONE-B. A plain byte
    // comparison would sort the capital letters first and choose phone-a instead.
    EXPECT_TRUE(logs().contains(
        "Arbitrarily choosing last active primary Drumvel device ID from list: (phone-a, PHONE-B)"));
}

TEST_F(CallCapabilitiesTest, SecondaryDeviceCallingIsOffWithoutAnyPairedDeviceEvenWhenEnabled) {
    // The capability itself is on, so what keeps calling off in this test is the lack of a paired
    // device.
    DWXTelephonySimulatedSetCapability(kFNKCapabilityPhoneServices, true, true);
    ASSERT_TRUE(kestros::prefs::setAppValue("WiFiCallingCurrentlyAvailable", Value(true), DWXBundleIdentifierDialwickFramework));
    startCapabilities();
    auto st = capabilities->state();
    // The capability info repeats what the platform says, while drumvelCallingEnabled also needs a
    // primary device to call through. The two may therefore differ, as they do here.
    EXPECT_TRUE(st.drumvelCallingCapabilityInfo.enabled);
    EXPECT_FALSE(st.supportsDrumvelCalling);
    EXPECT_FALSE(st.drumvelCallingEnabled);
    EXPECT_TRUE(st.wiFiCallingCurrentlyAvailable);
    // Drumvel calling takes its current availability from the Wi-Fi calling value, even while the
    // feature itself is off.
    EXPECT_EQ(st.drumvelCallingCurrentlyAvailable, st.wiFiCallingCurrentlyAvailable);
}

// The hosting facts are read once, from the preferences of the device root in use then: neither
// preferences read earlier under another root (a test without a device root) nor facts read by an
// earlier test may stand in for them.
TEST_F(CallCapabilitiesTest, HostingFactsComeFromTheRootInUseWhenFirstRead) {
    std::string other = (std::filesystem::temp_directory_path() / "rwd-other-root-XXXXXX").string();
    // mkdtemp replaces the trailing Xs in the string itself, which is why it gets the writable
    // buffer; afterwards the variable holds the name of the new directory.
    ASSERT_TRUE(mkdtemp(other.data()));
    kestros::root::setRoot(other);
    // This read is the point of the detour: it loads the preferences under the other root, where
    // the key is absent. If that answer were kept, the true written below under the fixture's root
    // would be missed.
    EXPECT_FALSE(kestros::prefs::getAppBooleanValue("disableHostingTelephonyCallSupport", DWXBundleIdentifierDialwickFramework));
    // The fixture's root is back in use before the temporary one is deleted, so no preference is
    // read from a directory that has gone.
    kestros::root::setRoot(root());
    std::filesystem::remove_all(other);
    setFrameworkPreference("disableHostingTelephonyCallSupport", Value(true));
    startCapabilities();
    EXPECT_TRUE(capabilities->state().supportsHostingTelephonyCalls);
    EXPECT_TRUE(logs().contains(
        "Enabling supportsHostingTelephonyCalls because disableHostingTelephonyCallSupport was set to YES"));

    // What the fixture does between tests; the next test's preferences decide afresh.
    capabilities.reset();
    // The hosting facts are kept after their first read. Replacing the capabilities instance alone
    // might leave them in place, so the singletons are reset as well.
    kestros::resetSingletonsForTests();
    setFrameworkPreference("forceHostingTelephonyCallSupport", Value(true));
    // Written as false and not just left alone, because the true from the first half is still
    // stored and would decide the result.
    setFrameworkPreference("disableHostingTelephonyCallSupport", Value(false));
    startCapabilities();
    EXPECT_FALSE(capabilities->state().supportsHostingTelephonyCalls);
}

// Runs without the device fixture, as decoding works on the bytes alone. Empty input is a valid
// record with both values false; a truncated value, a length past the end and a field number of
// zero are refused with a null result.
TEST(MessagingCallCapabilitiesStateTest, DecodesItsTwoFieldsAndSkipsOthers) {
    struct Case {
        const char* name;
        kestros::plist::Bytes bytes;
        bool ok, audio, video;
    } cases[] = {
        {"both", {0x08, 0x01, 0x10, 0x01}, true, true, true},
        {"empty", {}, true, false, false},
        {"unknown fields skipped", {0x18, 0x05, 0x22, 0x01, 0x00, 0x08, 0x01}, true, true, false},
        {"truncated varint", {0x08}, false, false, false},
        {"length past the end", {0x22, 0x05, 0x00}, false, false, false},
        {"field zero", {0x00, 0x01}, false, false, false},
    };
    for (const auto& c : cases) {
        auto m = RWDMessagingCallCapabilitiesState::withData(c.bytes);
        ASSERT_EQ(m != nullptr, c.ok) << c.name;
        // A refused input has no message to look at, and the assertion above has already checked
        // that the refusal was expected.
        if (!m) continue;
        EXPECT_EQ(m->visoralAudioAvailable(), c.audio) << c.name;
        EXPECT_EQ(m->visoralVideoAvailable(), c.video) << c.name;
        // Encodes the decoded record and decodes it again, so a record that is saved and loaded
        // keeps its audio value, also when unknown fields were skipped on the first reading.
        EXPECT_EQ(RWDMessagingCallCapabilitiesState::withData(m->data())->visoralAudioAvailable(), c.audio) << c.name;
    }
}

}  // namespace
