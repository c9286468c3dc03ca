// The installer's error model, its shared helpers and its configuration.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "DiskImageTestSupport.h"
#include "PlacerdTestSupport.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "placerd/daemon/PLNErrors.h"

using namespace placerdtest;
using kestros::plist::Type;

namespace {
class ErrorsTest : public PlacerdTest {};

void setPref(const char* key, std::optional<Value> v) {
    ASSERT_TRUE(kestros::prefs::setValue(key, v, PLNPreferenceDomain, kestros::prefs::kCurrentUser, kestros::prefs::kCurrentHost));
    PLNGlobalConfiguration::resetForTests();
}
}  // namespace

TEST_F(ErrorsTest, ErrorWithDescriptionLogsOnceAndCarriesFunctionLineAndLegacyName) {
    Error::UserInfo callers;
    callers[Error::kFunctionNameKey] = std::string("caller's own");
    Error e = PLNCreateError("ValidateThing", 42, PLNInstallerErrorDomain, 11, Error::posix(2, "gone"), callers,
                             std::string("Bundle at path /x is broken"));
    EXPECT_EQ(e.stringInfo(Error::kFunctionNameKey), "ValidateThing");
    EXPECT_EQ(e.integerInfo(Error::kSourceFileLineKey), 42);
    EXPECT_EQ(e.localizedDescription(), "Bundle at path /x is broken");
    ASSERT_TRUE(e.underlying());
    EXPECT_TRUE(logs().contains("ValidateThing: 42: Bundle at path /x is broken ("));

    Error quiet = PLNCreateError("Quiet", 7, PLNInstallerErrorDomain, 85, std::nullopt, {}, std::nullopt);
    EXPECT_FALSE(quiet.stringInfo(Error::kLocalizedDescriptionKey));
    EXPECT_FALSE(logs().contains("Quiet:"));

    Error legacy = PLN_ERROR(11, std::nullopt, "MissingBundleExecutable", "exe {}", "x");
    EXPECT_EQ(legacy.stringInfo(Error::kLegacyErrorStringKey), "MissingBundleExecutable");
    EXPECT_NE(legacy.stringInfo(Error::kFunctionNameKey)->find("TestBody"), std::string::npos);
}

TEST_F(ErrorsTest, ValueHelpers) {
    Value strings = Value::array({Value("a"), Value("b")});
    EXPECT_EQ(*PLNArrayOfClass(&strings, Type::String), strings);
    Value one("a");
    EXPECT_EQ(PLNArrayOfClass(&one, Type::String)->size(), 1u);
    Value mixed = Value::array({Value("a"), Value(1)});
    EXPECT_FALSE(PLNArrayOfClass(&mixed, Type::String));
    EXPECT_TRUE(PLNArrayContainsOnlyClass(Value::array({}), Type::String));
    // A boolean is a kind of number; a number is no kind of boolean.
    EXPECT_TRUE(PLNArrayContainsOnlyClass(Value::array({Value(1), Value(true)}), Type::Number));
    EXPECT_FALSE(PLNArrayContainsOnlyClass(Value::array({Value(true), Value(1)}), Type::Bool));
    Value yes(true);
    EXPECT_EQ(PLNArrayOfClass(&yes, Type::Number)->size(), 1u);
    Value n(0), s("yes");
    EXPECT_FALSE(PLNBooleanValue(&n, true));
    EXPECT_TRUE(PLNBooleanValue(&s, true));
    EXPECT_EQ(PLNStringValue(&s), "yes");
    EXPECT_FALSE(PLNStringValue(nullptr));
}

TEST_F(ErrorsTest, CpuMonitorComesBackOnlyWhenTheLastHolderRestores) {
    int before = PLNCPUMonitorKernelCallsForTests();
    PLNDisableCPUMonitor();
    PLNDisableCPUMonitor();
    EXPECT_EQ(PLNCPUMonitorKernelCallsForTests(), before + 1);
    PLNRestoreCPUMonitor();
    EXPECT_EQ(PLNCPUMonitorKernelCallsForTests(), before + 1);
    PLNRestoreCPUMonitor();
    EXPECT_EQ(PLNCPUMonitorKernelCallsForTests(), before + 2);
}

TEST_F(ErrorsTest, Sha256OfEmptyAndMultiChunkFiles) {
    fs::path empty = root() / "empty", big = root() / "big";
    std::ofstream(empty).close();
    { std::ofstream(big) << std::string(65537, 'a'); }
    EXPECT_EQ(PLNCreateSHA256Digest(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    size_t chunks = PLNSHA256ChunksReadForTests();
    auto d = PLNCreateSHA256Digest(big);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), 64u);
    EXPECT_EQ(PLNSHA256ChunksReadForTests() - chunks, 2u);
    EXPECT_FALSE(PLNCreateSHA256Digest(root() / "missing"));
    EXPECT_TRUE(logs().contains("failed to open"));
}

TEST_F(ErrorsTest, CrashTextAndDotDotComponents) {
    EXPECT_EQ(PLNComposeCrashText(std::nullopt, std::string("NSRangeException"), std::string("bad index"), {"a", "b"}),
              "** INTERNAL ERROR: Uncaught Exception **\nException: NSRangeException: bad index\nStack:\na\nb");
    EXPECT_EQ(PLNComposeCrashText(std::string("install"), std::nullopt, std::string("r"), {}),
              "** INTERNAL ERROR: Uncaught Exception **\nException: <install> r\nStack:\n");
    struct Case {
        const char* path;
        bool dotdot;
    };
    for (const Case& c : {Case{"", false}, Case{"a/b", false}, Case{"..", true}, Case{"a/../b", true}, Case{"a/..b", false},
                          Case{"/x/..", true}, Case{"...", false}})
        EXPECT_EQ(containsDotDotPathComponents(c.path), c.dotdot) << c.path;
}

TEST_F(ErrorsTest, InfoPlistLoadFiltersKeysAndDropsItsOwnUrl) {
    fs::path b = root() / "B.app";
    EXPECT_FALSE(PLNLoadInfoPlist(b, std::nullopt));
    fs::create_directories(b);
    kestros::plist::writeFile(b / "Info.plist",
                              Value::dictionary({{"CFBundleIdentifier", Value("x")}, {"Other", Value(1)},
                                                 {"CFBundleInfoPlistURL", Value("u")}}),
                              kestros::plist::Format::Binary);
    auto all = PLNLoadInfoPlist(b, std::nullopt);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->contains("Other"));
    EXPECT_FALSE(all->contains("CFBundleInfoPlistURL"));
    auto some = PLNLoadInfoPlist(b, std::vector<std::string>{"CFBundleIdentifier"});
    EXPECT_EQ(some->size(), 1u);

    // A list that is not a dictionary, and one that is no property list at all, by how they are asked for.
    struct Case {
        std::string content;
        bool filtered;
        const char* logged;
    };
    const std::string array = "<plist><array><string>x</string></array></plist>";
    for (const Case& c : {Case{array, true, "was not a dictionary, was type array"},
                          Case{"garbage", true, "Failed to get filtered Info.plist with keys CFBundleIdentifier from bundle"},
                          Case{array, false, "CFBundleGetInfoDictionary failed for bundle"},
                          Case{"garbage", false, "CFBundleGetInfoDictionary failed for bundle"}}) {
        logs().clear();
        std::ofstream(b / "Info.plist", std::ios::trunc) << c.content;
        auto keys = c.filtered ? std::optional<std::vector<std::string>>(std::vector<std::string>{"CFBundleIdentifier"})
                               : std::nullopt;
        EXPECT_FALSE(PLNLoadInfoPlist(b, keys)) << c.logged;
        EXPECT_TRUE(logs().contains(c.logged)) << c.logged;
    }
}

TEST_F(ErrorsTest, PreferenceDefaultsAndTheirOverrides) {
    EXPECT_TRUE(config().lowerInstallPriority());
    EXPECT_FALSE(config().skipDeviceFamilyCheck());
    EXPECT_FALSE(config().skipThinningCheck());
    EXPECT_EQ(config().nSimultaneousInstallations(), 4);
    EXPECT_EQ(config().uid(), 33u);

    // Set for any host, a value is not this host's.
    ASSERT_TRUE(kestros::prefs::setValue("SkipThinningCheck", Value(true), PLNPreferenceDomain, kestros::prefs::kCurrentUser,
                                         kestros::prefs::kAnyHost));
    PLNGlobalConfiguration::resetForTests();
    EXPECT_FALSE(config().skipThinningCheck());
    setPref("SkipThinningCheck", Value(true));
    EXPECT_TRUE(config().skipThinningCheck());
    EXPECT_TRUE(logs().contains("Skipping device thinning check because of a set default"));

    setPref("LowerInstallPriority", Value("no"));
    EXPECT_TRUE(config().lowerInstallPriority());
    setPref("LowerInstallPriority", Value(false));
    EXPECT_FALSE(config().lowerInstallPriority());

    struct Case {
        Value value;
        int32_t expected;
    };
    for (const Case& c : {Case{Value("8"), 4}, Case{Value(2), 2}, Case{Value(0), 1}, Case{Value(-3), 1}}) {
        setPref("SimultaneousInstallsNumber", c.value);
        EXPECT_EQ(config().nSimultaneousInstallations(), c.expected) << c.value.description();
    }
    EXPECT_FALSE(config().haveUpdatedPluginContainersWithParentID());
    config().setHaveUpdatedPluginContainersWithParentID(true);
    EXPECT_TRUE(config().haveUpdatedPluginContainersWithParentID());
}

TEST_F(ErrorsTest, DirectoriesAreMadeOnRequestWithClassFour) {
    fs::path staging = config().stagingRoot();
    EXPECT_TRUE(fs::is_directory(staging));
    EXPECT_EQ(staging, root() / "var/placerd/Library/Caches/com.quillon.mobile.placerd.staging");
    fs::remove_all(staging);
    EXPECT_TRUE(fs::is_directory(config().stagingRoot()));
    int fd = ::open(config().dataDirectory().c_str(), O_RDONLY);
    EXPECT_EQ(kestros::bundle::protectionClassOfDescriptor(fd).value(), 4);
    ::close(fd);
}

TEST_F(ErrorsTest, BuiltInMapsByRootAndTheirRescans) {
    makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    makeBundle(config().basilaneDirectory(), "Core.app", "com.quillon.core");
    makeBundle(config().systemFrameworksRootDirectory() / "Frameworks", "Kit.framework", "com.quillon.kit");
    EXPECT_FALSE(config().internalAppBundleIDToInfoMap());
    auto sys = config().systemAppBundleIDToInfoMap();
    ASSERT_TRUE(sys);
    EXPECT_EQ(sys->getDictionary("com.quillon.clock")->getString(PLNBundleURLKey),
              (config().systemAppsDirectory() / "Clock.app").string());
    auto ids = config().builtInApplicationBundleIDs();
    EXPECT_TRUE(ids.count("com.quillon.clock"));
    EXPECT_FALSE(ids.count("com.quillon.core"));
    EXPECT_EQ(config().builtInFrameworkBundleIDs(), std::set<std::string>{"com.quillon.kit"});

    makeBundle(config().systemAppsDirectory(), "Later.app", "com.quillon.later");
    EXPECT_FALSE(config().systemAppBundleIDToInfoMap()->contains("com.quillon.later"));
    config().reScanSystemApps();
    EXPECT_TRUE(config().systemAppBundleIDToInfoMap()->contains("com.quillon.later"));
    EXPECT_EQ(config().diskImageApplicationsDirectories().back(), config().developerAppsDirectory());
}

TEST_F(ErrorsTest, DiskImageMountPointsComeFromAttachedDrivesAndTheMountTable) {
    namespace device = kestros::device;
    EXPECT_TRUE(config().diskImageMountPoints().empty()) << "no disk-image controller";
    EXPECT_EQ(config().diskImageApplicationsDirectories(), std::vector<fs::path>{config().developerAppsDirectory()});

    attachDiskImages({"/private/var/images/A", "/private/var/debug_mount", "/Developer"});
    EXPECT_EQ(config().diskImageMountPoints(),
              (std::vector<fs::path>{kestros::root::path("/private/var/images/A"), kestros::root::path("/private/var/debug_mount"),
                                     kestros::root::path("/Developer")}));
    // The debug image gives no directory; the developer root is listed once, where its image put it.
    EXPECT_EQ(config().diskImageApplicationsDirectories(),
              (std::vector<fs::path>{kestros::root::path("/private/var/images/A/Applications"), config().developerAppsDirectory()}));

    // A drive whose media is not in the mount table is not mounted; one nested below another
    // entry of the controller is found by searching down.
    auto& registry = device::Registry::shared();
    auto controller = registry.firstMatch("IOHDIXController");
    auto hub = *registry.addEntry(controller, "Hub", "IOService");
    auto nested = *registry.addEntry(hub, "Nested", "IOHDIXHDDrive");
    (void)registry.addEntry(nested, "Media", "IOMedia", Value::dictionary({{"BSD Name", Value("disk9")}}));
    auto loose = *registry.addEntry(controller, "Loose", "IOHDIXHDDrive");
    (void)registry.addEntry(loose, "Media", "IOMedia", Value::dictionary({{"BSD Name", Value("disk10")}}));
    auto table = *device::mountedFileSystems();
    table.push_back({"/dev/disk9", "/private/var/images/N", "hfs"});
    ASSERT_TRUE(device::writeMountTable(table));
    auto mounts = config().diskImageMountPoints();
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts.back(), kestros::root::path("/private/var/images/N"));
    EXPECT_FALSE(config().mountPointForDevice(loose));

    // A broken mount table is reported and mounts nothing.
    std::ofstream(kestros::root::path(device::kMountTableDevicePath), std::ios::trunc) << "broken";
    EXPECT_TRUE(config().diskImageMountPoints().empty());
    EXPECT_TRUE(logs().contains("getmntinfo failed: "));
    attachDiskImages({});
}
