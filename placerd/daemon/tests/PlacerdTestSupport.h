/*
 * Builds app and framework bundles on disk for the tests and signs them. PlacerdTest creates an
 * authority, trusts it and issues an identity from it before a test starts; makeBundle then writes
 * the folder, and sign seals it with that identity unless told otherwise. The content has to be
 * complete before sign is called, since a signature covers what is there at that moment.
 */
#pragma once
// Fixture bundles made by the tests themselves: Info.plist, a Mach-O executable, signed with the
// code-signature stand-in's test authority.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "kestros/bundle/DataProtection.h"
#include "kestros/plist/Serialization.h"
#include "kestros/security/CodeSignature.h"
#include "kestros/security/MachO.h"
#include "kestros/testing/DeviceTest.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"

namespace placerdtest {

namespace fs = std::filesystem;
namespace macho = kestros::security::macho;
namespace cs = kestros::security::codesign;
using kestros::plist::Value;

// Two calls with different fill values give text of equal length, 256 bytes, but different
// content.
inline macho::Bytes executable(uint8_t fill = 0x11, bool is64 = false, std::vector<std::string> sections = {"__data"}) {
    macho::SliceSpec s;
    s.is64 = is64;
    // A 32-bit slice keeps the CPU type that SliceSpec starts with.
    if (is64) s.cpuType = macho::kCpuTypeArm64, s.cpuSubtype = 0;
    s.text.assign(256, fill);
    s.dataSections = std::move(sections);
    s.sdkVersion = 0x00030200;
    return macho::buildSlice(s);
}

inline void writeBytes(const fs::path& p, const macho::Bytes& b) {
    // An output stream creates the file but not its folders.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// A file that cannot be opened reads as empty.
inline macho::Bytes readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return macho::Bytes(std::istreambuf_iterator<char>(in), {});
}

class PlacerdTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        authority = *cs::createAuthority("Test Authority", false);
        ASSERT_TRUE(cs::trustAuthority(*authority));
        identity = *cs::issueIdentity(*authority, "CN=Test Developer");
    }
    void TearDown() override {
        // A test may leave the device locked, which must not carry over into the next one.
        kestros::bundle::setDeviceLocked(false);
        DeviceTest::TearDown();
    }
    PLNGlobalConfiguration& config() { return PLNGlobalConfiguration::sharedInstance(); }

    // A bundle folder with an Info.plist of the given entries plus an executable "Exe".
    fs::path makeBundle(const fs::path& dir, const std::string& name, const std::string& identifier,
                        std::vector<kestros::plist::Entry> extra = {}, bool withExecutable = true) {
        fs::path b = dir / name;
        fs::create_directories(b);
        kestros::plist::Dictionary info;
        // An empty identifier leaves the key out altogether, which gives a bundle without one.
        if (!identifier.empty()) info.set("CFBundleIdentifier", Value(identifier));
        info.set("CFBundleExecutable", Value("Exe"));
        info.set("CFBundleVersion", Value("1.0"));
        // Comes after the defaults so that an extra entry replaces them: CFBundleVersion 9.1
        // overrides 1.0.
        for (auto& [k, v] : extra) info.set(k, v);
        kestros::plist::writeFile(b / "Info.plist", info.freeze(), kestros::plist::Format::Xml);
        if (withExecutable) writeBytes(b / "Exe", executable());
        return b;
    }
    void sign(const fs::path& path, const std::string& identifier, std::optional<Value> entitlements = std::nullopt,
              const cs::SigningIdentity* who = nullptr) {
        cs::SignOptions o;
        o.identifier = identifier;
        o.entitlements = entitlements;
        o.identity = who ? who : &*identity;
        auto st = cs::sign(path, o);
        // A failed ASSERT ends this helper only; the calling test runs on, already marked as
        // failed.
        ASSERT_TRUE(st) << st.error().description();
    }

    // Both stay empty until SetUp has run.
    std::optional<cs::Authority> authority;
    std::optional<cs::SigningIdentity> identity;
};

}  // namespace placerdtest
