// The installable base's default stages, and whether an executable can run on this device.
#include <sys/stat.h>

#include <algorithm>

#include "kestros/device/DeviceInfo.h"
#include "placerd/daemon/PLNBundle.h"
#include "placerd/daemon/service/PLNArchitecture.h"
#include "placerd/daemon/service/PLNInstallable.h"
#include "placerd/daemon/tests/PlacerdTestSupport.h"

using namespace placerdtest;

namespace {

class InstallableBaseTest : public PlacerdTest {
protected:
    fs::path stage() { return root() / "var/mobile/Staging"; }
    std::shared_ptr<PLNBundle> bundle(const fs::path& b) {
        auto r = PLNBundle::bundleForURL<PLNBundle>(b);
        EXPECT_TRUE(r) << (r ? "" : r.error().description());
        return r ? *r : nullptr;
    }
    static struct stat statOf(const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st;
    }
};

// Counts the patch step, which the base runs last in preflight.
class PatchCounting : public PLNInstallable {
public:
    using PLNInstallable::PLNInstallable;
    Status applyPatch() override {
        ++patches;
        if (patchError) return *patchError;
        return PLNInstallable::applyPatch();
    }
    int patches = 0;
    std::optional<Error> patchError;
};

TEST_F(InstallableBaseTest, EveryDefaultStageSucceedsAfterTheFilesGetTheDaemonsOwner) {
    fs::path b = makeBundle(stage(), "A.app", "com.example.a", {{"CFBundleShortVersionString", Value("1.2")}});
    fs::create_directories(b / "Sub");
    std::ofstream(b / "Sub/data") << "x";
    ::chmod((b / "Sub").c_str(), 0700);
    ::chmod((b / "Sub/data").c_str(), 0600);
    ::chown((b / "Sub/data").c_str(), 0, 0);
    fs::create_symlink("Sub/data", b / "inside-link");
    PLNInstallable inst(bundle(b), stage(), PLNPackageBareBundle, Value::dictionary({{"PackageType", Value("Developer")}}));
    EXPECT_TRUE(inst.modifyExistingContainers());
    EXPECT_EQ(inst.stagingRootURL(), stage());
    EXPECT_EQ(inst.packageFormat(), PLNPackageBareBundle);
    EXPECT_EQ(inst.userOptions().getString("PackageType"), "Developer");

    ASSERT_TRUE(inst.performPreflight());
    for (const fs::path& p : {b, b / "Sub", b / "Sub/data", b / "Info.plist"}) {
        SCOPED_TRACE(p.string());
        auto st = statOf(p);
        EXPECT_EQ(st.st_uid, config().uid());
        EXPECT_EQ(st.st_gid, config().gid());
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0755u : 0644u);
    }
    EXPECT_TRUE(inst.performVerification());
    EXPECT_TRUE(inst.performInstallation());
    EXPECT_TRUE(inst.postFlightInstallation());
    EXPECT_TRUE(inst.finalizeInstallation());
    auto records = inst.openrailDictionaries();
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->empty());
    EXPECT_EQ(inst.description(), "<PLNInstallable ID=com.example.a; Version=1.0, ShortVersion=1.2>");
}

TEST_F(InstallableBaseTest, PreflightRefusesALinkOutOfTheBundleBeforePatching) {
    fs::path b = makeBundle(stage(), "A.app", "com.example.a");
    fs::create_symlink("../../../outside", b / "escape");
    PatchCounting inst(bundle(b), stage(), PLNPackageZip, Value::dictionary({}));
    auto st = inst.performPreflight();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 70);
    EXPECT_EQ(inst.patches, 0);

    fs::remove(b / "escape");
    inst.patchError = Error(PLNInstallerErrorDomain, 44, "the patch did not apply");
    auto patched = inst.performPreflight();
    ASSERT_FALSE(patched);
    EXPECT_EQ(patched.error().code(), 44);
    EXPECT_EQ(inst.patches, 1);
    inst.patchError.reset();
    EXPECT_TRUE(inst.performPreflight());
    EXPECT_EQ(inst.patches, 2);
}

TEST_F(InstallableBaseTest, BundleAndProgressAreReadAndSetFromAnyThread) {
    fs::path a = makeBundle(stage(), "A.app", "com.example.a"), b = makeBundle(stage(), "B.app", "com.example.b");
    PLNInstallable inst(bundle(a), stage(), PLNPackageDirectory, Value::dictionary({}));
    EXPECT_FALSE(inst.progressBlock());
    std::vector<std::pair<std::string, uint32_t>> seen;
    inst.setProgressBlock([&](const std::string& s, uint32_t p) { seen.emplace_back(s, p); });
    ASSERT_TRUE(inst.progressBlock());
    inst.progressBlock()("Verifying", 40);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint32_t>>{{"Verifying", 40}}));
    std::thread other([&] { inst.setBundle(bundle(b)); });
    other.join();
    EXPECT_EQ(inst.bundle()->identifier(), "com.example.b");
}

// ---- whether an executable runs here --------------------------------------------------------

class ArchitectureMatchTest : public PlacerdTest {
protected:
    void TearDown() override {
        for (const char* k : {"CPUType", "CPUSubtype", "Allows32BitExecutables"}) kestros::device::setAnswerForTests(k, std::nullopt);
        PlacerdTest::TearDown();
    }
    void device(int64_t type, int64_t subtype, std::optional<bool> allows32 = std::nullopt) {
        kestros::device::setAnswerForTests("CPUType", Value(type));
        kestros::device::setAnswerForTests("CPUSubtype", Value(subtype));
        kestros::device::setAnswerForTests("Allows32BitExecutables", allows32 ? std::optional<Value>(Value(*allows32)) : std::nullopt);
    }
    static macho::Bytes thin(int32_t type, int32_t subtype) {
        macho::SliceSpec s;
        s.is64 = type & 0x01000000;
        s.cpuType = type, s.cpuSubtype = subtype;
        s.text.assign(32, 0x11);
        return macho::buildSlice(s);
    }
    Status matches(const macho::Bytes& bytes) {
        fs::path p = root() / "exe";
        writeBytes(p, bytes);
        return PLNMachOFileMatchesMyArchitecture(p.c_str());
    }
};

TEST_F(ArchitectureMatchTest, BestPartIsTheClosestSubtypeTheProcessorRuns) {
    struct Case {
        const char* name;
        int32_t deviceType, deviceSubtype;
        std::vector<PLNExecutablePart> parts;
        int best;
    } cases[] = {
        {"its own subtype first", 12, 11, {{12, 9}, {12, 11}, {12, 0}}, 1},
        {"then the closest older one of its line", 12, 13, {{12, 6}, {12, 9}, {12, 0}}, 1},
        {"then the type's all subtype", 12, 11, {{12, 0}, {12, 6}}, 1},
        {"an older line member before all", 12, 11, {{12, 0}, {12, 9}}, 1},
        {"v6 is closer to v7 than v5tej", 12, 9, {{12, 7}, {12, 5}, {12, 6}}, 2},
        {"v6 runs v5tej", 12, 6, {{12, 9}, {12, 7}}, 1},
        {"v5tej does not run v6", 12, 7, {{12, 6}, {12, 5}}, 1},
        {"the watch variant runs only its own code", 12, 12, {{12, 9}, {12, 11}}, -1},
        {"the watch variant runs all", 12, 12, {{12, 9}, {12, 0}}, 1},
        {"a newer line member does not run", 12, 9, {{12, 11}, {12, 13}}, -1},
        {"capability bits of a subtype are not part of it", 12, 12, {{12, int32_t(0x80000000u | 12)}}, 0},
        {"another processor type never", 12, 12, {{7, 12}}, -1},
        {"64-bit all on an extended 64-bit processor", 12 | 0x01000000, 2, {{12 | 0x01000000, 0}}, 0},
        {"64-bit extended before plain", 12 | 0x01000000, 2, {{12 | 0x01000000, 0}, {12 | 0x01000000, 2}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PLNBestFatArch(c.deviceType, c.deviceSubtype, c.parts), c.best);
    }
}

TEST_F(ArchitectureMatchTest, ThinAndFatFilesOnEachKindOfDevice) {
    const int32_t arm64 = macho::kCpuTypeArm64;
    auto fat = macho::buildFat({thin(12, 12), thin(arm64, 0)}, {{12, 12}, {arm64, 0}});
    struct Case {
        const char* name;
        int64_t type, subtype;
        std::optional<bool> allows32;
        macho::Bytes bytes;
        int64_t code;  // 0: accepted
        const char* text;
    } cases[] = {
        {"fat: the 64-bit part on a 64-bit device without 32-bit", arm64, 0, false, fat, 0, nullptr},
        {"fat: a 32-bit best part where 32-bit is not allowed", 12, 12, false, fat, 15,
         "The best architecture for this device is 32-bit, but 32-bit apps are not allowed on this platform."},
        {"fat: no part for the processor", 7, 3, true, fat, 15, "Failed to find matching arch for FAT input file"},
        {"32-bit thin where 32-bit is not allowed", 12, 12, false, thin(12, 12), 15,
         "This app is 32-bit only, but 32-bit apps are not allowed on this platform."},
        {"32-bit thin of another subtype", 12, 12, true, thin(12, 11), 15, "Failed to find matching arch for 32-bit Mach-O input file"},
        {"32-bit thin of an older line member", 12, 11, true, thin(12, 9), 0, nullptr},
        {"64-bit thin on the 32-bit watch", 12, 12, std::nullopt, thin(arm64, 0), 15,
         "Failed to find matching arch for 64-bit Mach-O input file"},
        {"64-bit thin on an Armv8 device runs as its 32-bit family", 12, 13, std::nullopt, thin(arm64, 0), 0, nullptr},
        {"64-bit thin on a 64-bit device", arm64, 0, false, thin(arm64, 0), 0, nullptr},
        {"a file shorter than a header", 12, 12, std::nullopt, macho::Bytes(20, 0x42), 15, "Unknown binary format for input file"},
        {"something else", 12, 12, std::nullopt, macho::Bytes(64, 0x42), 15, "Unknown binary format for input file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device(c.type, c.subtype, c.allows32);
        auto st = matches(c.bytes);
        if (!c.code) {
            EXPECT_TRUE(st) << st.error().description();
            continue;
        }
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().domain(), PLNInstallerErrorDomain);
        EXPECT_EQ(st.error().code(), c.code);
        EXPECT_EQ(st.error().stringInfo(Error::kLegacyErrorStringKey), "IncorrectArchitecture");
        EXPECT_NE(st.error().localizedDescription().find(c.text), std::string::npos) << st.error().localizedDescription();
    }
}

TEST_F(ArchitectureMatchTest, FilesThatCannotBeReadAndUnknownProcessors) {
    fs::path p = root() / "exe";
    writeBytes(p, thin(12, 12));
    fs::create_symlink(p, root() / "link");
    auto link = PLNMachOFileMatchesMyArchitecture((root() / "link").c_str());
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().code(), 4);
    EXPECT_NE(link.error().localizedDescription().find("can't open input file"), std::string::npos);
    EXPECT_TRUE(link.error().underlying());

    auto missing = PLNMachOFileMatchesMyArchitecture((root() / "missing").c_str());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), 4);
    EXPECT_TRUE(missing.error().underlying()->isPosix(ENOENT));

    kestros::device::setAnswerForTests("CPUType", Value("arm"));
    auto unknown = PLNMachOFileMatchesMyArchitecture(p.c_str());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code(), 4);
    EXPECT_EQ(unknown.error().localizedDescription(), "Error getting host arch info");

    kestros::device::setAnswerForTests("CPUType", std::nullopt);
    auto fat = macho::buildFat({thin(12, 12)}, {{12, 12}});
    fat[7] = 0xFF;  // 255 parts in a file that holds one
    auto malformed = matches(fat);
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().code(), 4);
    EXPECT_NE(malformed.error().localizedDescription().find("Malformed fat file"), std::string::npos);
}

TEST_F(ArchitectureMatchTest, HeadersInTheOtherByteOrderAndFormatsThatAreNotRecognised) {
    // A header stored big-endian: magic, cputype, cpusubtype, filetype, then zeros.
    auto bigEndian = [](uint32_t magic, int32_t type, int32_t subtype, size_t size) {
        macho::Bytes b;
        for (uint32_t v : {magic, uint32_t(type), uint32_t(subtype), 2u})
            for (int shift : {24, 16, 8, 0}) b.push_back(uint8_t(v >> shift));
        b.resize(size, 0);
        return b;
    };
    auto fatLittleEndian = macho::buildFat({thin(12, 12)}, {{12, 12}});
    std::reverse(fatLittleEndian.begin(), fatLittleEndian.begin() + 4);
    std::reverse(fatLittleEndian.begin() + 4, fatLittleEndian.begin() + 8);
    struct Case {
        const char* name;
        int64_t type, subtype;
        std::optional<bool> allows32;
        macho::Bytes bytes;
        int64_t code;  // 0: accepted
        const char* text;
    } cases[] = {
        {"32-bit thin stored big-endian", 12, 12, true, bigEndian(0xFEEDFACE, 12, 12, 28), 0, nullptr},
        {"32-bit thin stored big-endian of another subtype", 12, 12, true, bigEndian(0xFEEDFACE, 12, 9, 28), 15,
         "Failed to find matching arch for 32-bit Mach-O input file"},
        {"64-bit thin stored big-endian", 12 | 0x01000000, 0, false, bigEndian(0xFEEDFACF, 12 | 0x01000000, 0, 32), 0, nullptr},
        // Refused on its magic alone: the rest of the header is never looked at.
        {"a bare 32-bit magic where 32-bit is not allowed", 12, 12, false, bigEndian(0xFEEDFACE, 0, 0, 28), 15,
         "This app is 32-bit only, but 32-bit apps are not allowed on this platform."},
        {"a 64-bit magic with a header cut short", 12, 13, std::nullopt, bigEndian(0xFEEDFACF, 12, 0, 30), 15,
         "Unknown binary format for input file"},
        {"a fat file with a little-endian header", 12, 12, true, fatLittleEndian, 15, "Unknown binary format for input file"},
        {"an empty file", 12, 12, true, {}, 15, "Unknown binary format for input file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device(c.type, c.subtype, c.allows32);
        auto st = matches(c.bytes);
        if (!c.code) {
            EXPECT_TRUE(st) << st.error().description();
            continue;
        }
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code(), c.code);
        EXPECT_EQ(st.error().stringInfo(Error::kLegacyErrorStringKey), "IncorrectArchitecture");
        EXPECT_NE(st.error().localizedDescription().find(c.text), std::string::npos) << st.error().localizedDescription();
    }

    auto none = PLNMachOFileMatchesMyArchitecture(nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), 4);
    EXPECT_EQ(none.error().localizedDescription(), "input path is NULL");
}

}  // namespace
