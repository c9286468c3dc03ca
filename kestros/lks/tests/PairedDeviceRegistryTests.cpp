/*
 * Checks how version text is packed into an integer and how the registry file turns into devices,
 * an active device and a local version. One fixture test fills the file through the registry's own
 * writer and reads it back; the other puts raw text in its place to show what the reader
 * tolerates. The reads follow the file as it is now, so each write must be complete before the
 * next query.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestros/device/DeviceInfo.h"
#include "kestros/lks/PairedDeviceRegistry.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::lks {
namespace {

class PairedDeviceRegistryTest : public testing::DeviceTest {};

TEST(SystemVersionEncoding, ComponentsFillBytesFromTheMostSignificant) {
    struct Case {
        const char* text;
        uint32_t encoded;
    } cases[] = {
        {"2.2.0", 0x20200}, {"2.2", 0x20200}, {"2.1.0", 0x20100}, {"10.3.4.1", 0x0a0304},
        {"3", 0x30000},     {"", 0},          {"beta", 0},        {"2.x", 0x20000},
        {"999.1", 0xff0100},
    };
    for (const auto& c : cases) EXPECT_EQ(encodeSystemVersion(c.text), c.encoded) << c.text;
}

TEST_F(PairedDeviceRegistryTest, TheActiveDeviceAndTheLocalVersionComeFromTheRegistry) {
    EXPECT_TRUE(PairedDeviceRegistry::devices().empty());
    EXPECT_FALSE(PairedDeviceRegistry::activePairedDevice());
    // With no registry written, the device's own product version stands in.
    EXPECT_EQ(PairedDeviceRegistry::localSystemVersion(), encodeSystemVersion(device::productVersion()));

    ASSERT_TRUE(PairedDeviceRegistry::write({{"A1", "Old phone", 0x090000, false}, {"B2", "Phone", 0x0a0100, true}},
                                            "2.1.0"));
    auto active = PairedDeviceRegistry::activePairedDevice();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->pairingID, "B2");
    EXPECT_EQ(active->systemVersion, 0x0a0100u);
    EXPECT_EQ(PairedDeviceRegistry::devices().size(), 2u);
    EXPECT_EQ(PairedDeviceRegistry::localSystemVersion(), 0x20100u);
}

TEST_F(PairedDeviceRegistryTest, ABrokenRegistryIsEmptyAndRowsWithoutAnIdentifierAreSkipped) {
    const auto p = root::path(kPairedDeviceRegistryPath);
    // An ofstream does not create directories. Each temporary stream closes at the end of its
    // statement, so the following read sees the whole text.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "not a property list";
    EXPECT_TRUE(PairedDeviceRegistry::devices().empty());
    // Of three entries only the last survives: the first is no dictionary and the second lacks a
    // pairingID, so its active flag is lost with it. C3 carries active as a string, which does not
    // count as true.
    std::ofstream(p, std::ios::trunc)
        << "<plist><dict><key>devices</key><array><string>x</string>"
           "<dict><key>name</key><string>nameless</string><key>active</key><true/></dict>"
           "<dict><key>pairingID</key><string>C3</string><key>active</key><string>yes</string></dict>"
           "</array></dict></plist>";
    auto all = PairedDeviceRegistry::devices();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].pairingID, "C3");
    EXPECT_FALSE(PairedDeviceRegistry::activePairedDevice());
}

}  // namespace
}  // namespace kestros::lks
