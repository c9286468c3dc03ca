/*
 * Checks installRoot by running it on a small made-up source tree and build folder and comparing
 * both its report and the files it leaves in the device root. The fixture writes the tree afresh
 * for each test; a test then adds programs, bundles or entitlement files, installs, and often
 * changes one thing and installs again to see what the second run keeps, refreshes or leaves
 * alone. The state between runs is on disk, in the root and the source tree, so the order of
 * writes, mode changes and installs within a test matters. File identity is judged by inode
 * number, which tells a hard link from a copy, and some tests also count lines in the captured
 * log.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "kestros/launch/JobDescription.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::launch {
namespace {

namespace fs = std::filesystem;
using plist::Value;

// The source tree and the build folder both lie under the test's own root(), on the same file
// system as the install target. The inode comparisons below depend on that, since a hard link
// cannot cross file systems.
class RootInstallTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        source_ = root() / "source";
        // The folder is only named here. writeProgram creates it when a test needs a program, so a
        // test that writes none installs from a build folder that does not exist, and that still
        // has to succeed.
        bin_ = root() / "build/bin";
        fs::create_directories(source_ / "Demo/jobs");
        fs::create_directories(source_ / "Demo/daemon/config");
        fs::create_directories(source_ / "build-x/jobs");
        // The placeholder in front of the program name stands in both Program and
        // ProgramArguments, because install has to replace it in both: "@BIN@/demo" must read back
        // as "/usr/libexec/demo".
        ASSERT_TRUE(plist::writeFile(source_ / "Demo/jobs/demo.plist",
                                     Value::dictionary({{"Label", "com.example.demo"},
                                                        {"Program", "@BIN@/demo"},
                                                        {"ProgramArguments", Value::array({"@BIN@/demo", "-L"})},
                                                        {"QPCServices", Value::array({"com.example.demo"})}}),
                                     plist::Format::Xml));
        // This job names its program by the device path already. A build file of the same base
        // name, bin_/named-demo, is still expected to be placed at that path.
        ASSERT_TRUE(plist::writeFile(source_ / "Demo/jobs/named.plist",
                                     Value::dictionary({{"Label", "com.example.named"},
                                                        {"Program", "/usr/libexec/named-demo"}}),
                                     plist::Format::Xml));
        // A job with no Label. Install must pass over it without failing as a whole: it appears
        // neither in the report's jobs nor among the descriptions loaded from the root.
        ASSERT_TRUE(plist::writeFile(source_ / "Demo/jobs/broken.plist", Value::dictionary({{"Program", "@BIN@/x"}}),
                                     plist::Format::Xml));
        // The part of the file name before ".entitlements.plist" becomes the name in the root and
        // in the report: this one turns into Entitlements/demo.plist and is reported as "demo".
        ASSERT_TRUE(plist::writeFile(source_ / "Demo/daemon/config/demo.entitlements.plist",
                                     Value::dictionary({{"com.example.allowed", true}}), plist::Format::Xml));
        // Build folders are not deliverables.
        ASSERT_TRUE(plist::writeFile(source_ / "build-x/jobs/stale.plist",
                                     Value::dictionary({{"Label", "stale"}, {"Program", "/bin/true"}}), plist::Format::Xml));
    }

    Result<InstallReport> install() { return installRoot({source_, bin_}); }

    // Writes a small script under a temporary name and renames it into place, so the path gets a
    // new inode each time. A hard link made by an earlier install therefore goes on holding the
    // old text until install runs again, which is what the rebuild test relies on. A failed ASSERT
    // here leaves only this helper, not the calling test.
    static void writeProgram(const fs::path& p, const std::string& text, mode_t mode = 0755) {
        fs::create_directories(p.parent_path());
        fs::path tmp = p.string() + ".tmp";
        // The stream is a temporary, closed at the end of this statement, so the whole text is on
        // disk before the mode is set and the file renamed.
        std::ofstream(tmp) << "#!/bin/sh\n# " << text << "\n";
        // The mode is set explicitly because the one given at creation is cut down by the umask of
        // whoever runs the tests.
        ASSERT_EQ(::chmod(tmp.c_str(), mode), 0);
        fs::rename(tmp, p);  // a new file, as a linker writes one
    }
    // Follows symbolic links. When stat fails the test is marked failed but goes on with a zeroed
    // struct, so later comparisons run on zeros and add failures of their own or pass by chance;
    // the first message is the one to read.
    static struct stat statOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st;
    }

    fs::path source_;
    fs::path bin_;
};

TEST_F(RootInstallTest, LaysOutFoldersJobsEntitlementsAndDeviceInfo) {
    auto report = install();
    ASSERT_TRUE(report) << report.error().description();
    // Of the four job files in the source tree two remain: the one without a label and the one
    // under build-x are left out.
    EXPECT_EQ(report->jobs, (std::vector<std::string>{"com.example.demo", "com.example.named"}));
    EXPECT_EQ(report->entitlements, std::vector<std::string>{"demo"});
    EXPECT_TRUE(report->wroteDeviceInfo);

    for (const auto& u : root::users()) {
        EXPECT_TRUE(fs::is_directory(u.home / "Library/Preferences")) << u.name;
        EXPECT_TRUE(fs::is_directory(u.home / "Library/Logs")) << u.name;
    }
    for (const char* d : {"/tmp", "/var/log", "/System/Library/LaunchDaemons", "/System/Library/Kestros/Entitlements",
                          "/Library/Managed Preferences/mobile"})
        EXPECT_TRUE(fs::is_directory(root::path(d))) << d;
    // "/private/var" names the same files as "/var".
    fs::create_directories(root::path("/var/mobile/Library/Logs/QuillonSupport"));
    { std::ofstream(root::path("/var/mobile/Library/Logs/QuillonSupport/general.log")) << "line\n"; }
    // is_symlink looks at the link itself, while the next check follows it: the log written
    // through /var must be found through /private/var.
    EXPECT_TRUE(fs::is_symlink(root::path("/private/var")));
    EXPECT_TRUE(fs::exists(root::path("/private/var/mobile/Library/Logs/QuillonSupport/general.log")));

    auto jobs = loadJobDescriptions();
    // Fatal on a wrong count, because the entries are indexed right after.
    ASSERT_EQ(jobs.size(), 2u);
    // The root names device paths, never the build folder.
    EXPECT_EQ(jobs[0].program, "/usr/libexec/demo");
    EXPECT_EQ(jobs[0].arguments, (std::vector<std::string>{"/usr/libexec/demo", "-L"}));

    auto ent = plist::readFile(root::path("/System/Library/Kestros/Entitlements/demo.plist"));
    ASSERT_TRUE(ent);
    EXPECT_EQ(ent->getBool("com.example.allowed"), true);

    auto info = plist::readFile(root::path("/System/Library/Kestros/DeviceInfo.plist"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getString("ProductType"), "Watch2,4");
    // value_or turns an absent key into an empty string, so the check then fails with size 0
    // instead of reading an empty optional.
    EXPECT_EQ(info->getString("UniqueDeviceID").value_or("").size(), 40u);
    EXPECT_EQ(info->getBool("InternalBuild"), false);
    EXPECT_EQ(info->getDouble("main-screen-scale"), 2.0);
}

// The device info is written once and belongs to the user from then on. The edit between the two
// installs stands for a user's change; a second install that wrote the file again would lose it.
// Jobs are reported in full on each run, not only when they are new.
TEST_F(RootInstallTest, RunningAgainKeepsTheDeviceInfo) {
    ASSERT_TRUE(install());
    auto path = root::path("/System/Library/Kestros/DeviceInfo.plist");
    auto first = plist::readFile(path);
    ASSERT_TRUE(first);
    plist::Dictionary edited(*first);
    edited.set("UserAssignedDeviceName", "Mine");
    ASSERT_TRUE(plist::writeFile(path, edited.freeze(), plist::Format::Xml));

    auto again = install();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->wroteDeviceInfo);
    EXPECT_EQ(plist::readFile(path)->getString("UserAssignedDeviceName"), "Mine");
    EXPECT_EQ(again->jobs, (std::vector<std::string>{"com.example.demo", "com.example.named"}));
    EXPECT_EQ(loadJobDescriptions().size(), 2u);
}

TEST_F(RootInstallTest, InstallsTheBuildsProgramsAndRefreshesOnlyWhatChanged) {
    // Five programs are built and four placed. demo and named-demo go where their jobs name them,
    // Whirlex into its app folder and kestrosctl into /usr/local/bin; kestros-private-tool is no
    // job's program and must stay out of the root.
    writeProgram(bin_ / "demo", "demo 1");
    writeProgram(bin_ / "Whirlex", "shell 1");
    writeProgram(bin_ / "named-demo", "named by its device path");
    writeProgram(bin_ / "kestros-private-tool", "not part of the device");
    writeProgram(bin_ / "kestrosctl", "run as a device user too");
    auto first = install();
    ASSERT_TRUE(first) << first.error().description();
    // The vectors are compared element by element, so the order of the report counts as well as
    // its content.
    EXPECT_EQ(first->installed, (std::vector<std::string>{"/System/Library/CoreServices/Whirlex.app/Whirlex",
                                                         "/usr/libexec/demo", "/usr/local/bin/kestrosctl",
                                                         "/usr/libexec/named-demo"}));
    EXPECT_TRUE(first->refreshed.empty());
    EXPECT_TRUE(first->missing.empty());
    EXPECT_FALSE(fs::exists(root::path("/usr/libexec/kestros-private-tool")));
    // Same file system: a hard link, no copy.
    EXPECT_EQ(statOf(root::path("/usr/libexec/demo")).st_ino, statOf(bin_ / "demo").st_ino);

    auto again = install();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->installed.empty());
    EXPECT_TRUE(again->refreshed.empty());
    // The same four files as in the first report: each is found in place and current, and is
    // counted instead of listed.
    EXPECT_EQ(again->unchanged, 4u);

    // The rename in writeProgram gives bin_/demo a new inode, while the root's link still leads to
    // the one holding "demo 1". The next install has to notice this and report the path as
    // refreshed, not as installed.
    writeProgram(bin_ / "demo", "demo 2, rebuilt");
    auto rebuilt = install();
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->refreshed, std::vector<std::string>{"/usr/libexec/demo"});
    EXPECT_TRUE(rebuilt->installed.empty());
    std::ifstream in(root::path("/usr/libexec/demo"));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("demo 2, rebuilt"), std::string::npos) << text;
}

// A hard link shares its mode with the build file, so a 0700 program cannot be linked and made
// runnable for others without changing the build too. Install has to make a copy with mode 0755
// and leave the build file alone.
TEST_F(RootInstallTest, CopiesAProgramThatOtherUsersCouldNotRunFromTheBuild) {
    // A build made with umask 077: its files are the owner's alone.
    writeProgram(bin_ / "demo", "private", 0700);
    auto report = install();
    ASSERT_TRUE(report) << report.error().description();
    struct stat copy = statOf(root::path("/usr/libexec/demo"));
    struct stat built = statOf(bin_ / "demo");
    EXPECT_NE(copy.st_ino, built.st_ino);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so a
    // stray set-id bit would fail the check as well.
    EXPECT_EQ(copy.st_mode & 07777, 0755u);
    // The copy carries the build file's modification time down to the nanosecond. With different
    // inodes, the time is what can show that the two still match, and the second install below
    // must count the copy as unchanged.
    EXPECT_EQ(copy.st_mtim.tv_sec, built.st_mtim.tv_sec);
    EXPECT_EQ(copy.st_mtim.tv_nsec, built.st_mtim.tv_nsec);
    auto again = install();
    ASSERT_TRUE(again);
    // The streamed text is evaluated only when the check fails, which means the vector has an
    // element, so front() is not called on an empty one.
    EXPECT_TRUE(again->refreshed.empty()) << again->refreshed.front();
    EXPECT_TRUE(again->installed.empty()) << again->installed.front();
    EXPECT_EQ(again->unchanged, 1u);
}

TEST_F(RootInstallTest, PlacesAgainAProgramTheDeviceUsersCanNoLongerRun) {
    // demo has mode 0755 and is hard-linked into the root; named-demo has 0700 and is copied. The
    // two ways of placing a file lose their permissions differently below.
    writeProgram(bin_ / "demo", "demo");
    writeProgram(bin_ / "named-demo", "named", 0700);
    ASSERT_TRUE(install());
    // A hard link whose build file was made private since, and a copy chmod'ed in the root.
    ASSERT_EQ(::chmod((bin_ / "demo").c_str(), 0700), 0);
    // The build file is opened up while the root's copy is closed, so an install that looked only
    // at the build file's mode would see nothing to do. The mode of the placed file has to be
    // checked.
    ASSERT_EQ(::chmod((bin_ / "named-demo").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(root::path("/usr/libexec/named-demo").c_str(), 0700), 0);
    auto again = install();
    ASSERT_TRUE(again) << again.error().description();
    EXPECT_EQ(again->refreshed, (std::vector<std::string>{"/usr/libexec/demo", "/usr/libexec/named-demo"}));
    for (const char* device : {"/usr/libexec/demo", "/usr/libexec/named-demo"})
        EXPECT_EQ(statOf(root::path(device)).st_mode & 07777, 0755u) << device;
    // The build file is still 0700, so the link has to be replaced by a copy. Setting the mode
    // through the link would have changed the build file as well.
    EXPECT_NE(statOf(root::path("/usr/libexec/demo")).st_ino, statOf(bin_ / "demo").st_ino);
}

// Daemons load the power log's client library by its device path, and the proximity, NFC and
// voice-assistant daemons' clients run as a device user with their entitlements: the root carries
// the build's files there.
TEST_F(RootInstallTest, PlacesTheFilesTheDevicesProgramsFindByPath) {
    // One file of the build and the device path it must appear at. The device path also serves as
    // the file's text, which makes the contents differ from case to case.
    struct Case {
        fs::path built;
        const char* device;
    };
    const Case cases[] = {
        {bin_.parent_path() / "lib/PowerJournal.framework/PowerJournal",
         "/System/Library/PrivateFrameworks/PowerJournal.framework/PowerJournal"},
        {bin_.parent_path() / "lib/Security.framework/Security", "/System/Library/Frameworks/Security.framework/Security"},
        {bin_ / "nearbeldctl", "/usr/local/bin/nearbeldctl"},
        {bin_ / "tapnardctl", "/usr/local/bin/tapnardctl"},
        {bin_ / "veloradctl", "/usr/local/bin/veloradctl"},
    };
    for (const auto& c : cases) writeProgram(c.built, c.device);
    auto report = install();
    ASSERT_TRUE(report) << report.error().description();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // Searches the list instead of comparing it whole, so files that install places for other
        // reasons do not disturb this test.
        EXPECT_NE(std::find(report->installed.begin(), report->installed.end(), c.device), report->installed.end());
        EXPECT_EQ(statOf(root::path(c.device)).st_ino, statOf(c.built).st_ino);
    }
}

// Each kind of bundle has its own place in the root, and folders below a bundle keep their layout.
// No programs are built here, so the installed list holds bundle files only, and both jobs are
// reported as missing their program while the install itself still succeeds.
TEST_F(RootInstallTest, InstallsTheSystemsBundlesAndNamesJobsWhoseProgramIsMissing) {
    fs::path framework = source_ / "kestros/bundle/resources/Fonika.framework";
    fs::create_directories(framework / "Support");
    ASSERT_TRUE(plist::writeFile(framework / "Info.plist", Value::dictionary({{"CFBundleIdentifier", "com.example.f"}}),
                                 plist::Format::Xml));
    ASSERT_TRUE(plist::writeFile(framework / "Support/default_tech.plist", Value::dictionary({}), plist::Format::Xml));
    fs::path carriers = source_ / "Telvane/Source/CarrierBundles/Resources/Carrier Bundles";
    fs::create_directories(carriers / "Default.bundle");
    ASSERT_TRUE(plist::writeFile(carriers / "Default.bundle/carrier.plist", Value::dictionary({}), plist::Format::Xml));
    fs::path shell = source_ / "Whirlex/UI/Hexton/Models/Resources";
    fs::create_directories(shell);
    ASSERT_TRUE(plist::writeFile(shell / "DefaultIconPositions.plist", Value::dictionary({}), plist::Format::Xml));
    fs::path shellBundle = source_ / "Whirlex/Resources";
    fs::create_directories(shellBundle / "en.lproj");
    ASSERT_TRUE(plist::writeFile(shellBundle / "Info.plist", Value::dictionary({{"CFBundleIdentifier", "com.example.shell"}}),
                                 plist::Format::Xml));
    std::ofstream(shellBundle / "en.lproj/General.strings") << "\"CANCEL_LABEL\" = \"Cancel\";\n";
    // No program "demo" in the build.
    auto report = install();
    ASSERT_TRUE(report) << report.error().description();
    EXPECT_EQ(report->installed, (std::vector<std::string>{"/System/Library/Frameworks/Fonika.framework/Info.plist",
                                                          "/System/Library/Frameworks/Fonika.framework/Support/default_tech.plist",
                                                          "/System/Library/Carrier Bundles/Handrel/Default.bundle/carrier.plist",
                                                          "/System/Library/CoreServices/Whirlex.app/Info.plist",
                                                          "/System/Library/CoreServices/Whirlex.app/en.lproj/General.strings",
                                                          "/System/Library/Whirlex/DefaultIconPositions.plist"}));
    // Each entry is the job's label followed by the device path where its program was expected.
    EXPECT_EQ(report->missing, (std::vector<std::string>{"com.example.demo: /usr/libexec/demo",
                                                         "com.example.named: /usr/libexec/named-demo"}));
    auto info = plist::readFile(root::path("/System/Library/Frameworks/Fonika.framework/Info.plist"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getString("CFBundleIdentifier"), "com.example.f");
}

// Each key with its value as JSON text: dictionaries compared whatever their order.
std::map<std::string, std::string> entriesOf(const Value& v) {
    std::map<std::string, std::string> out;
    // A value that cannot be encoded becomes "?", so its key still takes part in the comparison.
    for (const auto& [key, value] : v.entries()) out[key] = plist::encodeJson(value, false).valueOr("?");
    return out;
}

std::string xmlOf(const Value& v) { return plist::encodeXml(v).value(); }

// Returns the whole file as text. A file that cannot be opened gives an empty string, the same as
// an empty file, so a check for existence needs more than this.
std::string textOf(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The maps app's bundle goes among the applications, and its icon into the icon cache the
// shell's icon field reads (a file the shell, running as the device user, may read).
TEST_F(RootInstallTest, PlacesTheMapsAppsBundleAndItsIconWhereTheShellReadsIt) {
    fs::path bundle = source_ / "PeltoMaps/Resources";
    fs::create_directories(bundle);
    ASSERT_TRUE(plist::writeFile(bundle / "Info.plist", Value::dictionary({{"CFBundleIdentifier", "com.quillon.PeltoMaps"}}),
                                 plist::Format::Xml));
    std::ofstream(bundle / "AppIcon.png") << "icon bytes";
    auto report = install();
    ASSERT_TRUE(report) << report.error().description();
    const fs::path cached = root::path("/var/mobile/Library/Caches/com.quillon.IconsCache/com.quillon.PeltoMaps.42.png");
    EXPECT_EQ(textOf(cached), "icon bytes");
    // The cache folder stays the device user's, who makes folders of its own there (the shell's
    // snapshots of an application).
    for (const auto& u : root::users()) {
        // Only root may give a file to another user, so the owner is checked only when the tests
        // run as root. The mode check below holds for any user.
        if (u.name == "mobile" && ::geteuid() == 0) {
            EXPECT_EQ(statOf(u.home / "Library/Caches").st_uid, u.uid);
        }
    }
    EXPECT_EQ(statOf(cached).st_mode & 0777, 0644u);
    EXPECT_EQ(textOf(root::path("/Applications/PeltoMaps.app/AppIcon.png")), "icon bytes");

    // Bundle files are copies: a source file rewritten in place (an editor) does not change what
    // a running app reads, and the next install brings the new text.
    const fs::path table = bundle / "Localizable.strings";
    std::ofstream(table) << "\"A\" = \"one\";\n";
    ASSERT_TRUE(install());
    const fs::path placed = root::path("/Applications/PeltoMaps.app/Localizable.strings");
    EXPECT_NE(statOf(placed).st_ino, statOf(table).st_ino);
    {
        // Truncating keeps the inode, unlike writeProgram's rename, so a hard link in the root
        // would show the new text at once. The braces close the stream before the placed file is
        // read.
        std::ofstream rewrite(table, std::ios::trunc);
        rewrite << "\"A\" = \"two\";\n";
    }
    EXPECT_EQ(textOf(placed), "\"A\" = \"one\";\n");
    // Both texts have the same length, so the size does not show the change, and a quick rewrite
    // could fall on the same time stamp. The source is therefore dated five seconds after the
    // placed copy; UTIME_OMIT leaves the access time as it is.
    struct timespec later[2] = {{0, UTIME_OMIT}, {statOf(placed).st_mtim.tv_sec + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, table.c_str(), later, 0), 0);
    ASSERT_TRUE(install());
    EXPECT_EQ(textOf(placed), "\"A\" = \"two\";\n");
}

// An entitlement file in the root may hold rights given by hand (a developer's tool granted
// more): root install, which runs at every start, merges the shipped keys in and keeps the rest.
TEST_F(RootInstallTest, KeepsEntitlementsSetByHandAndMergesTheShippedOnes) {
    const fs::path shippedFile = source_ / "Demo/daemon/config/demo.entitlements.plist";
    const fs::path file = root::path("/System/Library/Kestros/Entitlements/demo.plist");
    const fs::path aside = file.string() + ".unreadable";
    // The record of what was last shipped. Comparing the file in the root with it is what tells a
    // value the user set from one an earlier install wrote.
    const fs::path record = root::path("/System/Library/Kestros/Entitlements/.shipped/demo.plist");
    const Value first = Value::dictionary({{"com.example.allowed", true}, {"com.example.mode", "shipped"}});
    const Value updated = Value::dictionary({{"com.example.allowed", true}, {"com.example.mode", "updated"}});
    const Value extras = Value::array({"a", "b"});
    // One run of the loop below: the state before the second install, what that install ships, and
    // what the file and the report must then say.
    struct Case {
        const char* name;
        bool installedBefore;               // an install with `first` shipped, before the user's edit
        // None and an empty string differ: none leaves the installed file alone, while an empty
        // string cuts it to zero bytes, which counts as unreadable.
        std::optional<std::string> byHand;  // the file's text after that install (none: left as written)
        bool recordLost;                    // a root laid out before root install kept its record
        Value shipped;                      // what the second install ships
        Value expected;                     // the file after it
        // The keys the report must name as kept: in added those that are not shipped, in changed
        // those whose value differs from the shipped one. With both empty the report and the log
        // must name nothing as kept.
        std::vector<std::string> added;
        std::vector<std::string> changed;
        bool setAside;
    };
    // The rule behind the table is a three-way merge. A value equal to the recorded one follows
    // the shipped file: mode is "shipped" in both file and record, so it becomes "updated", or
    // goes if no longer shipped. A value that differs from the record stays: "mine" survives the
    // same update and is listed as changed. A shipped key taken out is put back. Without a record
    // the file's "shipped" cannot be told from a user's choice, so it stays too.
    const Case cases[] = {
        {"no file yet", false, std::nullopt, false, first, first, {}, {}, false},
        {"the file as shipped", true, std::nullopt, false, first, first, {}, {}, false},
        {"keys added by hand", true,
         xmlOf(Value::dictionary({{"com.example.allowed", true},
                                  {"com.example.mode", "shipped"},
                                  {"com.example.extra", true},
                                  {"com.example.list", extras}})),
         false, first,
         Value::dictionary({{"com.example.allowed", true},
                            {"com.example.mode", "shipped"},
                            {"com.example.extra", true},
                            {"com.example.list", extras}}),
         {"com.example.extra", "com.example.list"}, {}, false},
        {"a shipped key changed by hand keeps the user's value", true,
         xmlOf(Value::dictionary({{"com.example.allowed", false}, {"com.example.mode", "shipped"}})), false, first,
         Value::dictionary({{"com.example.allowed", false}, {"com.example.mode", "shipped"}}), {},
         {"com.example.allowed"}, false},
        {"a shipped key taken out comes back", true,
         xmlOf(Value::dictionary({{"com.example.mode", "shipped"}, {"com.example.extra", true}})), false, first,
         Value::dictionary({{"com.example.allowed", true}, {"com.example.mode", "shipped"}, {"com.example.extra", true}}),
         {"com.example.extra"}, {}, false},
        {"a shipped value updated since the last install", true, std::nullopt, false, updated, updated, {}, {}, false},
        {"a key no longer shipped goes", true, std::nullopt, false,
         Value::dictionary({{"com.example.allowed", true}}), Value::dictionary({{"com.example.allowed", true}}), {}, {},
         false},
        {"a value set by hand stays when the shipped one moves", true,
         xmlOf(Value::dictionary({{"com.example.allowed", true}, {"com.example.mode", "mine"}})), false, updated,
         Value::dictionary({{"com.example.allowed", true}, {"com.example.mode", "mine"}}), {}, {"com.example.mode"},
         false},
        {"without the record every differing value counts as set by hand", true, std::nullopt, true, updated, first, {},
         {"com.example.mode"}, false},
        {"a garbled file", true, std::string("<plist><dict><key>com.example.extra"), false, first, first, {}, {}, true},
        {"a property list that is no dictionary", true, xmlOf(Value::array({"com.example.extra"})), false, first, first,
         {}, {}, true},
        {"an empty file", true, std::string(), false, first, first, {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The cases share one root, so the file, the text set aside and the record of the previous
        // case must go first, or a case meant to start with no file would merge into old contents.
        for (const auto& p : {file, aside}) fs::remove(p, ec);
        fs::remove_all(record.parent_path(), ec);
        logs().clear();
        if (c.installedBefore) {
            ASSERT_TRUE(plist::writeFile(shippedFile, first, plist::Format::Xml));
            // This install also writes the record, so it has to come before the user's edit and
            // before the record is removed. Nothing is set by hand yet, so it adds no such line to
            // the log.
            ASSERT_TRUE(install());
        }
        if (c.byHand) std::ofstream(file, std::ios::trunc) << *c.byHand;
        if (c.recordLost) fs::remove_all(record.parent_path(), ec);
        // The new shipped file is put in place only now; written earlier, the first install would
        // have recorded it and there would be no update to see.
        ASSERT_TRUE(plist::writeFile(shippedFile, c.shipped, plist::Format::Xml));

        auto report = install();
        ASSERT_TRUE(report) << report.error().description();
        auto written = plist::readFile(file);
        ASSERT_TRUE(written) << written.error().description();
        EXPECT_EQ(entriesOf(*written), entriesOf(c.expected));
        EXPECT_EQ(report->entitlements, std::vector<std::string>{"demo"});
        if (c.added.empty() && c.changed.empty()) {
            EXPECT_TRUE(report->keptEntitlements.empty());
            EXPECT_FALSE(logs().contains("set by hand"));
        } else {
            ASSERT_EQ(report->keptEntitlements.size(), 1u);
            EXPECT_EQ(report->keptEntitlements[0].file, file);
            EXPECT_EQ(report->keptEntitlements[0].added, c.added);
            EXPECT_EQ(report->keptEntitlements[0].changed, c.changed);
            // One line says what was kept, and where.
            EXPECT_EQ(logs().count("set by hand in " + file.string()), 1u);
        }
        if (c.setAside) {
            // The user's text is kept beside, untouched, and the program gets the shipped rights.
            EXPECT_EQ(report->unreadableEntitlements, std::vector<fs::path>{file});
            // Each case with setAside gives its own text in byHand, so the optional holds a value
            // here.
            EXPECT_EQ(textOf(aside), *c.byHand);
            EXPECT_EQ(logs().count("set it aside as " + aside.string()), 1u);
        } else {
            EXPECT_TRUE(report->unreadableEntitlements.empty());
            EXPECT_FALSE(fs::exists(aside));
        }

        // The next start keeps the same file and still says what was set by hand.
        auto again = install();
        ASSERT_TRUE(again);
        EXPECT_EQ(entriesOf(*plist::readFile(file)), entriesOf(c.expected));
        // The record must hold what was shipped and not the merged result. Otherwise allowed =
        // false, kept by the second install, would look like a shipped value in the third and be
        // overwritten or no longer reported.
        EXPECT_EQ(again->keptEntitlements.size(), report->keptEntitlements.size());
        // The unreadable text has been moved away and a good file written in its place, so there
        // is nothing left to set aside.
        EXPECT_TRUE(again->unreadableEntitlements.empty());
    }
}

TEST_F(RootInstallTest, SaysWhichEntitlementsItKeptInOneLine) {
    ASSERT_TRUE(install());
    const fs::path file = root::path("/System/Library/Kestros/Entitlements/demo.plist");
    // Shipped is only allowed = true, so this file has one changed value and two added keys: the 3
    // in the expected line.
    ASSERT_TRUE(plist::writeFile(file,
                                 Value::dictionary({{"com.example.allowed", false},
                                                    {"com.example.first", true},
                                                    {"com.example.second", true}}),
                                 plist::Format::Xml));
    // Drops what the first install logged, so the line found below comes from the second.
    logs().clear();
    ASSERT_TRUE(install());
    EXPECT_TRUE(logs().contains("root install: kept 3 entitlements set by hand in " + file.string() +
                                ": added com.example.first, com.example.second; changed from the shipped value "
                                "com.example.allowed"))
        << ::testing::PrintToString(logs().lines());
}

}  // namespace
}  // namespace kestros::launch
