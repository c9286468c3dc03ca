/*
 * Takes provisioning profiles through the app manager's install, list, remove and update calls and
 * checks what is left behind after them. Profiles are built in memory as binary property lists and
 * handed over in a request dictionary; the manager stages them as files and then installs them.
 * Three kinds of state persist between calls: the staging folder, the installed profiles and a
 * record in the preferences. An update compares the installed profiles with that record and renews
 * it, so its result depends on which calls came since the update before.
 */
#include <gtest/gtest.h>

#include "Marionel/gadrelappd/tests/AppRegistryFixture.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/install/ProvisioningProfiles.h"
#include "kestros/root/Users.h"
#include "kestros/time/Clock.h"

namespace marionel::testing {
namespace {

namespace ki = kestros::install;
using Bytes = kestros::plist::Bytes;

// The first four characters also end up in the profile's name, so this one is listed as "Orchard
// Dev 1B4E".
constexpr const char* kUUID1 = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
constexpr const char* kUUID2 = "2C5F39CB-3FB2-22E3-994A-1127E4DDB538";
constexpr const char* kUUID3 = "3D6A40DC-4AC3-33F4-AA5B-2238F5EEC649";

class ProfileRelayTest : public AppRegistryTest {
protected:
    // Builds a profile that differs only in what a test needs. Without an appID the
    // application-identifier entry is left out altogether, not set to an empty string; with
    // thisDevice false the only provisioned device is forty times 'f'. The expiry lies 30 days
    // ahead (86400 * 30 = 2592000 s), so a profile listed as not valid is so for its device, not
    // its date.
    static Bytes profileBytes(const std::string& uuid, std::optional<std::string> appID, bool thisDevice = true) {
        kestros::plist::Dictionary d;
        d.set("UUID", uuid);
        d.set("Name", "Orchard Dev " + uuid.substr(0, 4));
        d.set("ExpirationDate", Value::date(kestros::time::absoluteTime() + 86400 * 30));
        kestros::plist::Dictionary ent;
        if (appID) ent.set("application-identifier", *appID);
        ent.set("get-task-allow", true);
        d.set("Entitlements", std::move(ent).freeze());
        std::string device =
            thisDevice ? kestros::device::copyAnswer("UniqueDeviceID")->stringValue() : std::string(40, 'f');
        d.set("ProvisionedDevices", Value::array({Value(device)}));
        return *kestros::plist::encodeBinary(std::move(d).freeze());
    }
    // The request carries the file name under "pnk" and the profile's bytes under "pdk". Tests
    // that only need the outcome leave error null.
    bool install(const std::string& name, const Bytes& bytes, std::optional<kestros::Error>* error = nullptr) {
        return manager().installProfile(Value::dictionary({{"pnk", name}, {"pdk", Value::data(bytes)}}), error);
    }
    fs::path staging() { return kestros::root::homePath("mobile", kMRNProfilesStagingFolder); }
    // Returns the installed profiles first and the removed ones second. The block writes into a
    // local by reference, so this works only because the completion runs before
    // updateProfilesWithCompletion returns.
    std::pair<Value, Value> update() {
        std::pair<Value, Value> out;
        manager().updateProfilesWithCompletion([&](const Value& i, const Value& r) { out = {i, r}; });
        return out;
    }
};

// The part before the first dot goes only if it has exactly ten characters: AB12CD34EF is dropped,
// while nine (AB12CD34E) or eleven (AB12CD34EFG) stay with the rest. Ten characters with nothing
// after them leave an empty string, and a missing identifier stays missing.
TEST_F(ProfileRelayTest, ApplicationIdentifierLosesOnlyATenCharacterTeamPrefix) {
    struct Case {
        std::optional<std::string> in;
        std::optional<std::string> out;
    } cases[] = {
        {"AB12CD34EF.com.example.orchard", "com.example.orchard"},
        {"AB12CD34E.com.example.orchard", "AB12CD34E.com.example.orchard"},
        {"AB12CD34EFG.com.example.orchard", "AB12CD34EFG.com.example.orchard"},
        {"AB12CD34EF", ""},
        {"orchard", "orchard"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.value_or("(none)"));
        EXPECT_EQ(MRNGadrelAppManager::bundleIDFromApplicationID(c.in), c.out);
    }
}

TEST_F(ProfileRelayTest, InstallListAndRemoveAProfile) {
    ASSERT_TRUE(install("orchard.mobileprovision", profileBytes(kUUID1, "AB12CD34EF.com.example.orchard")));
    EXPECT_FALSE(fs::exists(staging() / "orchard.mobileprovision")) << "the staging file goes after the install";
    // A profile for another device still installs; the mismatch shows only later, as a false
    // "validity" in the listing.
    ASSERT_TRUE(install("other.mobileprovision", profileBytes(kUUID2, "AB12CD34EF.com.example.other", false)));

    auto all = manager().fetchProfiles();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[kUUID1].getBool("validity"), true);
    EXPECT_EQ((*all)[kUUID2].getBool("validity"), false) << "not provisioned for this device";
    EXPECT_EQ((*all)[kUUID1].getString("name"), "Orchard Dev 1B4E");
    EXPECT_TRUE((*all)[kUUID1].getDate("expiration"));

    // The filter is the bundle identifier without the team prefix, while the entitlement that
    // comes back still has it.
    auto mine = manager().fetchProfilesWithID(Value::dictionary({{"pik", "com.example.orchard"}}));
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->size(), 1u);
    EXPECT_EQ((*mine)[kUUID1]["entitlements"].getString("application-identifier"), "AB12CD34EF.com.example.orchard");

    std::optional<kestros::Error> error;
    // The key "pik" holds a UUID here, though fetchProfilesWithID reads a bundle identifier from
    // it.
    ASSERT_TRUE(manager().removeProfile(Value::dictionary({{"pik", kUUID1}}), &error));
    EXPECT_FALSE(manager().fetchProfiles()->contains(kUUID1));
    // The second removal finds nothing under that UUID and fails with code 18 and a log line,
    // where the first one succeeded.
    EXPECT_FALSE(manager().removeProfile(Value::dictionary({{"pik", kUUID1}}), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 18);
    EXPECT_TRUE(logs().contains("Could not remove embedded profile:"));
}

TEST_F(ProfileRelayTest, AnUnreadableProfileIsRefusedAndStaysStaged) {
    std::optional<kestros::Error> error;
    // Four bytes of plain text that do not form a property list, so the failure comes from reading
    // the profile and not from its file name.
    EXPECT_FALSE(install("broken.mobileprovision", Bytes{'n', 'o', 'p', 'e'}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 17);
    EXPECT_TRUE(logs().contains("Could not load profile at path"));
    EXPECT_TRUE(fs::exists(staging() / "broken.mobileprovision"));
    // The next install of that name replaces it.
    EXPECT_TRUE(install("broken.mobileprovision", profileBytes(kUUID1, std::nullopt)));
    // Success clears the staged file, including the one the failed attempt left under this name.
    EXPECT_FALSE(fs::exists(staging() / "broken.mobileprovision"));
}

TEST_F(ProfileRelayTest, AProfileFileNameFromThePhoneNeverLeavesTheStagingFolder) {
    // The file that must survive; its name is the one "../keep" aims at, and its text is compared
    // after the loop.
    const fs::path victim = kestros::root::homePath("mobile", "Library/Caches/com.quillon.gadrelappd/keep");
    fs::create_directories(victim.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // first install.
    std::ofstream(victim) << "precious";
    // The profile is well formed in every round, so the name alone causes the refusal. The names
    // climb out of the folder, replace it (joining an absolute path yields just that path), stand
    // for a folder, are empty, or reach into a subfolder.
    for (const char* name : {"../keep", "/etc/passwd", "..", ".", "", "a/b"}) {
        SCOPED_TRACE(name);
        std::optional<kestros::Error> error;
        EXPECT_FALSE(install(name, profileBytes(kUUID1, std::nullopt), &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 17);
    }
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "precious");
    // A refused name must not lead to an install either, even though the bytes were good.
    EXPECT_TRUE(manager().fetchProfiles()->size() == 0);
}

TEST_F(ProfileRelayTest, UpdatesTellWhichProfilesCameAndWent) {
    ASSERT_TRUE(install("a", profileBytes(kUUID1, "AB12CD34EF.com.example.a")));
    ASSERT_TRUE(install("b", profileBytes(kUUID2, std::nullopt)));
    auto [installed, removed] = update();
    // The first look (no record yet) reports every installed profile that names an app.
    EXPECT_EQ(installed, Value::dictionary({{kUUID1, "AB12CD34EF.com.example.a"}}));
    EXPECT_EQ(removed.size(), 0u);
    // Read straight from the preferences, because the update's own result leaves out profiles that
    // name no app.
    auto stored = kestros::prefs::copyValue(kMRNProfilesDomainKey, kMRNDaemonDomain, kestros::prefs::kCurrentUser,
                                            kestros::prefs::kAnyHost);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains(kUUID2)) << "a profile without an app is stored, only not listed";
    EXPECT_FALSE((*stored)[kUUID2].contains("uninstalled")) << "the mark lives only while an update runs";

    // Removed and installed again under the same UUID between two looks: neither.
    ASSERT_TRUE(manager().removeProfile(Value::dictionary({{"pik", kUUID1}}), nullptr));
    ASSERT_TRUE(install("a", profileBytes(kUUID1, "AB12CD34EF.com.example.a")));
    ASSERT_TRUE(install("c", profileBytes(kUUID3, "AB12CD34EF.com.example.c")));
    ASSERT_TRUE(manager().removeProfile(Value::dictionary({{"pik", kUUID2}}), nullptr));
    // The previous look recorded UUID1 and UUID2, and now UUID1 and UUID3 are installed. Only
    // UUID3 counts as new, since UUID1 is there both times.
    std::tie(installed, removed) = update();
    EXPECT_EQ(installed, Value::dictionary({{kUUID3, "AB12CD34EF.com.example.c"}}));
    EXPECT_EQ(removed.size(), 0u) << "the removed profile named no app";

    ASSERT_TRUE(manager().removeProfile(Value::dictionary({{"pik", kUUID3}}), nullptr));
    std::tie(installed, removed) = update();
    EXPECT_EQ(installed.size(), 0u);
    // The profile is already gone, so the app identifier reported with it has to come from the
    // record the last update stored.
    EXPECT_EQ(removed, Value::dictionary({{kUUID3, "AB12CD34EF.com.example.c"}}));

    // The record lost: everything installed is new again.
    kestros::prefs::setValue(kMRNProfilesDomainKey, std::nullopt, kMRNDaemonDomain, kestros::prefs::kCurrentUser,
                             kestros::prefs::kAnyHost);
    // UUID1 is the only profile still installed, and with no record to compare against it is
    // reported again as on the first look.
    std::tie(installed, removed) = update();
    EXPECT_EQ(installed, Value::dictionary({{kUUID1, "AB12CD34EF.com.example.a"}}));
}

}  // namespace
}  // namespace marionel::testing
