/*
 * Builds provisioning profiles as property lists in memory and takes them through parsing, the
 * validity check, installation, listing and removal. Parsing comes first: installProfile takes
 * only a parsed profile, while removal needs just the UUID. Installed profiles are files beneath
 * the device root, named after their UUID, which is why the form of a UUID is tested as strictly
 * as the file format. Installation and removal are also watched through notification tokens.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestros/install/ProvisioningProfiles.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::install {
namespace {

namespace fs = std::filesystem;
using plist::Value;

constexpr const char* kUUID = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
constexpr const char* kDevice = "0123456789abcdef0123456789abcdef01234567";

class ProvisioningProfilesTest : public testing::DeviceTest {
protected:
    // Dereferences the encoder's result unchecked, so it is meant only for values that a binary
    // property list can hold.
    static plist::Bytes bytesOf(const Value& v) { return *plist::encodeBinary(v); }
    // An empty optional leaves its key out altogether, so a test can tell a missing device list or
    // expiry from one that is present but does not match.
    static Value profile(const std::string& uuid, std::optional<Value> devices, std::optional<double> expiry,
                         bool allDevices = false) {
        plist::Dictionary d;
        d.set("UUID", uuid);
        d.set("Name", "Orchard Dev");
        if (expiry) d.set("ExpirationDate", Value::date(*expiry));
        if (devices) d.set("ProvisionedDevices", *devices);
        if (allDevices) d.set("ProvisionsAllDevices", true);
        d.set("Entitlements", Value::dictionary({{"application-identifier", "AB12CD34EF.com.example.orchard"}}));
        return std::move(d).freeze();
    }
};

TEST_F(ProvisioningProfilesTest, ValidityNeedsThisDeviceAndAFutureExpiry) {
    struct Case {
        const char* what;
        std::optional<Value> devices;
        std::optional<double> expiry;
        bool all;
        bool valid;
    } cases[] = {
        {"listed", Value::array({Value("other"), Value(kDevice)}), 2000.0, false, true},
        {"not listed", Value::array({Value("other")}), 2000.0, false, false},
        {"expired", Value::array({Value(kDevice)}), 999.0, false, false},
        {"expires now", Value::array({Value(kDevice)}), 1000.0, false, false},
        {"all devices", std::nullopt, std::nullopt, true, true},
        {"no device list", std::nullopt, 2000.0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = ProvisioningProfile::createFromBytes(bytesOf(profile(kUUID, c.devices, c.expiry, c.all)));
        // Parsing succeeds for the expired and unlisted profiles too; whether a profile may be
        // used is asked separately, with the device and the time.
        ASSERT_TRUE(p);
        EXPECT_EQ((*p)->isValidFor(kDevice, 1000.0), c.valid);
    }
}

TEST_F(ProvisioningProfilesTest, InstallListAndRemoveByUUID) {
    auto p = ProvisioningProfile::createFromBytes(bytesOf(profile(kUUID, std::nullopt, 5.0, true)));
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)->name(), "Orchard Dev");
    EXPECT_EQ((*p)->expirationDate(), 5.0);
    ASSERT_TRUE(installProfile(**p).ok());
    EXPECT_TRUE(fs::exists(root::path(kProfilesDirectory) / std::string(kUUID).append(".mobileprovision")));
    // A stray file in the folder does not stop the listing.
    std::ofstream(root::path(kProfilesDirectory) / "junk.mobileprovision") << "junk";
    auto listed = installedProfiles();
    ASSERT_TRUE(listed);
    // One entry, not two: the junk file is passed over and does not turn the whole listing into an
    // error.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]->uuid(), kUUID);
    EXPECT_EQ((*listed)[0]->value("Entitlements")->getString("application-identifier"), "AB12CD34EF.com.example.orchard");
    ASSERT_TRUE(removeProfile(kUUID).ok());
    // Removal is not idempotent: the second call finds no profile and says so with its own code.
    auto again = removeProfile(kUUID);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code(), kProfileNotInstalled);
    EXPECT_EQ(installedProfiles()->size(), 0u);
}

TEST_F(ProvisioningProfilesTest, InstallAndRemovalArePostedOnlyWhenTheyHappen) {
    int installed = notify::NOTIFY_TOKEN_INVALID, removed = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_check(kProfileInstalledNotification, &installed), notify::NOTIFY_STATUS_OK);
    ASSERT_EQ(notify::notify_register_check(kProfileRemovedNotification, &removed), notify::NOTIFY_STATUS_OK);
    // A check also uses up the change it reports, so each call answers for the time since the
    // previous check of that token.
    auto changed = [](int token) {
        int check = 0;
        notify::notify_check(token, &check);
        return check != 0;
    };
    // Both answers are dropped on purpose. Without these calls the later check that no removal was
    // posted would fail on the token's first report.
    changed(installed);  // the first check after registration always reports a change
    changed(removed);
    auto p = ProvisioningProfile::createFromBytes(bytesOf(profile(kUUID, std::nullopt, 5.0, true)));
    ASSERT_TRUE(p);
    ASSERT_TRUE(installProfile(**p).ok());
    EXPECT_TRUE(changed(installed));
    EXPECT_FALSE(changed(removed));
    // The UUID is well formed but not installed, so this reaches the case of a profile that is
    // absent, not that of a malformed name.
    ASSERT_FALSE(removeProfile("1B4E28BA-0000-0000-0000-000000000000").ok());
    EXPECT_FALSE(changed(removed)) << "nothing was removed";
    ASSERT_TRUE(removeProfile(kUUID).ok());
    EXPECT_TRUE(changed(removed));
    // The installation's change was used up above, so a report here could only come from the
    // removal.
    EXPECT_FALSE(changed(installed));
    notify::notify_cancel(installed);
    notify::notify_cancel(removed);
}

// Each case must fail in parsing with the same code, kProfileBadFormat. The UUID becomes a file
// name, so one with path parts or a tail after a valid start is refused before it can reach the
// folder.
TEST_F(ProvisioningProfilesTest, RefusesFilesThatAreNoProfile) {
    struct Case {
        const char* what;
        plist::Bytes bytes;
    } cases[] = {
        {"not a property list", {'x', 'y'}},
        {"an array", bytesOf(Value::array({Value(1)}))},
        {"no UUID", bytesOf(Value::dictionary({{"Name", "n"}}))},
        {"a UUID that is a path", bytesOf(profile("../../../etc/passwd", std::nullopt, std::nullopt, true))},
        {"a UUID with a tail", bytesOf(profile(std::string(kUUID).append("/x"), std::nullopt, std::nullopt, true))},
        {"too large", plist::Bytes(kMaxProfileBytes + 1, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = ProvisioningProfile::createFromBytes(c.bytes);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().code(), kProfileBadFormat);
    }
    // removeProfile takes a plain string that has not passed through parsing, so it has to turn
    // down a path by itself.
    EXPECT_FALSE(removeProfile("../x").ok());
    // The last group has 11 digits instead of 12. Lower-case digits, as in the next check, are
    // accepted.
    EXPECT_FALSE(isProfileUUID("1B4E28BA-2FA1-11D2-883F-0016D3CCA42"));
    EXPECT_TRUE(isProfileUUID("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
}

}  // namespace
}  // namespace kestros::install
