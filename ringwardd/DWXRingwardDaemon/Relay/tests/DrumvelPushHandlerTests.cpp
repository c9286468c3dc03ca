// Enrolment for cellular calling through the primary device: the edges of the service flags, the
// default paired device's enrolment and the withdrawal of devices that left the account on the
// primary, and the dialogs of a secondary, against a scripted platform.

#include <gtest/gtest.h>

#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXMessagingAccounts.h"
#include "kestros/lks/Fabric.h"
#include "kestros/testing/DeviceTest.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDDrumvelPushHandler.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDTrailmarkManager.h"

namespace {

using kestros::lks::DeviceRecord;
using kestros::plist::Value;

struct FakePlatform : RWDDrumvelPushHandlerPlatform {
    bool hosting = true, supported = false, enabled = false, valid = true, defaultAllowed = false, slots = true;
    std::map<std::string, Value> prefs;
    std::map<std::string, bool> synced;
    std::optional<std::string> syncError;
    std::vector<std::pair<bool, std::string>> allowedCalls;  // setDrumvelCallingAllowed
    std::vector<std::pair<bool, std::string>> relayForDevice;
    int pinRequests = 0, alertsCompleted = 0, syncs = 0;
    std::optional<bool> relayEnabled, drumvelEnabledSet;
    std::optional<std::string> callerID, openedURL;
    struct Shown { RWDDrumvelDialog dialog; std::function<void(int, std::optional<std::string>)> response; };
    std::map<std::string, Shown> dialogs;
    std::vector<std::string> removed;
    std::map<std::string, std::set<std::string>> allowedMap;

    bool supportsHostingTelephonyCalls() override { return hosting; }
    bool supportsDrumvelCalling() override { return supported; }
    bool isDrumvelCallingEnabled() override { return enabled; }
    bool areFNKCapabilitiesValid() override { return valid; }
    bool isDrumvelCallingAllowedOnDefaultPairedSecondaryDevice() override { return defaultAllowed; }
    bool hasDeviceSlotsAvailableForDrumvel() override { return slots; }
    void setDrumvelCallingAllowedOnSecondaryDevice(bool a, const std::string& id) override { allowedCalls.emplace_back(a, id); }
    void setRelayCallingEnabledForDevice(bool e, const std::string& id) override { relayForDevice.emplace_back(e, id); }
    void setRelayCallingEnabled(bool e) override { relayEnabled = e; }
    void setDrumvelCallingEnabled(bool e) override { drumvelEnabledSet = e; }
    void requestPinFromPrimaryDevice() override { ++pinRequests; }
    bool accountsMatch = true;
    std::optional<std::string> primaryID;
    bool accountsSupportSecondaryCalling() override { return accountsMatch; }
    std::optional<std::string> primaryDrumvelDeviceUniqueID() override { return primaryID; }
    void updateOutgoingCallerID(const std::string& id) override { callerID = id; }
    std::optional<Value> preference(const std::string& k) override {
        auto it = prefs.find(k);
        if (it == prefs.end() || it->second.isNull()) return std::nullopt;
        return it->second;
    }
    void setPreference(const std::string& k, const Value& v) override { prefs[k] = v; }
    void synchronizePreferences() override { ++syncs; }
    std::optional<bool> syncedBool(const std::string& k) override {
        auto it = synced.find(k);
        if (it == synced.end()) return std::nullopt;
        return it->second;
    }
    void setSyncedBool(const std::string& k, bool v) override { synced[k] = v; }
    std::optional<std::string> synchronizeSynced() override { return syncError; }
    bool isDialogDisplayed(const std::string& id) override { return dialogs.count(id) != 0; }
    void showDialog(const RWDDrumvelDialog& d, std::function<void(int, std::optional<std::string>)> r) override {
        dialogs[d.identifier] = {d, std::move(r)};
    }
    void removeDialog(const std::string& id) override {
        removed.push_back(id);
        dialogs.erase(id);
    }
    std::string currentLKSDeviceID() override { return "P-1"; }
    std::map<std::string, std::set<std::string>> primaryDeviceIDToAllowedSecondaryDeviceIDs() override { return allowedMap; }
    void openSensitiveURL(const std::string& u) override { openedURL = u; }
    void postPinAlertCompleted() override { ++alertsCompleted; }
    // When set, texts show how their key was adapted: L(...) localized, N(...) for the network,
    // NP(...) for the network and product.
    bool tagKeys = false;
    std::string localized(const std::string& k) override { return tagKeys ? "L(" + k + ")" : k; }
    std::string keyForNetwork(const std::string& k) override { return tagKeys ? "N(" + k + ")" : k; }
    std::string keyForNetworkAndProduct(const std::string& k) override { return tagKeys ? "NP(" + k + ")" : k; }

    // Presses a button of a shown dialog; the dialog goes away as the service's would.
    void press(const std::string& id, int button, std::optional<std::string> field = std::nullopt) {
        auto it = dialogs.find(id);
        ASSERT_NE(it, dialogs.end()) << id;
        auto shown = std::move(it->second);
        dialogs.erase(it);
        if (shown.response) shown.response(button, std::move(field));
    }
};

class DrumvelPushHandlerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        DWXLogging::resetForTests();
        DWXLogging::enablePhoneLogging();
        fabric = kestros::lks::Fabric::create();
        here = *kestros::lks::Endpoint::attach(DeviceRecord{"P-1", "Phone", "Handrel14,2", "acct", false}, fabric);
        watch = *kestros::lks::Endpoint::attach(DeviceRecord{"W-1", "Watch", "Tunel6,1", "acct", true}, fabric);
        service = kestros::lks::Service::create(kRWDPinExchangeServiceName, here);
        platform = std::make_shared<FakePlatform>();
        drain();
    }
    void TearDown() override {
        handler.reset();
        service.reset();
        if (other) other->detach();
        watch->detach();
        here->detach();
        drain();
        DWXLogging::resetForTests();
        DeviceTest::TearDown();
    }
    void start() {
        handler = RWDDrumvelPushHandler::create(service, platform);
        drain();
    }
    bool logged(const std::string& text) {
        for (const auto& l : logs().lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    std::shared_ptr<kestros::lks::Fabric> fabric;
    kestros::lks::EndpointPtr here, watch, other;
    kestros::lks::ServicePtr service;
    std::shared_ptr<FakePlatform> platform;
    std::shared_ptr<RWDDrumvelPushHandler> handler;
};

TEST_F(DrumvelPushHandlerTest, PrimaryAllowsTheDefaultPairedDeviceOnceTheServiceIsEnabled) {
    struct Case { const char* name; std::optional<bool> syncedAllowed; bool slots; bool alreadyAllowed; bool enrolled; };
    const Case cases[] = {
        {"missing key allows", std::nullopt, true, false, true},
        {"synced yes", true, true, false, true},
        {"synced no", false, true, false, false},
        {"no slots", std::nullopt, false, false, false},
        {"already allowed", std::nullopt, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform = std::make_shared<FakePlatform>();
        platform->enabled = true;
        platform->slots = c.slots;
        platform->defaultAllowed = c.alreadyAllowed;
        if (c.syncedAllowed) platform->synced[kRWDDrumvelCallingAllowedOnDefaultPairedDeviceKey] = *c.syncedAllowed;
        start();
        auto allowed = std::count(platform->allowedCalls.begin(), platform->allowedCalls.end(),
                                  std::pair<bool, std::string>(true, "W-1"));
        // Enabled edge and default paired device edge each check once.
        EXPECT_EQ(allowed > 0, c.enrolled);
        EXPECT_EQ(platform->prefs[kRWDDrumvelWasPreviouslyEnabledKey], Value(true));
        EXPECT_EQ(platform->prefs[kRWDPreviousDefaultPairedDeviceUniqueIDKey], Value("W-1"));
        handler.reset();
    }
}

TEST_F(DrumvelPushHandlerTest, FlagStepsRunOncePerChangeAndWaitForValidCapabilities) {
    platform->hosting = false;  // a secondary: the enabled step shows the disclaimer
    platform->valid = false;
    platform->enabled = true;
    start();
    EXPECT_FALSE(platform->prefs.count(kRWDDrumvelWasPreviouslyEnabledKey));
    EXPECT_TRUE(platform->dialogs.empty());
    platform->valid = true;
    handler->drumvelCallingChanged();
    EXPECT_TRUE(platform->dialogs.count(kRWDDrumvelEnabledDialogIdentifier));
    platform->dialogs.clear();
    handler->drumvelCallingChanged();
    EXPECT_TRUE(platform->dialogs.empty());
    // Off is only stored; on again shows it again. The notification drives the same steps.
    platform->enabled = false;
    handler->drumvelCallingChanged();
    EXPECT_EQ(platform->prefs[kRWDDrumvelWasPreviouslyEnabledKey], Value(false));
    EXPECT_TRUE(platform->dialogs.empty());
    platform->enabled = true;
    kestros::notify::NotificationCenter::defaultCenter().post(kRWDDrumvelCallingChangedNotification);
    drain();
    EXPECT_TRUE(platform->dialogs.count(kRWDDrumvelEnabledDialogIdentifier));
}

TEST_F(DrumvelPushHandlerTest, SecondaryRemindsUntilEnabledThenShowsTheEmergencyNotice) {
    platform->hosting = false;
    platform->supported = true;
    platform->enabled = true;
    start();
    // Supported while already enabled: no reminder, only the notice.
    EXPECT_FALSE(platform->dialogs.count(kRWDDrumvelSupportedDialogIdentifier));
    EXPECT_TRUE(platform->dialogs.count(kRWDDrumvelEnabledDialogIdentifier));
    platform->press(kRWDDrumvelEnabledDialogIdentifier, 1);
    EXPECT_TRUE(platform->openedURL.has_value());

    platform = std::make_shared<FakePlatform>();
    platform->hosting = false;
    platform->supported = true;
    start();
    ASSERT_TRUE(platform->dialogs.count(kRWDDrumvelSupportedDialogIdentifier));
    EXPECT_EQ(platform->dialogs[kRWDDrumvelSupportedDialogIdentifier].dialog.defaultButton, "TURN_ON");
    // Enabled while the reminder is on screen: the reminder goes, the notice comes.
    platform->enabled = true;
    handler->drumvelCallingChanged();
    EXPECT_FALSE(platform->dialogs.count(kRWDDrumvelSupportedDialogIdentifier));
    EXPECT_TRUE(platform->dialogs.count(kRWDDrumvelEnabledDialogIdentifier));
    // A dialog already on screen is not added again.
    handler->showEmergencyAddressDisclaimerOnSecondaryDevice();
    EXPECT_TRUE(logged("Not adding user notification because we are already displaying one"));
    // The reminder's turn-on button asks the primary for a code.
    handler->showReminderNotificationOnSecondaryDevice();
    platform->press(kRWDDrumvelSupportedDialogIdentifier, 0);
    EXPECT_EQ(platform->pinRequests, 1);
}

TEST_F(DrumvelPushHandlerTest, DefaultPairedDeviceIdentifierEdges) {
    // A stored value of the wrong type stops the update.
    platform->prefs[kRWDPreviousDefaultPairedDeviceUniqueIDKey] = Value(int64_t{5});
    start();
    EXPECT_EQ(platform->prefs[kRWDPreviousDefaultPairedDeviceUniqueIDKey], Value(int64_t{5}));
    handler.reset();
    // Two missing identifiers count as unchanged.
    watch->detach();
    watch = *kestros::lks::Endpoint::attach(DeviceRecord{"W-1", "Watch", "Tunel6,1", "acct", false}, fabric);
    drain();
    platform->prefs.clear();
    start();
    EXPECT_FALSE(platform->prefs.count(kRWDPreviousDefaultPairedDeviceUniqueIDKey));
    EXPECT_FALSE(logged("Check if devices should be enrolled now that the default paired device changed."));
}

TEST_F(DrumvelPushHandlerTest, PrimaryWithdrawsDevicesThatLeftTheAccount) {
    other = *kestros::lks::Endpoint::attach(DeviceRecord{"T-1", "Tablet", "Tabrel3,1", "acct", false}, fabric);
    drain();
    platform->allowedMap = {{"P-1", {"W-1", "T-1", "GONE-1"}}, {"Q-1", {"X-1"}}};
    start();
    EXPECT_EQ(platform->allowedCalls, (std::vector<std::pair<bool, std::string>>{{false, "GONE-1"}}));
    platform->allowedCalls.clear();
    // The tablet (not the default paired device) leaves: withdrawn at the next device-list change.
    other->detach();
    other.reset();
    drain();
    handler->serviceDevicesChanged(*service, service->devices());
    EXPECT_TRUE(std::count(platform->allowedCalls.begin(), platform->allowedCalls.end(),
                           std::pair<bool, std::string>(false, "T-1")));
    EXPECT_FALSE(std::count(platform->allowedCalls.begin(), platform->allowedCalls.end(),
                            std::pair<bool, std::string>(false, "W-1")));
}

TEST_F(DrumvelPushHandlerTest, CodeEntryReturnsTheTextButNeverLogsIt) {
    start();
    std::optional<std::pair<bool, std::string>> got;
    handler->displayPinMessageForDevice(kestros::lks::Device(DeviceRecord{"W-1", "Watch", "Tunel6,1", "acct", true}),
                                        [&](bool allowed, std::string text) { got.emplace(allowed, text); });
    const auto& d = platform->dialogs[kRWDPrimaryDeviceNotificationIdentifier].dialog;
    EXPECT_TRUE(d.hasTextField);
    EXPECT_EQ(d.keyboardType, 5);
    EXPECT_EQ(d.alertLevel, 3);
    EXPECT_EQ(d.message, "ENTER_CODE_FOR_Watch_TUNEL");  // the key names the device type; the text its name
    platform->press(kRWDPrimaryDeviceNotificationIdentifier, 0, std::string("482913"));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::pair<bool, std::string>{true, "482913"}));
    EXPECT_TRUE(logged("User Notificaion has been completed"));
    EXPECT_FALSE(logged("482913"));
}

TEST_F(DrumvelPushHandlerTest, CodeIsShownOnlyWhenAPhoneSentIt) {
    platform->hosting = false;
    start();
    other = *kestros::lks::Endpoint::attach(DeviceRecord{"H-2", "Phone", "Handrel12,1", "acct", false}, fabric);
    drain();
    auto idOf = [&](const std::string& unique) {
        for (const auto& d : service->devices())
            if (d.uniqueIDOverride() == unique) return *kestros::lks::LKSCopyIDForDevice(d);
        ADD_FAILURE() << unique;
        return std::string();
    };
    auto phone = idOf("H-2");
    auto watchID = idOf("W-1");
    std::optional<bool> cancelled;
    handler->displayIncomingPinCode(123456, watchID, [&](bool c) { cancelled = c; });
    EXPECT_TRUE(platform->dialogs.empty());
    EXPECT_TRUE(logged("We received an incoming pin code alert from a non-telephony device"));
    handler->displayIncomingPinCode(123456, phone, [&](bool c) { cancelled = c; });
    ASSERT_TRUE(platform->dialogs.count(kRWDSecondaryDeviceNotificationIdentifier));
    EXPECT_NE(platform->dialogs[kRWDSecondaryDeviceNotificationIdentifier].dialog.title.find("123456"), std::string::npos);
    platform->press(kRWDSecondaryDeviceNotificationIdentifier, 0);
    EXPECT_EQ(cancelled, std::optional<bool>(true));
    EXPECT_FALSE(logged("123456"));
}

TEST_F(DrumvelPushHandlerTest, CodeDisplayNamesTheFirstLinkedIdentityThatIsAPhoneNumber) {
    platform->hosting = false;
    start();
    other = *kestros::lks::Endpoint::attach(DeviceRecord{"H-2", "Phone", "Handrel12,1", "acct", false}, fabric);
    drain();
    std::string phoneID;
    for (const auto& d : service->devices())
        if (d.uniqueIDOverride() == "H-2") phoneID = *kestros::lks::LKSCopyIDForDevice(d);
    struct {
        std::vector<std::string> linked;
        const char* shown;
    } cases[] = {
        {{"tel:", "mailto:ann@example.com", "+1 555 0100", "tel:+15550199"}, "+1 555 0100"},
        {{"mailto:ann@example.com", "tel:+15550199"}, "+15550199"},
        {{"tel:+15550100123"}, "+1 (555) 010-0123"},  // shown as the platform formats it
        {{"mailto:ann@example.com"}, "H-2"},  // none: the sender's own address
    };
    for (const auto& c : cases) {
        DWXLKSDeviceSetLinkedUserURIs("H-2", c.linked);
        platform->dialogs.clear();
        handler->displayIncomingPinCode(111222, phoneID, [](bool) {});
        ASSERT_TRUE(platform->dialogs.count(kRWDSecondaryDeviceNotificationIdentifier)) << c.shown;
        EXPECT_EQ(platform->dialogs[kRWDSecondaryDeviceNotificationIdentifier].dialog.title,
                  std::string("RECEIVE_DRUMVEL_CALLS_FROM_PHONE_NUMBER_ENTER_CODE_") + c.shown + "_111222");
    }
    DWXLKSDeviceSetLinkedUserURIs("H-2", {});
}

TEST_F(DrumvelPushHandlerTest, ConsentAndOutcomeOnTheSecondary) {
    platform->hosting = false;
    start();
    for (int button : {0, 1}) {
        std::optional<bool> go;
        handler->displayServiceConfirmationWithCompletionHandler([&](bool g) { go = g; });
        platform->press(kRWDSecondaryDeviceNotificationIdentifier, button);
        EXPECT_EQ(go, std::optional<bool>(button == 0));
    }
    // A failed exchange removes the dialogs and turns nothing on.
    handler->pinCodeEnteredSuccessfully(false, true, std::nullopt);
    EXPECT_EQ(platform->alertsCompleted, 1);
    EXPECT_FALSE(platform->relayEnabled);
    EXPECT_EQ(platform->removed, (std::vector<std::string>{kRWDPrimaryDeviceNotificationIdentifier,
                                                           kRWDSecondaryDeviceNotificationIdentifier}));
    // Success turns relay and the service on; without a number the caller ID stays.
    handler->pinCodeEnteredSuccessfully(true, false, service->devices()[0]);
    EXPECT_EQ(platform->relayEnabled, std::optional<bool>(true));
    EXPECT_EQ(platform->drumvelEnabledSet, std::optional<bool>(true));
    EXPECT_FALSE(platform->callerID);
    EXPECT_TRUE(logged("No phone number URI found for primary device"));
}

TEST_F(DrumvelPushHandlerTest, CodeRequestUsesThePlatformsAccountsSlotsAndPrimary) {
    platform->hosting = false;
    start();
    auto exchange = RWDPinExchangeController::create(handler);
    drain();
    struct {
        bool accounts, slots;
        std::optional<std::string> primary;
        const char* dialog;  // shown, or null for none
        const char* log;
    } cases[] = {
        {false, true, "W-1", "com.quillon.dialwick.ringwardd.pinexchangeerror",
         "accountsSupportSecondaryCalling=NO. Displaying mismatched accounts notification"},
        {true, false, "W-1", "com.quillon.dialwick.ringwardd.pinexchangeerror",
         "hasDeviceSlotsAvailableForDrumvel=NO. Displaying slots full notification"},
        {true, true, "NOT-THERE", nullptr, "No Drumvel primary device found"},
        {true, true, "W-1", kRWDSecondaryDeviceNotificationIdentifier, "Sending LKS action RWDPinExchangeActionRequestPIN"},
    };
    for (const auto& c : cases) {
        DWXLogging::resetForTests();
        DWXLogging::enablePhoneLogging();
        platform->dialogs.clear();
        platform->accountsMatch = c.accounts;
        platform->slots = c.slots;
        platform->primaryID = c.primary;
        exchange->requestPinFromPrimaryDevice();
        drain();
        if (c.dialog) {
            ASSERT_TRUE(platform->dialogs.count(c.dialog)) << c.log;
            if (std::string(c.dialog) == kRWDSecondaryDeviceNotificationIdentifier)
                platform->press(c.dialog, 0);  // consent: the request goes to the primary
            drain();
        } else {
            EXPECT_TRUE(platform->dialogs.empty()) << c.log;
        }
        EXPECT_TRUE(logged(c.log)) << c.log;
    }
    // The request went out and its delivery report closed it.
    EXPECT_TRUE(logged("Drumvel LKS action sent to device with success: YES"));
    EXPECT_FALSE(exchange->outgoingPinRequestIdentifier());
}

TEST_F(DrumvelPushHandlerTest, EveryDialogHasItsTextsButtonsAndPresentation) {
    platform->hosting = false;
    start();
    platform->tagKeys = true;
    auto exchange = RWDPinExchangeController::create(handler);
    other = *kestros::lks::Endpoint::attach(DeviceRecord{"H-2", "Phone", "Handrel12,1", "acct", false}, fabric);
    drain();
    std::string phoneID;
    for (const auto& d : service->devices())
        if (d.uniqueIDOverride() == "H-2") phoneID = *kestros::lks::LKSCopyIDForDevice(d);
    struct Case {
        const char* name;
        std::function<void()> show;
        RWDDrumvelDialog want;
    };
    auto dialog = [](const char* id, std::string title, std::string message, std::string def, std::string alt,
                     bool noTimeout = false, int level = 0) {
        RWDDrumvelDialog d;
        d.identifier = id;
        d.title = std::move(title);
        d.message = std::move(message);
        d.defaultButton = std::move(def);
        d.alternateButton = std::move(alt);
        d.noTimeout = noTimeout;
        d.alertLevel = level;
        return d;
    };
    const Case cases[] = {
        {"reminder", [&] { handler->showReminderNotificationOnSecondaryDevice(); },
         dialog(kRWDDrumvelSupportedDialogIdentifier, "L(NP(DRUMVEL_ON_YOUR))", "L(NP(MAKE_RECEIVE_DRUMVEL_ON))", "L(TURN_ON)",
                "L(NOT_NOW)")},
        {"disclaimer", [&] { handler->showEmergencyAddressDisclaimerOnSecondaryDevice(); },
         dialog(kRWDDrumvelEnabledDialogIdentifier, "L(DRUMVEL_EMERGENCY_ADDRESS_INFO_TITLE)",
                "L(DRUMVEL_EMERGENCY_ADDRESS_INFO_MESSAGE)", "L(OK)", "L(PREFERENCES_BUTTON_TITLE)")},
        {"consent", [&] { handler->displayServiceConfirmationWithCompletionHandler([](bool) {}); },
         dialog(kRWDSecondaryDeviceNotificationIdentifier, "L(N(DRUMVEL_PUSH_HANDLER_CONSENT_ALERT_TITLE))",
                "L(N(DRUMVEL_PUSH_HANDLER_CONSENT_ALERT_MESSAGE))", "L(DRUMVEL_PUSH_HANDLER_CONSENT_ALERT_ENABLE)",
                "L(DRUMVEL_PUSH_HANDLER_CONSENT_ALERT_CANCEL)", true, 3)},
        {"failure", [&] { handler->displayPinRequestFailure(); },
         dialog(kRWDSecondaryDeviceNotificationIdentifier, "L(N(DRUMVEL_PIN_EXCHANGE_REQUEST_FAILED_TITLE))",
                "L(NP(DRUMVEL_PIN_EXCHANGE_REQUEST_FAILED_MESSAGE))", "L(OK)", "")},
        {"code display", [&] { handler->displayIncomingPinCode(654321, phoneID, [](bool) {}); },
         dialog(kRWDSecondaryDeviceNotificationIdentifier, "L(NP(RECEIVE_DRUMVEL_CALLS_FROM_PHONE_NUMBER_ENTER_CODE_H-2_654321))",
                "", "L(CANCEL)", "")},
        {"slots full", [&] { exchange->displaySlotsFullNotification(); },
         dialog(kRWDPinExchangeErrorDialogIdentifier, "L(N(DRUMVEL_SERVICE_NAME))", "L(MAX_SLOTS_FILLED)", "L(OK)", "")},
        {"mismatched accounts", [&] { exchange->displayMismatchedAccountsNotification(); },
         dialog(kRWDPinExchangeErrorDialogIdentifier, "L(N(DRUMVEL_SERVICE_NAME))", "L(N(DRUMVEL_MISMATCHED_ACCOUNTS))",
                "L(OK)", "")},
    };
    for (const auto& c : cases) {
        platform->dialogs.clear();
        c.show();
        ASSERT_TRUE(platform->dialogs.count(c.want.identifier)) << c.name;
        const auto& d = platform->dialogs[c.want.identifier].dialog;
        EXPECT_EQ(d.title, c.want.title) << c.name;
        EXPECT_EQ(d.message, c.want.message) << c.name;
        EXPECT_EQ(d.defaultButton, c.want.defaultButton) << c.name;
        EXPECT_EQ(d.alternateButton, c.want.alternateButton) << c.name;
        EXPECT_EQ(d.noTimeout, c.want.noTimeout) << c.name;
        EXPECT_EQ(d.alertLevel, c.want.alertLevel) << c.name;
        EXPECT_FALSE(d.hasTextField) << c.name;
        EXPECT_TRUE(d.showOutsideNotificationCenter) << c.name;
        EXPECT_EQ(d.representedApplication, "com.quillon.dialwick") << c.name;
    }
}

TEST_F(DrumvelPushHandlerTest, PrimaryEnrolsAndWithdrawsForTheCodeExchange) {
    start();
    kestros::lks::Device w(DeviceRecord{"W-1", "Watch", "Tunel6,1", "acct", true});
    handler->enrollDevice(w);
    EXPECT_EQ(platform->relayForDevice, (std::vector<std::pair<bool, std::string>>{{true, "W-1"}}));
    EXPECT_EQ(platform->allowedCalls.back(), (std::pair<bool, std::string>{true, "W-1"}));
    handler->unenrollDevice(w);
    EXPECT_EQ(platform->allowedCalls.back(), (std::pair<bool, std::string>{false, "W-1"}));
    EXPECT_EQ(platform->alertsCompleted, 1);
    // The synced setting: written, and a synchronisation error logged.
    platform->syncError = "offline";
    handler->setDrumvelCallingAllowedOnDefaultPairedDeviceDefault(false);
    EXPECT_FALSE(handler->drumvelCallingAllowedOnDefaultPairedDeviceDefault());
    EXPECT_TRUE(logged("Error synchronizing PQS defaults: offline"));
}

}  // namespace
