// The installer's error model, its shared helpers and its configuration.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "DiskImageTestSupport.h"
#include "PlacerdTestSupport.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "placerd/daemon/PLNErrors.h"
#include "placerd/daemon/PLNFileManager.h"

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
    EXPECT_EQ(logs().count("Bundle at path /x is broken"), 1u);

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
    // A bare value is no collection; a dictionary's members are its string keys.
    EXPECT_FALSE(PLNArrayContainsOnlyClass(Value("a"), Type::String));
    EXPECT_FALSE(PLNArrayContainsOnlyClass(Value(3), Type::Number));
    EXPECT_TRUE(PLNArrayContainsOnlyClass(Value::dictionary({{"k", Value(1)}}), Type::String));
    EXPECT_FALSE(PLNArrayContainsOnlyClass(Value::dictionary({{"k", Value(1)}}), Type::Number));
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

TEST_F(ErrorsTest, CpuMonitorHoldOfAScopeIsGivenBackWhenTheWorkThrows) {
    int before = PLNCPUMonitorKernelCallsForTests();
    EXPECT_THROW(
        {
            PLNCPUMonitorOffScope off;
            EXPECT_EQ(PLNCPUMonitorKernelCallsForTests(), before + 1);
            throw std::runtime_error("extraction failed");
        },
        std::runtime_error);
    EXPECT_EQ(PLNCPUMonitorKernelCallsForTests(), before + 2);
    // Nothing left held: the next hold switches the monitor again.
    PLNDisableCPUMonitor();
    EXPECT_EQ(PLNCPUMonitorKernelCallsForTests(), before + 3);
    PLNRestoreCPUMonitor();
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
    EXPECT_TRUE(logs().contains("_ReadFile: failed to open " + (root() / "missing").string() + " : No such file or directory"));
    EXPECT_TRUE(logs().contains("PLNCreateSHA256Digest: Failed to read " + (root() / "missing").string() + " : "));
}

TEST_F(ErrorsTest, CrashTextAndDotDotComponents) {
    EXPECT_EQ(PLNComposeCrashText(std::nullopt, std::string("RangeException"), std::string("bad index"), {"a", "b"}),
              "** INTERNAL ERROR: Uncaught Exception **\nException: RangeException: bad index\nStack:\na\nb");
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
    const int mask = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    EXPECT_FALSE(PLNLoadInfoPlist(b, std::nullopt));
    kestros::log::setlogmask(mask);
    EXPECT_TRUE(logs().contains("PLNLoadInfoPlist: Missing Info.plist at "));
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

TEST_F(ErrorsTest, ErrorWithDomainCodeHoldsOnlyItsThreeKeysAndIsNotLogged) {
    Error e = PLNErrorWithDomainCode("_RemoveItem", 77, PLNPOSIXErrorDomain, 14, "URL was NULL");
    EXPECT_TRUE(e.isPosix(14));
    EXPECT_EQ(e.userInfo().size(), 3u);
    EXPECT_EQ(e.stringInfo(Error::kLocalizedDescriptionKey), "URL was NULL");
    EXPECT_EQ(e.stringInfo(Error::kFunctionNameKey), "_RemoveItem");
    EXPECT_EQ(e.integerInfo(Error::kSourceFileLineKey), 77);
    EXPECT_FALSE(e.underlying());
    EXPECT_FALSE(logs().contains("URL was NULL"));
}

TEST_F(ErrorsTest, TransactionStaysOpenUntilTheBlockHasRun) {
    auto queue = kestros::dispatch::Queue::createSerial("com.example.transaction-test");
    const size_t before = kestros::launch::transactionCount();
    bool ran = false;
    size_t during = 0;
    PLNDispatchAsyncWithTransaction(queue, [&] {
        ran = true;
        during = kestros::launch::transactionCount();
    });
    EXPECT_FALSE(ran) << "the block runs later, on the queue";
    EXPECT_EQ(kestros::launch::transactionCount(), before + 1);
    drain();
    EXPECT_TRUE(ran);
    EXPECT_EQ(during, before + 1);
    EXPECT_EQ(kestros::launch::transactionCount(), before);
}

namespace {
// After abort, print what the crash reporter would find in the annotation record.
void reportCrashAnnotation(int) {
    std::string s = "annotation v" + std::to_string(PLNCrashAnnotationVersion()) + ": ";
    if (const char* m = PLNCrashAnnotationMessage()) s += m;
    s += "\n";
    (void)!::write(2, s.data(), s.size());
    ::_exit(3);
}
}  // namespace

TEST(ErrorsDeathTest, UncaughtExceptionLeavesItsTextInTheCrashAnnotationAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::signal(SIGABRT, reportCrashAnnotation);
            pthread_setname_np(pthread_self(), "installer");
            PLNUncaughtExceptionHandler(std::string("InvalidArgumentException"), std::string("nil key"), {"frame0", "frame1"});
        },
        ::testing::ExitedWithCode(3),
        "annotation v5: \\*\\* INTERNAL ERROR: Uncaught Exception \\*\\*\nException: <installer> InvalidArgumentException: nil "
        "key\nStack:\nframe0\nframe1");
}

TEST_F(ErrorsTest, SwitchesAreLoggedWhenADefaultSetsThem) {
    struct Case {
        const char* key;
        Value value;
        const char* logged;
    };
    for (const Case& c : {Case{"SkipDeviceFamilyCheck", Value(true), "Skipping device family check because of a set default"},
                          Case{"LowerInstallPriority", Value(false),
                               "Not running installation at background priority because of a set default"},
                          Case{"SimultaneousInstallsNumber", Value(3), "Setting simultaneous installations allowed to 3"}}) {
        SCOPED_TRACE(c.key);
        logs().clear();
        setPref(c.key, c.value);
        (void)config();
        EXPECT_TRUE(logs().contains(c.logged));
        setPref(c.key, std::nullopt);
    }
    EXPECT_TRUE(config().lowerInstallPriority());
    setPref("SkipDeviceFamilyCheck", Value(true));
    EXPECT_TRUE(config().skipDeviceFamilyCheck());
    setPref("SkipDeviceFamilyCheck", Value("yes"));
    EXPECT_FALSE(config().skipDeviceFamilyCheck());
    // A boolean is a kind of number.
    setPref("SimultaneousInstallsNumber", Value(true));
    EXPECT_EQ(config().nSimultaneousInstallations(), 1);
}

TEST_F(ErrorsTest, CodeSigningEnforcementFollowsTheBootArgumentsUnlessADefaultIgnoresThem) {
    struct Case {
        const char* bootArgs;
        std::optional<Value> fake;
        bool disabled;
    };
    for (const Case& c : {Case{"", std::nullopt, false}, Case{"signing_enforcement=0", std::nullopt, true},
                          Case{"debug=0x8 signing_enforcement=0 serial=1", std::nullopt, true},
                          Case{"signing_enforcement=1", std::nullopt, false},
                          Case{"nosigning_enforcement=0", std::nullopt, false},
                          Case{"signing_enforcement=0", Value(true), false},
                          Case{"signing_enforcement=0", Value(false), true},
                          Case{"signing_enforcement=0", Value("yes"), true}}) {
        SCOPED_TRACE(std::string(c.bootArgs) + (c.fake ? " / " + c.fake->description() : ""));
        kestros::device::setAnswerForTests("boot-args", Value(c.bootArgs));
        logs().clear();
        setPref("FakeCodeSigningNotDisabled", c.fake);
        EXPECT_EQ(config().codeSigningEnforcementIsDisabled(), c.disabled);
        EXPECT_EQ(logs().contains("Pref set to ignore code signing enforcement boot-args"), c.fake && c.fake->isBool() && c.fake->boolValue());
        // Worked out once: a later change of the boot arguments does not count.
        kestros::device::setAnswerForTests("boot-args", Value(c.disabled ? "" : "signing_enforcement=0"));
        EXPECT_EQ(config().codeSigningEnforcementIsDisabled(), c.disabled);
    }
    kestros::device::setAnswerForTests("boot-args", std::nullopt);
}

TEST_F(ErrorsTest, ThinningVariantComesFromTheStoreDaemonsDomain) {
    EXPECT_FALSE(config().alternateThinningModelIdentifier());
    ASSERT_TRUE(kestros::prefs::setValue("ThinnedAppVariantID", Value("Watch9,1"), "com.quillon.storekitd",
                                         kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost));
    EXPECT_EQ(config().alternateThinningModelIdentifier(), "Watch9,1");
    ASSERT_TRUE(kestros::prefs::setValue("ThinnedAppVariantID", Value(9), "com.quillon.storekitd", kestros::prefs::kCurrentUser,
                                         kestros::prefs::kAnyHost));
    EXPECT_FALSE(config().alternateThinningModelIdentifier());
    // Our own domain is not where it is kept.
    setPref("ThinnedAppVariantID", Value("Watch9,1"));
    EXPECT_FALSE(config().alternateThinningModelIdentifier());
}

TEST_F(ErrorsTest, DirectoriesThatCannotBeMadeAreLoggedAndStillReturned) {
    struct Case {
        const char* blocker;  // a file where a parent directory should be
        fs::path (PLNGlobalConfiguration::*get)();
        const char* wanted;
        const char* logged;
    };
    const Case cases[] = {
        {"var/mobile/Library", &PLNGlobalConfiguration::carrierBundlesDirectory, "var/mobile/Library/Carrier Bundles",
         "Failed to create carrier bundles directory at \""},
        {"var/placerd/Library/Logs", &PLNGlobalConfiguration::logDirectory, "var/placerd/Library/Logs/Placeron",
         "Failed to create log directory at \""},
        {"var/placerd/Library", &PLNGlobalConfiguration::dataDirectory, "var/placerd/Library/Placeron",
         "Failed to create data dir at \""},
        {"var/placerd/Library", &PLNGlobalConfiguration::cachesDirectory, "var/placerd/Library/Caches",
         "Failed to create data dir at \""},
        {"var/placerd/Library/Caches", &PLNGlobalConfiguration::stagingRoot,
         "var/placerd/Library/Caches/com.quillon.mobile.placerd.staging", "Failed to create staging root at \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        fs::remove_all(root() / "var");
        fs::create_directories((root() / c.blocker).parent_path());
        std::ofstream(root() / c.blocker) << "in the way";
        logs().clear();
        EXPECT_EQ((config().*c.get)(), root() / c.wanted);
        EXPECT_TRUE(logs().contains(std::string(c.logged) + (root() / c.wanted).string() + "\": "));
        fs::remove(root() / c.blocker);
        EXPECT_TRUE(fs::is_directory((config().*c.get)())) << "made again on the next request";
    }
}

TEST_F(ErrorsTest, BundleMapsSkipWhatIsNoBundleAndKeepTheLaterOfTwoIdentifiers) {
    const fs::path apps = config().systemAppsDirectory();
    makeBundle(apps, "One.app", "com.example.same");
    makeBundle(apps, "Two.app", "com.example.same");
    makeBundle(apps, "NoID.app", "");
    makeBundle(apps, "Tool.bundle", "com.example.tool");
    fs::create_directories(apps / "Empty.app");
    fs::create_directories(apps / "NotString.app");
    kestros::plist::writeFile(apps / "NotString.app/Info.plist", Value::dictionary({{"CFBundleIdentifier", Value(5)}}),
                              kestros::plist::Format::Xml);
    const int mask = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    auto map = config().systemAppBundleIDToInfoMap();
    kestros::log::setlogmask(mask);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 1u);
    // Which of the two the listing gives last is the file system's order.
    auto listed = *PLNFileManager::defaultManager().urlsForItemsInDirectoryAtURL(apps, true);
    fs::path later;
    for (const auto& u : listed)
        if (u.filename() == "One.app" || u.filename() == "Two.app") later = u;
    const PLNValue* entry = map->get("com.example.same");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getString(PLNBundleURLKey), later.string());
    EXPECT_EQ(entry->getString("CFBundleVersion"), "1.0");
    EXPECT_EQ(entry->size(), 3u) << "identifier, version and URL only";
    EXPECT_TRUE(logs().contains("Failed to load Info.plist from bundle " + (apps / "Empty.app").string()));
    EXPECT_TRUE(logs().contains("Failed to get CFBundleIdentifier from bundle " + (apps / "NoID.app").string()));
    EXPECT_TRUE(logs().contains("Failed to get CFBundleIdentifier from bundle " + (apps / "NotString.app").string()));

    // A root that is there but cannot be listed is reported; a missing one is not.
    fs::create_directories(config().internalAppsDirectory().parent_path());
    std::ofstream(config().internalAppsDirectory()) << "not a directory";
    logs().clear();
    EXPECT_FALSE(config().internalAppBundleIDToInfoMap());
    EXPECT_TRUE(logs().contains("Failed to search for apps in " + config().internalAppsDirectory().string() + " : "));
    logs().clear();
    EXPECT_FALSE(config().basilaneAppBundleIDToInfoMap());
    EXPECT_FALSE(logs().contains("Failed to search for apps"));
}

TEST_F(ErrorsTest, EachRescanDropsOnlyItsOwnMaps) {
    makeBundle(config().internalAppsDirectory(), "In.app", "com.quillon.in");
    makeBundle(config().basilaneDirectory(), "Core.app", "com.quillon.core");
    makeBundle(config().internalFrameworksRootDirectory() / "PrivateFrameworks", "P.framework", "com.quillon.p");
    makeBundle(config().developerFrameworksRootDirectory() / "Frameworks", "D.framework", "com.quillon.developer-only");
    EXPECT_TRUE(config().internalAppBundleIDToInfoMap()->contains("com.quillon.in"));
    EXPECT_TRUE(config().basilaneAppBundleIDToInfoMap()->contains("com.quillon.core"));
    EXPECT_EQ(config().builtInFrameworkBundleIDs(), std::set<std::string>{"com.quillon.p"});

    makeBundle(config().internalAppsDirectory(), "In2.app", "com.quillon.in2");
    makeBundle(config().basilaneDirectory(), "Core2.app", "com.quillon.core2");
    makeBundle(config().systemFrameworksRootDirectory() / "PrivateFrameworks", "S.framework", "com.quillon.s");

    config().reScanBasilaneApps();
    EXPECT_TRUE(config().basilaneAppBundleIDToInfoMap()->contains("com.quillon.core2"));
    EXPECT_FALSE(config().internalAppBundleIDToInfoMap()->contains("com.quillon.in2"));
    EXPECT_EQ(config().builtInFrameworkBundleIDs().count("com.quillon.s"), 0u) << "frameworks are kept by that rescan";

    config().reScanInternalApps();
    EXPECT_TRUE(config().internalAppBundleIDToInfoMap()->contains("com.quillon.in2"));
    EXPECT_EQ(config().builtInFrameworkBundleIDs(), (std::set<std::string>{"com.quillon.p", "com.quillon.s"}));

    makeBundle(config().systemFrameworksRootDirectory() / "Frameworks", "T.framework", "com.quillon.t");
    config().reScanSystemApps();
    EXPECT_EQ(config().builtInFrameworkBundleIDs().count("com.quillon.t"), 1u);
}

TEST_F(ErrorsTest, DiskImageAppsMergeInMountOrderAndCountAsBuiltIn) {
    attachDiskImages({"/private/var/images/A", "/private/var/images/B"});
    makeBundle(kestros::root::path("/private/var/images/A/Applications"), "X.app", "com.example.x");
    makeBundle(kestros::root::path("/private/var/images/B/Applications"), "X2.app", "com.example.x");
    makeBundle(kestros::root::path("/private/var/images/B/Applications"), "Y.app", "com.example.y");
    makeBundle(config().developerAppsDirectory(), "Dev.app", "com.example.dev");
    makeBundle(config().basilaneDirectory(), "Core.app", "com.quillon.core");
    auto merged = config().diskImageAppBundleIDToInfoMap();
    EXPECT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged.getDictionary("com.example.x")->getString(PLNBundleURLKey),
              kestros::root::path("/private/var/images/B/Applications/X2.app").string());
    auto ids = config().builtInApplicationBundleIDs();
    for (const char* id : {"com.example.x", "com.example.y", "com.example.dev"}) EXPECT_TRUE(ids.count(id)) << id;
    EXPECT_FALSE(ids.count("com.quillon.core"));

    // Never kept: an image that goes away takes its apps with it.
    attachDiskImages({});
    EXPECT_FALSE(config().diskImageAppBundleIDToInfoMap().contains("com.example.y"));
}
