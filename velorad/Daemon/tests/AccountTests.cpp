/*
 * Exercises VLDAccount against VLDPreferences on a test device: a case usually seeds a stored
 * dictionary, loads an account by identifier, changes it through setters, saves, and reads the
 * dictionary back. The account object is a working copy, so a setter reaches the preferences only
 * with save(), and two objects for one identifier can differ in the meantime. The fixture counts
 * shared-data notifications, which shows which saves announced a change. Later cases cover the
 * choice of server host, driven by the "Server Override" and "Default Server URL" preferences.
 */
#include <gtest/gtest.h>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDPreferences.h"

namespace {

using namespace kestros;
using plist::Value;

class AccountTest : public kestros::testing::DeviceTest {
protected:
    // The observer's lambda captures this, so it must not outlive the fixture: TearDown removes it
    // through the token before the base class is torn down.
    void SetUp() override {
        DeviceTest::SetUp();
        token_ = notify::NotificationCenter::defaultCenter().addObserver(
            VLDSharedDataDidChangeNotification, nullptr, [this](const notify::Notification&) { ++sharedDataPosts_; });
    }
    void TearDown() override {
        notify::NotificationCenter::defaultCenter().removeObserver(token_);
        DeviceTest::TearDown();
    }
    // Writes the preferences without an account object, so a test decides exactly which keys a
    // later load finds and no setter has run yet.
    static void store(const std::string& id, Value info) { VLDPreferences::sharedPreferences().setAccountInfo(info, id); }

    int sharedDataPosts_ = 0;
    notify::ObserverToken token_;
};

TEST_F(AccountTest, WithNothingStoredTheActiveAccountIsNewAndMakesItsIdentifierOnFirstRead) {
    auto account = VLDAccount::activeAccount();
    std::string id = account->identifier();
    EXPECT_EQ(id.size(), 36u);
    // The identifier is made once and then kept by the object; a second read that made a new one
    // would give the same account two names.
    EXPECT_EQ(account->identifier(), id);
    // Reading the identifier does not register the account: the stored list stays empty as long as
    // nothing is saved.
    EXPECT_TRUE(VLDPreferences::sharedPreferences().accountIdentifiers().empty());
}

TEST_F(AccountTest, AnActiveIdentifierThatNamesNoAccountFallsBackToTheFirstStored) {
    store("first", Value::dictionary({{"Label", Value("First")}}));
    store("second", Value::dictionary({{"Label", Value("Second")}}));
    // Nothing is stored under "gone", so the lookup passes over it and takes "first" instead of
    // making a new account, as it does when the store is empty.
    VLDPreferences::sharedPreferences().setActiveAccountIdentifier("gone");
    auto account = VLDAccount::activeAccount();
    EXPECT_EQ(account->identifier(), "first");
    EXPECT_EQ(account->label(), "First");
    VLDPreferences::sharedPreferences().setActiveAccountIdentifier("second");
    EXPECT_EQ(VLDAccount::activeAccount()->label(), "Second");
}

TEST_F(AccountTest, SavingWritesOnlyPresentFieldsAndTheDestructionFlagOnlyWhenSet) {
    // Nothing is stored under "acct" yet; the call still returns a usable, blank account.
    auto account = VLDAccount::accountForIdentifier("acct");
    account->setLabel("Home");
    account->setAceHost("ace-7.assistant.example");
    account->setConnectionPolicyDate(7.5e8);
    account->setLastSyncDate(7.0e8, "com.example.alarms");
    account->setHostname("legacy.assistant.example");
    account->save();
    auto stored = VLDPreferences::sharedPreferences().accountInfoForIdentifier("acct");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getString("Label"), "Home");
    EXPECT_EQ(stored->getString("Ace Host"), "ace-7.assistant.example");
    EXPECT_EQ(stored->getDate("Connection Policy Date"), 7.5e8);
    // Sync dates sit one level down, in a dictionary keyed by the name given to the setter, so
    // several keys can each have their own date.
    ASSERT_TRUE(stored->getDictionary("Last Sync Dates"));
    EXPECT_EQ(stored->getDictionary("Last Sync Dates")->getDate("com.example.alarms"), 7.0e8);
    EXPECT_FALSE(stored->contains("Hostname"));  // read, never written
    // A false flag is expressed by leaving the key out, so a reader must take a missing key as
    // false.
    EXPECT_FALSE(stored->contains("Needs Destruction"));
    EXPECT_FALSE(stored->contains("Assistant Identifier"));

    account->setNeedsDestruction(true);
    account->save();
    EXPECT_EQ(VLDPreferences::sharedPreferences().accountInfoForIdentifier("acct")->getBool("Needs Destruction"), true);

    // A second object is loaded so that the flag and the sync date are shown to survive the trip
    // through the preferences, not just to sit in the first object's memory.
    auto reloaded = VLDAccount::accountForIdentifier("acct");
    EXPECT_TRUE(reloaded->needsDestruction());
    EXPECT_EQ(reloaded->lastSyncDateForKey("com.example.alarms"), 7.0e8);
}

TEST_F(AccountTest, AnAccountWithNothingToStoreIsStoredAsNothing) {
    auto account = VLDAccount::accountForIdentifier("empty");
    account->save();
    // With no field present, save() leaves no record at all, not an empty dictionary, so the
    // lookup itself comes back empty.
    EXPECT_FALSE(VLDPreferences::sharedPreferences().accountInfoForIdentifier("empty"));
}

TEST_F(AccountTest, ASaveAfterAnIdentifierChangePostsSharedDataChangedOnce) {
    store("acct", Value::dictionary({{"Assistant Identifier", Value("A1")}, {"Speech Identifier", Value("S1")}}));
    auto account = VLDAccount::accountForIdentifier("acct");  // loading goes through the setters
    account->save();
    // Loading A1 and S1 through the setters already marks the identifiers as changed, so this
    // first save posts although the test altered nothing.
    EXPECT_EQ(sharedDataPosts_, 1);
    account->save();
    // The save clears that mark, so saving again with nothing new stays silent.
    EXPECT_EQ(sharedDataPosts_, 1);
    account->setLabel("Renamed");
    account->save();
    // A label is not an identifier: it is stored, but the count stays at 1.
    EXPECT_EQ(sharedDataPosts_, 1);
    account->setSpeechIdentifier("S2");
    account->save();
    // Changing S1 to S2 sets the mark again and this save takes the count from 1 to 2.
    EXPECT_EQ(sharedDataPosts_, 2);
}

TEST_F(AccountTest, ClearingServerDataKeepsLabelPeerAndLocaleAndClearsTheCountryCode) {
    store("acct", Value::dictionary({{"Label", Value("Mine")},
                                     {"Assistant Identifier", Value("A1")},
                                     {"Speech Identifier", Value("S1")},
                                     {"Ace Host", Value("h")},
                                     {"Connection Policy", Value::dictionary({{"a", Value(1)}})},
                                     {"Last Assistant Data Anchor", Value("anchor")},
                                     {"Needs Destruction", Value(true)},
                                     {"Locale Identifier", Value("en_GB")},
                                     {"Peer Assistant Identifier", Value("PA")},
                                     {"Peer Speech Identifier", Value("PS")}}));
    // The country code belongs to the shared preferences, not to this account's dictionary, so
    // clearing one account also has an effect outside its own record.
    VLDPreferences::sharedPreferences().setCountryCode("GB");
    auto account = VLDAccount::accountForIdentifier("acct");
    account->clearDezuzuzuzAata();
    account->save();
    auto stored = VLDPreferences::sharedPreferences().accountInfoForIdentifier("acct");
    ASSERT_TRUE(stored);
    // These six keys must vanish from the stored record, not merely be blank: the save has to
    // remove keys that an earlier save or seed put there.
    for (const char* gone : {"Assistant Identifier", "Speech Identifier", "Ace Host", "Connection Policy",
                             "Last Assistant Data Anchor", "Needs Destruction"})
        EXPECT_FALSE(stored->contains(gone)) << gone;
    EXPECT_EQ(stored->getString("Label"), "Mine");
    EXPECT_EQ(stored->getString("Locale Identifier"), "en_GB");
    EXPECT_EQ(stored->getString("Peer Assistant Identifier"), "PA");
    EXPECT_EQ(stored->getString("Peer Speech Identifier"), "PS");
    EXPECT_FALSE(VLDPreferences::sharedPreferences().countryCode());
}

// Both objects load "Old" and "h1". The first save stores "New label"; the second object changed
// only the host, so its save must lay "h2" over the current record. Writing back its whole copy
// would restore "Old".
TEST_F(AccountTest, TwoWritersOfOneAccountKeepEachOthersFields) {
    store("acct", Value::dictionary({{"Label", Value("Old")}, {"Ace Host", Value("h1")}}));
    auto settings = VLDAccount::accountForIdentifier("acct");
    auto commandCentre = VLDAccount::accountForIdentifier("acct");
    settings->setLabel("New label");
    settings->save();
    commandCentre->setAceHost("h2");  // its copy still holds the old label
    commandCentre->save();
    auto stored = VLDPreferences::sharedPreferences().accountInfoForIdentifier("acct");
    EXPECT_EQ(stored->getString("Label"), "New label");
    EXPECT_EQ(stored->getString("Ace Host"), "h2");
    // The save also brings the object's own copy up to date: this label was never set on
    // commandCentre, it came from the stored record.
    EXPECT_EQ(commandCentre->label(), "New label");
}

TEST_F(AccountTest, MessageDictionaryAlwaysCarriesIdentifierHostAndDestructionFlag) {
    auto account = VLDAccount::accountForIdentifier("acct");
    account->setLabel("Work");
    auto m = account->messageDictionary();
    EXPECT_EQ(m.getString(af::kAFAccountInfoIdentifierKey), "acct");
    EXPECT_EQ(m.getString(af::kAFAccountInfoLabelKey), "Work");
    // No host was set on this account, so the message carries the default server URL; the receiver
    // never has to deal with a missing host.
    EXPECT_EQ(m.getString(af::kAFAccountInfoHostnameKey), kVLDDefaultServerURL);
    // Unlike the stored record, the message states a false flag explicitly.
    EXPECT_EQ(m.getBool(af::kAFAccountInfoNeedsDestructionKey), false);
    EXPECT_FALSE(m.contains(af::kAFAccountInfoAssistantIdentifierKey));
}

TEST_F(AccountTest, LocaleFallsBackToTheDevicesWithoutStoringIt) {
    auto account = VLDAccount::accountForIdentifier("acct");
    // Nothing was stored or set, so this value can only come from the device.
    EXPECT_FALSE(account->localeIdentifier().empty());
    // Some field must be set, or the save would store no record and the lookup below would have
    // nothing to dereference.
    account->setLabel("x");
    account->save();
    EXPECT_FALSE(VLDPreferences::sharedPreferences().accountInfoForIdentifier("acct")->contains("Locale Identifier"));
}

// An override passes when its host is the domain itself or ends in a dot plus the domain, compared
// without regard to case, with an optional https scheme, numeric port and path.
// "evil-assistant.example" fails because a hyphen, not a dot, precedes the domain text. A domain
// that appears only at the start of a longer host or in the query does not count. User
// information, an empty or non-numeric port, another scheme, a bare leading dot and an empty
// string are refused too.
TEST_F(AccountTest, ServerOverridesAreAcceptedOnlyForHostsInTheTrustedDomain) {
    struct Case {
        const char* override;
        bool trusted;
    } cases[] = {
        {"assistant.example", true},
        {"qa7.assistant.example", true},
        {"https://qa7.assistant.example:4443/ace", true},
        {"qa7.assistant.example:4443", true},
        {"QA7.Assistant.Example", true},
        {"evil-assistant.example", false},
        {"assistant.example.attacker.example", false},
        {"https://attacker.example/x?assistant.example:1", false},
        {"https://user@qa7.assistant.example", false},
        {"qa7.assistant.example:", false},
        {"qa7.assistant.example:44a", false},
        {"ftp://qa7.assistant.example", false},
        {".assistant.example", false},
        {"", false},
    };
    // EXPECT_EQ does not stop the loop, so every row is checked; printing the override tells which
    // row failed.
    for (const auto& c : cases)
        EXPECT_EQ(VLDIsServerOverrideTrusted(c.override, "assistant.example"), c.trusted) << c.override;
}

TEST_F(AccountTest, HostnameUsesAValidOverrideAndLogsABadOne) {
    af::_RIVevodazuvudSetValueForKey("Server Override", Value("https://qa1.assistant.example:8443"));
    auto account = VLDAccount::accountForIdentifier("acct");
    account->setPeerHostname("peer.example");
    EXPECT_EQ(account->hostname(), "https://qa1.assistant.example:8443");
    // A valid override replaces the peer's host as well, even though one was set explicitly just
    // above.
    EXPECT_EQ(account->peerHostname(), "https://qa1.assistant.example:8443");
    EXPECT_TRUE(logs().contains("Using Server Override https://qa1.assistant.example:8443"));

    af::_RIVevodazuvudSetValueForKey("Server Override", Value("https://assistant.example.attacker.example"));
    auto other = VLDAccount::accountForIdentifier("other");
    other->setPeerHostname("peer.example");
    // A refused override is treated as absent: the host falls back to the default and the peer
    // keeps the name it was given.
    EXPECT_EQ(other->hostname(), kVLDDefaultServerURL);
    EXPECT_EQ(other->peerHostname(), "peer.example");
    EXPECT_TRUE(logs().contains("Bad server override https://assistant.example.attacker.example"));

    // The deployment may name another server and domain.
    af::_RIVevodazuvudSetValueForKey("Default Server URL", Value("https://ace.other.example"));
    // The refused override is still in the preferences here, so this host comes from the default
    // URL just set and not from kVLDDefaultServerURL.
    EXPECT_EQ(VLDAccount::accountForIdentifier("third")->hostname(), "https://ace.other.example");
}

TEST_F(AccountTest, RemoveAndSaveDropsTheStoredRecord) {
    store("acct", Value::dictionary({{"Label", Value("x")}}));
    // Needs no separate save(): the record is gone from the preferences when the call returns.
    VLDAccount::accountForIdentifier("acct")->removeAndSave();
    EXPECT_FALSE(VLDPreferences::sharedPreferences().accountInfoForIdentifier("acct"));
}

}  // namespace
