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

namespace {

namespace fs = std::filesystem;
using whirlex::audit_token_t;

constexpr const char* kKey = "com.kestros.test.granted";

class MachAuthenticationTest : public kestros::testing::DeviceTest {};

audit_token_t ownToken() {
    audit_token_t token{};
    token.val[5] = static_cast<uint32_t>(::getpid());
    return token;
}

// Once the root holds another file under this test program's name, this process (run from the
// build) is no longer entitled; a token of a pid that is not running names nothing.
TEST_F(MachAuthenticationTest, EntitlementsNeedTheInstalledProgram) {
    const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    const fs::path table = kestros::root::path("/System/Library/Kestros/Entitlements");
    fs::create_directories(table);
    ASSERT_TRUE(kestros::plist::writeFile(table / (self + ".plist"), kestros::plist::Value::dictionary({{kKey, true}}),
                                          kestros::plist::Format::Xml));
    EXPECT_TRUE(whirlex::WLXAuditTokenHasEntitlement(ownToken(), kKey)) << "no program of that name in the root";

    const fs::path other = kestros::root::path("/usr/local/bin/" + self);
    fs::create_directories(other.parent_path());
    std::ofstream(other) << "another program";
    EXPECT_FALSE(whirlex::WLXAuditTokenHasEntitlement(ownToken(), kKey));
    EXPECT_FALSE(whirlex::WLXCopyEntitlementValueForAuditToken(ownToken(), kKey));
}

}  // namespace
