// Whose entitlements a routine request carries: the installed entitlement table's entry of the
// sender's program, only while the sender runs that program's installed file.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Whirlex/MachServices/WLXMachAuthentication.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

namespace fs = std::filesystem;
using whirlex::audit_token_t;

constexpr const char* kKey = "com.kestros.test.granted";

class MachAuthenticationTest : public kestros::testing::DeviceTest {};

// This process's token as the kernel's trailer carries it: the pid and its start time (high half
// in word 6, low half in word 7).
audit_token_t ownToken() {
    const uint64_t start = kestros::testing::processStartTime(::getpid());
    audit_token_t token{};
    token.val[5] = static_cast<uint32_t>(::getpid());
    token.val[6] = static_cast<uint32_t>(start >> 32);
    token.val[7] = static_cast<uint32_t>(start);
    return token;
}

// Once the root holds another file at this test program's place, this process (run from the
// build) is no longer entitled; a token of a pid that is not running names nothing.
TEST_F(MachAuthenticationTest, EntitlementsNeedTheInstalledProgram) {
    const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    const fs::path table = kestros::root::path("/System/Library/Kestros/Entitlements");
    fs::create_directories(table);
    ASSERT_TRUE(kestros::plist::writeFile(table / (self + ".plist"), kestros::plist::Value::dictionary({{kKey, true}}),
                                          kestros::plist::Format::Xml));
    EXPECT_TRUE(whirlex::WLXAuditTokenHasEntitlement(ownToken(), kKey)) << "the installed program";

    // The test root holds this program as a link to its build file: another file takes its place
    // (the link goes first, so the build file itself is left alone).
    const fs::path other = kestros::root::path("/usr/libexec/" + self);
    fs::remove(other);
    fs::create_directories(other.parent_path());
    std::ofstream(other) << "another program";
    EXPECT_FALSE(whirlex::WLXAuditTokenHasEntitlement(ownToken(), kKey));
    EXPECT_FALSE(whirlex::WLXCopyEntitlementValueForAuditToken(ownToken(), kKey));
}

// The pid alone names whatever process has it now: a token without a start time, or with the
// start time of another process, names nobody, entitled or not.
TEST_F(MachAuthenticationTest, ATokenNamesItsProcessOnlyWithItsPidVersion) {
    const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    const fs::path table = kestros::root::path("/System/Library/Kestros/Entitlements");
    fs::create_directories(table);
    ASSERT_TRUE(kestros::plist::writeFile(table / (self + ".plist"), kestros::plist::Value::dictionary({{kKey, true}}),
                                          kestros::plist::Format::Xml));
    ASSERT_NE(ownToken().val[7], 0u);
    ASSERT_TRUE(whirlex::WLXAuditTokenHasEntitlement(ownToken(), kKey));
    EXPECT_EQ(whirlex::WLXProgramForAuditToken(ownToken()), self);

    audit_token_t versionless = ownToken();
    versionless.val[7] = 0;
    EXPECT_FALSE(whirlex::WLXAuditTokenHasEntitlement(versionless, kKey));
    EXPECT_EQ(whirlex::WLXProgramForAuditToken(versionless), "");
    audit_token_t later = ownToken();
    later.val[7] += 1;
    EXPECT_FALSE(whirlex::WLXAuditTokenHasEntitlement(later, kKey));
    EXPECT_EQ(whirlex::WLXProgramForAuditToken(later), "");
    // A start time that differs only in its high half is another process's too.
    audit_token_t farLater = ownToken();
    farLater.val[6] += 1;
    EXPECT_FALSE(whirlex::WLXAuditTokenHasEntitlement(farLater, kKey));
    EXPECT_EQ(whirlex::WLXProgramForAuditToken(farLater), "");
    EXPECT_GE(logs().count("Unable to create security task from audit token"), 3u);
}

}  // namespace
