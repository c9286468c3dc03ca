// The outgoing caller ID chosen from the internet calling account and the numbers of the account's
// devices, kept across restarts; the same-person test of the two accounts; availability of
// internet calls; the framework's notifications that may be missing.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/base/Singleton.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXMessaging.h"
#include "kestros/dwx/DWXMessagingAccounts.h"
#include "kestros/lks/Fabric.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "ringwardd/DWXRingwardDaemon/RWDAccountsController.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSDeviceManager.h"

namespace {

using kestros::lks::DeviceRecord;
using kestros::plist::Value;

// Counts callbacks instead of keeping their arguments, so a test can tell one announcement from
// two. Assigning a fresh Delegate{} through the shared pointer zeroes the counters while a
// controller keeps pointing at the same object.
struct Delegate : RWDAccountsControllerDelegate {
    int accounts = 0, availability = 0, callerID = 0;
    void accountsChanged() override { ++accounts; }
    void visoralAvailabilityChanged() override { ++availability; }
    void outgoingCallerIDChanged() override { ++callerID; }
};

class AccountsControllerTest : public kestros::testing::DeviceTest {
protected:
    // The controller goes first, while the manager whose service it registered with still exists.
    // The shared instance is cleared before the fixture's own reference, and the drain lets work
    // queued by the detaches run before messaging and logging are reset. The null checks cover a
    // test that ends before devices() has filled the endpoints.
    void TearDown() override {
        controller.reset();
        RWDLKSDeviceManager::setSharedInstanceForTests(nullptr);
        manager.reset();
        if (phone) phone->detach();
        if (self) self->detach();
        drain();
        DWXResetMessaging();
        DWXLogging::resetForTests();
        DeviceTest::TearDown();
    }
    // This device and a phone of the same account whose numbers are the available caller IDs.
    void devices(const std::vector<std::string>& phoneNumbers) {
        // Linked user URIs carry the "tel:" scheme, so "+15550101" is stored as "tel:+15550101".
        // The list is linked before the endpoints attach, so the numbers are in place when the
        // manager first looks at the phone. An empty list gives a phone with no available caller
        // ID.
        std::vector<std::string> uris;
        for (const auto& n : phoneNumbers) uris.push_back("tel:" + n);
        DWXLKSDeviceSetLinkedUserURIs("PHONE-1", uris);
        fabric = kestros::lks::Fabric::create();
        // The last field of the record marks the default paired device: false for this device,
        // true for the phone.
        self = *kestros::lks::Endpoint::attach(DeviceRecord{"WATCH-1", "WATCH-1", "Watch6,1", "acct", false}, fabric);
        phone = *kestros::lks::Endpoint::attach(DeviceRecord{"PHONE-1", "PHONE-1", "Phone14,2", "acct", true}, fabric);
        // RWDAccountsController::create() takes no manager, so this one has to be the shared
        // instance before startController() runs.
        manager = RWDLKSDeviceManager::create(kestros::lks::Service::create(kRWDRelayServiceName, self));
        RWDLKSDeviceManager::setSharedInstanceForTests(manager);
        drain();
    }
    // Aliases and display name are set before the account becomes the preferred one, so whoever
    // picks it up finds it complete. The returned pointer lets a test read back what the
    // controller changed on it.
    std::shared_ptr<DWXIMAccount> account(const std::string& displayName, std::set<std::string> aliases) {
        auto a = std::make_shared<DWXIMAccount>("visoral-account", true);
        DWXIMAccountSetAliases(*a, std::move(aliases));
        DWXIMAccountSetDisplayName(*a, displayName);
        DWXSetPreferredAccountForService(DWXIMServiceVisoral, a);
        drain();
        return a;
    }
    void startController() {
        controller = RWDAccountsController::create();
        // The delegate is set before the drain because the first choice is made by queued work.
        // Draining first would lose that announcement, and the tests that expect a count of 1
        // after the start would see 0.
        controller->setDelegate(delegate);
        drain();
    }
    // Reads the preference itself and not the controller's copy, so a test can tell a saved choice
    // from one held in memory. An absent entry gives nullopt; the type is left to the caller
    // because one test stores a number here.
    std::optional<Value> stored() {
        return kestros::prefs::copyAppValue("lastKnownOutgoingCallerID", DWXBundleIdentifierDialwickFramework);
    }

    std::shared_ptr<kestros::lks::Fabric> fabric;
    kestros::lks::EndpointPtr self, phone;
    std::shared_ptr<RWDLKSDeviceManager> manager;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<RWDAccountsController> controller;
};

// The order of preference is the display name if it is an available number, then the first alias
// that is available, then the first available number. In the second case "+15550199" is not
// available, so of the aliases "+15550102" and "+15550103" the lower one is taken.
TEST_F(AccountsControllerTest, CallerIDIsTheDisplayNameOrTheFirstQualifyingAliasOrTheFirstAvailableNumber) {
    struct Case {
        const char* name;
        const char* displayName;
        std::set<std::string> aliases;
        // Given out of order on purpose: {"+15550105", "+15550104"} must yield "+15550104", so
        // "first" means first after sorting and not first in the phone's list.
        std::vector<std::string> available;
        // An empty string stands for no choice, which also means no announcement and no stored
        // value.
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"display name is an available number", "+15550101", {"+15550102"}, {"+15550102", "+15550101"}, "+15550101"},
        {"display name is a number but not available: first alias that is, in case-insensitive order", "+15550199",
         {"+15550103", "+15550102", "me@example.com"}, {"+15550103", "+15550102"}, "+15550102"},
        {"display name is no number", "Me", {"+15550102"}, {"+15550102"}, "+15550102"},
        {"no alias qualifies: the first available number", "Me", {"a@example.com", "+15550199"},
         {"+15550105", "+15550104"}, "+15550104"},
        {"nothing available", "+15550101", {"+15550101"}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::resetSingletonsForTests();
        // nullopt removes the entry left by the case before. Without this the third case, which
        // expects "+15550102" just like the second, would load that value at start, see no change
        // and leave the callback count at 0.
        ASSERT_TRUE(kestros::prefs::setAppValue("lastKnownOutgoingCallerID", std::nullopt,
                                                DWXBundleIdentifierDialwickFramework));
        *delegate = Delegate{};
        account(c.displayName, c.aliases);
        devices(c.available);
        startController();
        EXPECT_EQ(controller->outgoingCallerID(), c.expected);
        // *c.expected is the first character of the string, so it is zero, and the expected count
        // 0, just for the case with nothing available.
        EXPECT_EQ(delegate->callerID, *c.expected ? 1 : 0) << "told only when the choice changed";
        auto s = stored();
        if (*c.expected) {
            ASSERT_TRUE(s && s->isString());
            EXPECT_EQ(s->stringValue(), c.expected);
        } else {
            EXPECT_FALSE(s);
        }
        // Repeats the teardown order by hand, because devices() overwrites the endpoints and the
        // manager in the next pass and the old ones must be detached by then.
        controller.reset();
        RWDLKSDeviceManager::setSharedInstanceForTests(nullptr);
        manager.reset();
        phone->detach();
        self->detach();
        drain();
    }
}

TEST_F(AccountsControllerTest, UnchangedChoiceIsNeitherSavedNorAnnouncedAndTheLastOneSurvivesARestart) {
    auto a = account("+15550101", {});
    devices({"+15550101"});
    startController();
    ASSERT_EQ(delegate->callerID, 1);
    ASSERT_TRUE(logs().contains("Saving last known outgoing caller ID as +15550101"));
    // Cleared so that the checks below see what the posted notification causes and not the lines
    // of the start.
    logs().clear();
    // The display name has not changed, so the controller goes through the whole choice again and
    // arrives at the same number. It logs the result but must neither save nor announce it.
    kestros::notify::NotificationCenter::defaultCenter().post(DWXIMAccountDisplayNameChangedNotification);
    drain();
    EXPECT_TRUE(logs().contains("Received display name changed notification"));
    EXPECT_TRUE(logs().contains("Outgoing Caller ID is +15550101"));
    EXPECT_FALSE(logs().contains("Saving last known outgoing caller ID"));
    EXPECT_EQ(delegate->callerID, 1);

    // A restart starts from the stored value: the same choice again is no change.
    controller.reset();
    // The stored entry has to outlive this reset, since the controller started below loads it
    // again.
    kestros::prefs::resetForTests();
    *delegate = Delegate{};
    // Without a preferred account there is no display name or alias to choose by. The phone's
    // single number "+15550101" is left, which equals the loaded value, so the new controller
    // announces nothing.
    DWXSetPreferredAccountForService(DWXIMServiceVisoral, nullptr);
    startController();
    EXPECT_TRUE(logs().contains("Loaded last known outgoing caller ID as"));
    EXPECT_EQ(controller->outgoingCallerID(), "+15550101");
    EXPECT_EQ(delegate->callerID, 0);
}

// The stored value is an integer where a string is expected. The controller logs it with its
// class, starts with an empty caller ID and deletes the entry.
TEST_F(AccountsControllerTest, StoredCallerIDOfTheWrongTypeIsLoggedAndRemoved) {
    ASSERT_TRUE(kestros::prefs::setAppValue("lastKnownOutgoingCallerID", Value(int64_t(5550101)),
                                            DWXBundleIdentifierDialwickFramework));
    // No numbers are available, so no new choice can overwrite the entry. That it is gone at the
    // end therefore shows that the load removed it.
    devices({});
    startController();
    EXPECT_TRUE(logs().contains("Last known outgoing caller ID value was not a string: "));
    EXPECT_TRUE(logs().contains("5550101 (class=number)"));
    EXPECT_EQ(controller->outgoingCallerID(), "");
    EXPECT_FALSE(stored());
}

TEST_F(AccountsControllerTest, SettingTheCallerIDMakesItAnAliasAndTheDisplayNameThenTheChoiceFollows) {
    auto a = account("Me", {});
    devices({"+15550102", "+15550101"});
    startController();
    // "Me" is no number and the account has no alias, so the lower of the two available numbers is
    // chosen.
    ASSERT_EQ(controller->outgoingCallerID(), "+15550101");
    // The setter does not store the number directly. It adds the alias and sets the display name,
    // and the notification about that name makes the controller choose again, which is why the
    // drain is needed before the result is read.
    controller->setOutgoingCallerID("+15550102");
    drain();
    EXPECT_TRUE(logs().contains("Adding +15550102 as an alias on account"));
    EXPECT_TRUE(DWXIMAccountHasAlias(*a, "+15550102"));
    EXPECT_EQ(DWXIMAccountDisplayName(*a), "+15550102");
    EXPECT_EQ(controller->outgoingCallerID(), "+15550102") << "the display-name notification chose it";
    // One announcement for "+15550101" at the start and one for the change to "+15550102".
    EXPECT_EQ(delegate->callerID, 2);

    // A refused alias is logged with its validation; the display name is set all the same.
    DWXIMAccountRefuseAlias(*a, "+15550109", {4, 7});
    logs().clear();
    // The refusal pair {4, 7} comes back in the log as validation status 4 and error reason 7. The
    // display name then becomes "+15550109", which the phone does not have, so the choice falls to
    // the alias "+15550102" added before and stays as it was.
    controller->setOutgoingCallerID("+15550109");
    drain();
    EXPECT_TRUE(logs().contains(
        "Failed to add alias +15550109 to account <DWXIMAccount"));
    // The vetted list holds just the earlier number, so the refused alias was not added to the
    // account.
    EXPECT_TRUE(logs().contains("Validation status: 4, validation error reason: 7, vetted aliases: (+15550102)"));
    EXPECT_EQ(DWXIMAccountDisplayName(*a), "+15550109");
    EXPECT_EQ(controller->outgoingCallerID(), "+15550102") << "not one of the available numbers";
}

TEST_F(AccountsControllerTest, SamePersonOnlyWithBothAccountsActiveAndEqualProfilesIgnoringCase) {
    devices({});
    startController();
    struct Case {
        const char* name;
        // nullopt means the service has no account at all, while the "no profile" case has two
        // active accounts without a profile ID. Two absent IDs would compare equal as optionals,
        // yet they must not count as the same person.
        std::optional<DWXCloudAccount> visoral, relay;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"same profile, other case", DWXCloudAccount{"v", true, "ABC-1"}, DWXCloudAccount{"r", true, "abc-1"}, true},
        {"one inactive", DWXCloudAccount{"v", true, "ABC-1"}, DWXCloudAccount{"r", false, "ABC-1"}, false},
        {"no profile", DWXCloudAccount{"v", true, std::nullopt}, DWXCloudAccount{"r", true, std::nullopt}, false},
        {"other profile", DWXCloudAccount{"v", true, "ABC-1"}, DWXCloudAccount{"r", true, "ABC-2"}, false},
        {"no relay account", DWXCloudAccount{"v", true, "ABC-1"}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The accounts are replaced while the controller is running and nothing is drained before
        // the question, so the answer has to come from the accounts of the current case.
        DWXLKSServiceSetCloudAccount(RWDVisoralLKSServiceName, c.visoral);
        DWXLKSServiceSetCloudAccount(kRWDRelayServiceName, c.relay);
        EXPECT_EQ(controller->visoralIDMatchesQuillonID(), c.expected);
    }
    // This line belongs to the second case. The log is not cleared inside the loop, so it can be
    // checked once at the end.
    EXPECT_TRUE(logs().contains(
        "Visoral Nimbrel account is v (isActive=1, profileID=ABC-1) and relay Nimbrel account is r (isActive=0, "
        "profileID=ABC-1)"));
}

TEST_F(AccountsControllerTest, AvailabilityIsReadForItsListenerAndChangesReachTheDelegate) {
    auto& center = VSRCServiceAvailabilityCenter::sharedInstance();
    // The first argument picks the service, 2 for audio and 0 for video, and the second is its
    // availability. It is set before the controller starts to show that the initial value is read
    // and not just later changes.
    center.setAvailability(2, 1);
    devices({});
    startController();
    EXPECT_TRUE(logs().contains("Visoral Audio availability is 1. Visoral Video availability is 0"));
    EXPECT_TRUE(controller->isVisoralAudioAvailable());
    EXPECT_FALSE(controller->isVisoralVideoAvailable());
    // Starting may already have announced something, so the test compares with the count at this
    // point instead of a fixed number.
    int before = delegate->availability;
    center.setAvailability(0, 1);
    drain();
    EXPECT_TRUE(controller->isVisoralVideoAvailable());
    EXPECT_EQ(delegate->availability, before + 1);
    center.setAvailability(2, 2);
    drain();
    EXPECT_FALSE(controller->isVisoralAudioAvailable()) << "only 1 means available";
    EXPECT_NE(controller->debugDescription().find("\n    visoralAudioAvailability: 2\n"), std::string::npos);

    // The center is a shared instance that outlives the controller, so the controller has to take
    // back both of its listener registrations when it is destroyed.
    controller.reset();
    EXPECT_FALSE(center.hasListenerID(RWDAccountsControllerListenerID, 0));
    EXPECT_FALSE(center.hasListenerID(RWDAccountsControllerListenerID, 2));
}

TEST_F(AccountsControllerTest, MissingDisplayNameNotificationIsLoggedAndNotFollowed) {
    // Has to come before the controller starts, because that is when it looks for the symbol and
    // decides whether to observe.
    DWXIMSetNotificationSymbolMissing(DWXIMAccountDisplayNameChangedNotificationSymbol, true);
    account("Me", {});
    devices({"+15550101"});
    startController();
    EXPECT_TRUE(logs().contains(
        "Could not weak link notification string 'DWXIMAccountDisplayNameChangedNotification'. Not observing "
        "notifications for it."));
    EXPECT_EQ(controller->outgoingCallerID(), "+15550101") << "the daemon connection still chose";
    // A second connection sends the controller through its connection handling again. The count of
    // 1 below shows that the warning is not repeated.
    DWXIMDaemonControllerConnectToDaemon();  // the framework's daemon came back
    drain();
    EXPECT_EQ(logs().count("Could not weak link notification string 'DWXIMAccountDisplayNameChangedNotification'"), 1u)
        << "reported once, not at every connection";
    logs().clear();
    // The name can still be posted here; what is marked missing is the framework symbol. The
    // silence that follows shows that the controller did not register for it.
    kestros::notify::NotificationCenter::defaultCenter().post(DWXIMAccountDisplayNameChangedNotification);
    drain();
    EXPECT_FALSE(logs().contains("Received display name changed notification"));
}

// The relay service's own callbacks reach the controller as one of that service's delegates: an
// account change is announced to the delegate before the caller ID is chosen again.
TEST_F(AccountsControllerTest, RelayServiceAccountChangesAreAnnouncedAndChooseAgain) {
    // With the daemon notification missing the start makes no choice. The caller ID is still empty
    // before the callback, so the later "+15550101" can be put down to the account change.
    DWXIMSetNotificationSymbolMissing(DWXIMDaemonDidConnectNotificationSymbol, true);
    account("Me", {});
    devices({"+15550101"});
    startController();
    ASSERT_EQ(controller->outgoingCallerID(), "");
    bool registered = false;
    for (const auto& d : manager->service()->delegates())
        registered = registered || (d.key == controller.get() && d.queue == kestros::dispatch::Queue::main());
    EXPECT_TRUE(registered) << "a delegate of the relay service, on the main queue";
    // Called directly, as the relay service would do it, with an empty account list. The choice
    // depends on the phone's numbers and not on this list.
    controller->serviceActiveAccountsChanged(*manager->service(), {});
    drain();
    EXPECT_TRUE(logs().contains(std::string("Active accounts changed for service ") + kRWDRelayServiceName));
    EXPECT_EQ(delegate->accounts, 1);
    EXPECT_EQ(controller->outgoingCallerID(), "+15550101");
    EXPECT_EQ(delegate->callerID, 1);
    size_t before = manager->service()->delegates().size();
    // Kept as a bare address to compare with the registered keys after the controller is gone; it
    // is not dereferenced.
    const RWDAccountsController* gone = controller.get();
    // Shows that the controller really was destroyed by the reset below. If something else still
    // owned it, its registration would rightly remain and the count after it would mean nothing.
    std::weak_ptr<RWDAccountsController> weak = controller;
    controller.reset();
    ASSERT_TRUE(weak.expired());
    EXPECT_EQ(manager->service()->delegates().size(), before - 1);
    for (const auto& d : manager->service()->delegates()) EXPECT_NE(d.key, gone);
}

TEST_F(AccountsControllerTest, WithoutTheDaemonNotificationNothingIsChosenUntilAnAccountOrDeviceEvent) {
    DWXIMSetNotificationSymbolMissing(DWXIMDaemonDidConnectNotificationSymbol, true);
    account("Me", {});
    devices({"+15550101"});
    startController();
    EXPECT_TRUE(logs().contains("Could not weak link notification string 'DWXIMDaemonDidConnectNotification'"));
    EXPECT_EQ(controller->outgoingCallerID(), "");
    // Connecting to the daemon does not depend on being able to observe the connection, so one
    // connection is still made.
    EXPECT_EQ(DWXIMDaemonControllerConnectCount(), 1) << "it connects all the same";
    // A second device of the account is a device event of the relay service.
    auto tablet = *kestros::lks::Endpoint::attach(DeviceRecord{"TAB-1", "TAB-1", "Tabrel8,1", "acct", false}, fabric);
    drain();
    EXPECT_TRUE(logs().contains("Devices changed for service " + std::string(kRWDRelayServiceName)));
    EXPECT_EQ(controller->outgoingCallerID(), "+15550101");
    EXPECT_EQ(delegate->callerID, 1);
    // The tablet is local to this test and unknown to TearDown, so it is detached here.
    tablet->detach();
}

}  // namespace
