// The files the device's programs trust, from a root laid out by `kestrosctl root install` after
// every job has run under the launcher: none of them, nor any folder above one, may be changed by
// a device user other than the program's own user (and root). A file another user could write or
// replace would let that user speak for the program: its preferences, its state, its records.
//
// File modes tell users apart, not programs: several programs run as mobile (the shell, the
// companion app daemon, keyvard, trailmand, nearbeld, tapnard, velorad), and each may write what
// another of them trusts. That is for the programs' own checks (the service table); this table is
// about the OTHER device users.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/launch/Launcher.h"
#include "kestros/root/Layout.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

#include "InstalledRootTest.h"

namespace kestros::security {
namespace {

namespace fs = std::filesystem;

// One file a program trusts, as the device names it. A folder (ending in "/") stands for every
// file the program keeps in it: the folder and each entry below it are checked.
struct Trusted {
    const char* program;
    const char* user;  // the only device user besides root that may change it
    const char* path;
    const char* what;
    // Set for a file that lies in a folder another user may write, which the program takes only
    // when the file itself is its user's or root's and no one else may change it (the check, and
    // where its test is): then the file alone is checked here.
    const char* readerChecks = nullptr;
};

// Found by reading each program for the paths it reads and acts on (root::path, its preference
// domains, its stores). A program's preferences of the current user are its home's
// Library/Preferences; those of any user /Library/Preferences; managed ones /Library/Managed
// Preferences/<user>. Not in the table: the simulated kernel's, network's and radios' files
// (/tmp/net, /tmp/wifi, /tmp/kx, /var/run/kestros) and the simulator's now-playing record
// (/var/run/media), which stand for the hardware, the kernel and the media service and are written
// by programs and tools of every user by design, each file owned by its writer in a sticky folder; the logs (/var/log), which no program acts on; and the drop folders a program takes
// input from and checks (/var/mobile/Media/Downloads, PublicStaging, ApplicationSync for placerd).
const std::vector<Trusted>& table() {
    static const std::vector<Trusted> rows = {
        // The platform: what every program's identity and start rest on.
        {"every server", "root", "/System/Library/Kestros/", "the entitlement table, device information, anchors"},
        {"the launcher", "root", "/System/Library/LaunchDaemons/", "the job descriptions"},
        {"every server", "root", "/var/run/com.kestros.launcher.jobs.plist", "the launcher's job records",
         "read only from a file and folder of the launcher's user, closed to others "
         "(kestros_launch_tests JobRecordTest.OnlyTheLaunchersUserMayHoldTheRecord, "
         "ARecordOthersCouldHaveWrittenNamesNothing)"},
        {"the launcher", "root", "/usr/libexec/", "the installed daemons"},
        {"the launcher", "root", "/usr/local/bin/", "the installed tools"},
        {"every program", "root", "/System/Library/Frameworks/", "the system's libraries and bundles"},
        {"every program", "root", "/System/Library/PrivateFrameworks/", "the system's private libraries"},
        {"every program", "root", "/Library/Preferences/", "the preferences of any user"},
        {"every program", "root", "/Library/Managed Preferences/", "the managed preferences"},
        {"every program", "root", "/var/db/kestros/hostid", "the host id of the preferences"},
        {"every program", "root", "/var/db/timezone/localtime", "the time zone"},
        {"every program", "root", "/var/keybags/systembag.plist", "the passcode store"},
        {"every program", "root", "/var/db/kestros/bta/", "the background task agent's jobs"},
        {"every program", "root", "/var/db/activity/applications.plist", "the application registry"},
        {"every program", "root", "/var/db/kestros/location/SimulatedFix.plist", "the location fix"},
        // Root's programs: the installer, meshold's privileged helper, the paired-unlock records.
        {"com.quillon.placerd", "root", "/var/placerd/", "its state and staging"},
        {"com.quillon.placerd", "root", "/var/containers/", "the installed applications"},
        {"com.quillon.placerd", "root", "/var/run/placerd.firstboot_check", "its first-start mark",
         "counted only when it is placerd's own file, closed to others "
         "(placerd_installation_service_tests StartupTest.AMarkerAnotherUserMadeCountsAsAbsent)"},
        {"com.quillon.placerd", "root", "/var/root/Library/Preferences/", "its preferences"},
        {"com.quillon.PlaceronHelperService", "root", "/var/root/Library/", "its preferences and records"},
        {"com.quillon.meshold_privileged", "root", "/var/root/Library/Preferences/com.quillon.meshold.private.plist",
         "meshold's private settings"},
        {"com.quillon.meshold_privileged", "root", "/var/root/Library/Kestros/", "the paired devices and unlock records"},
        {"com.quillon.dialwick.ringwardd", "root", "/var/db/com.quillon.dialwick.ringwardd.relay-test-mode",
         "the relay test mode, which only root may turn on"},
        // _wireless's programs: telephony, coexistence, networking.
        {"com.quillon.telvane", "_wireless", "/var/wireless/Library/Preferences/", "its preferences"},
        {"com.quillon.telvane", "_wireless", "/var/wireless/Library/Keychains/", "its keychain"},
        {"com.quillon.telvane", "_wireless", "/var/wireless/Library/Telvane.KeepAlive.Enabled", "its keep-alive mark"},
        {"com.quillon.telvane", "_wireless", "/var/wireless/Library/Carrier Bundles/", "its carrier bundle overlay"},
        {"com.quillon.telvane", "_wireless", "/System/Library/Carrier Bundles/", "the carrier bundles"},
        {"com.quillon.telephony.imsagent", "_wireless", "/var/wireless/Library/Preferences/", "its preferences"},
        {"com.quillon.telvane", "_wireless", "/var/mobile/Library/Preferences/com.quillon.telvane.plist",
         "its older preferences, migrated once",
         "migrated only when it is _wireless's or root's and only they may change it "
         "(Telvane_daemon_tests PreferenceMigrationTest.OldFileAnotherUserCanWriteIsNotMigrated)"},
        {"com.quillon.coexordd", "_wireless", "/var/wireless/Library/Preferences/com.quillon.Coexord.debug.plist",
         "its debug settings"},
        {"com.quillon.coexordd", "_wireless", "/var/wireless/Library/Preferences/qrmdata", "the radio data"},
        {"com.quillon.meshold", "_wireless", "/var/meshold/", "its data"},
        {"com.quillon.meshold", "_wireless", "/var/wireless/Library/Preferences/SystemConfiguration/",
         "the network preferences"},
        // mobile's programs: the shell and the daemons of the device's user.
        {"com.quillon.whirlex", "mobile", "/System/Library/CoreServices/Whirlex.app/", "its bundle"},
        {"com.quillon.whirlex", "mobile", "/System/Library/Whirlex/", "its default arrangement"},
        {"com.quillon.whirlex", "mobile", "/var/mobile/Library/Whirlex/", "its state, journals and stores"},
        {"com.quillon.whirlex", "mobile", "/var/mobile/Library/Preferences/", "its preferences"},
        {"com.quillon.whirlex", "mobile", "/var/run/scene/", "its published application states and layout"},
        {"com.quillon.whirlex", "mobile", "/var/mobile/Library/Caches/com.quillon.IconsCache/", "its icon cache"},
        {"com.quillon.whirlex", "mobile", "/var/mobile/Library/Caches/HDRSHLShutdownCookie", "its shutdown mark"},
        {"com.quillon.whirlex", "mobile", "/var/mobile/Library/Brisel/", "the glance dwell events"},
        {"com.quillon.dialwick.ringwardd", "mobile", "/var/mobile/Library/CallHistoryDB/", "the call history"},
        {"com.quillon.velorad", "mobile", "/var/mobile/Library/Assistant/", "the assistant's registry"},
        {"com.quillon.velorad", "mobile", "/var/mobile/forceVeloraPCMAudio", "its audio mark"},
        {"com.quillon.velorad", "mobile", "/var/mobile/Library/Caches/com.quillon.velora.bundleservicecache.plist",
         "its bundle cache"},
        {"com.quillon.keyvard", "mobile", "/var/mobile/Library/Verilo/", "the account URL bag"},
        {"com.quillon.keyvard", "mobile", "/var/mobile/Library/Accounts/", "the account store"},
        {"com.quillon.keyvard", "mobile", "/var/mobile/Library/Keychains/", "its keychain"},
        {"com.quillon.gadrelappd", "mobile", "/var/mobile/Library/Caches/com.quillon.gadrelappd/", "its cache"},
        {"com.quillon.gadrelappd", "mobile", "/var/mobile/Library/AppConduit/", "the installed glances"},
        {"com.quillon.nearbeld", "mobile", "/var/mobile/Library/DeviceRegistry/", "the paired devices"},
        {"com.quillon.nearbeld", "mobile", "/var/mobile/Library/IdentityServices/", "the local device id"},
        {"com.quillon.nearbeld", "mobile", "/var/db/bluetooth/le-settings", "the radio's settings"},
        {"com.quillon.trailmand", "mobile", "/var/mobile/Library/Preferences/", "its preferences"},
        {"com.quillon.tapnard", "mobile", "/var/mobile/Library/Preferences/", "its preferences"},
        {"com.quillon.assistant.plugin-host", "mobile", "/var/mobile/Library/Preferences/com.quillon.assistant.plist",
         "the assistant's preferences"},
        {"com.quillon.telvane.mobile-helper", "mobile", "/var/mobile/Library/Preferences/", "its preferences"},
        {"com.quillon.velora.acousticsignature", "mobile", "/var/mobile/Library/Preferences/", "its preferences"},
        {"every program of mobile", "mobile", "/var/mobile/Library/PrivacyConsent/", "the privacy consents"},
        {"every program of mobile", "mobile", "/var/mobile/Library/CloudKV/", "the key-value store"},
        {"every program of mobile", "mobile", "/var/mobile/Library/Calendar/", "the calendar"},
        {"every program of mobile", "mobile", "/var/mobile/Library/TimeApp/", "the alarms and timers"},
    };
    return rows;
}

struct DeviceUser {
    std::string name;
    uid_t uid;
    gid_t gid;
};

// What the kernel lets a process of uid/gid (no other groups, as the launcher starts jobs) do
// with an entry of this status: its owner bits, else its group's, else everyone's.
bool mayWrite(const struct stat& st, const DeviceUser& u) {
    if (st.st_uid == u.uid) return (st.st_mode & S_IWUSR) != 0;
    if (st.st_gid == u.gid) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

std::string describe(const fs::path& p, const struct stat& st) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return p.string() + " (" + mode + ", uid " + std::to_string(st.st_uid) + ", gid " + std::to_string(st.st_gid) +
           ")";
}

// Every entry below top with its status, each folder read on its own: one that goes away while
// the programs run is passed over.
std::vector<std::pair<fs::path, struct stat>> entriesOf(const fs::path& top) {
    std::vector<std::pair<fs::path, struct stat>> out;
    std::vector<fs::path> folders = {top};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) folders.push_back(it->path());
            out.emplace_back(it->path(), st);
        }
    }
    return out;
}

// Why one of `others` could change the file at `device` (or what it stands for): an entry on the
// way from the root's top down that one of them may replace (its folder is writable by them and
// not sticky, or sticky while the entry is not owned right), the file itself writable by them or
// owned by another user, or, for a folder that stands for its files, the folder writable by them
// (they could add a file) or any file in it so. A file not made yet is checked as the folder it
// would be made in: whoever may add to that folder could make it first, sticky or not.
std::vector<std::string> whoMayChange(const fs::path& top, const std::string& device, const root::User& owner,
                                      const std::vector<DeviceUser>& others, bool readerChecks = false) {
    std::vector<std::string> found;
    auto ownedRight = [&](const struct stat& st) { return st.st_uid == 0 || st.st_uid == owner.uid; };
    auto replaceable = [&](const fs::path& p, const struct stat& st, const struct stat& folder) {
        for (const DeviceUser& u : others)
            if (mayWrite(folder, u) && !((folder.st_mode & S_ISVTX) && ownedRight(st)))
                found.push_back(p.string() + " can be replaced by " + u.name + ": its folder " +
                                describe(p.parent_path(), folder) + " is writable by them");
    };
    auto trusted = [&](const fs::path& p, const struct stat& st) {
        if (S_ISLNK(st.st_mode)) return;  // a link's own mode means nothing
        for (const DeviceUser& u : others)
            if (mayWrite(st, u)) found.push_back(describe(p, st) + " is writable by " + u.name);
        if (!ownedRight(st)) found.push_back(describe(p, st) + " is owned by neither root nor " + owner.name);
    };

    if (readerChecks) {
        const fs::path file = top / fs::path(device).relative_path();
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0) trusted(file, st);
        return found;
    }
    fs::path walked = top;
    struct stat above {};
    if (::lstat(walked.c_str(), &above) != 0) return {"the device root " + top.string() + " is missing"};
    for (const auto& part : fs::path(device).relative_path()) {
        if (part.empty()) continue;
        walked /= part;
        struct stat st {};
        if (::lstat(walked.c_str(), &st) != 0) {
            for (const DeviceUser& u : others)
                if (mayWrite(above, u))
                    found.push_back(walked.string() + " (not made yet) can be made by " + u.name + ": its folder " +
                                    describe(walked.parent_path(), above) + " is writable by them");
            return found;
        }
        replaceable(walked, st, above);
        above = st;
    }
    trusted(walked, above);
    if (!S_ISDIR(above.st_mode) || !device.ends_with("/")) return found;
    for (const auto& [p, st] : entriesOf(walked)) {
        struct stat folder {};
        if (::lstat(p.parent_path().c_str(), &folder) != 0) continue;
        replaceable(p, st, folder);
        trusted(p, st);
    }
    return found;
}

// Every entry of the tree with its mode and owner, one a line: what tells the programs are done
// making their folders and files.
std::string layoutOf(const fs::path& top) {
    std::vector<std::string> lines;
    for (const auto& [p, st] : entriesOf(top)) lines.push_back(describe(p, st));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The check itself, on files laid out by hand: each way another user could get in is seen, and a
// file kept right passes.
class TrustedFilesCheckTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "giving files to the device's users needs root";
        ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
        others_ = {{"_wireless", 25, 25}};
    }
    // A folder (ending in "/") or a file at the device path, with its mode and owner.
    void make(const std::string& device, mode_t mode, uid_t uid) {
        const fs::path p = root::path(device);
        if (device.ends_with("/")) {
            fs::create_directories(p);
        } else {
            fs::create_directories(p.parent_path());
            std::FILE* f = std::fopen(p.c_str(), "w");
            ASSERT_TRUE(f) << p;
            std::fclose(f);
        }
        ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
        ASSERT_EQ(::chown(p.c_str(), uid, uid), 0) << p;
    }
    std::string found(const std::string& device, bool readerChecks = false) {
        std::string all;
        for (const auto& why : whoMayChange(root(), device, *root::user("mobile"), others_, readerChecks))
            all += why + "\n";
        return all;
    }
    std::vector<DeviceUser> others_;
};

TEST_F(TrustedFilesCheckTest, SeesEveryWayAnotherUserGetsIn) {
    make("/var/", 0755, 0);
    make("/var/mobile/", 0755, 501);
    make("/var/mobile/Right.plist", 0644, 501);
    EXPECT_EQ(found("/var/mobile/Right.plist"), "");

    make("/var/mobile/GroupWritable.plist", 0664, 501);
    ASSERT_EQ(::chown(root::path("/var/mobile/GroupWritable.plist").c_str(), 501, 25), 0);
    EXPECT_NE(found("/var/mobile/GroupWritable.plist").find("is writable by _wireless"), std::string::npos);

    make("/var/mobile/Theirs.plist", 0644, 25);
    EXPECT_NE(found("/var/mobile/Theirs.plist").find("owned by neither root nor mobile"), std::string::npos);

    make("/var/open/", 0777, 0);
    make("/var/open/Mine.plist", 0644, 501);
    EXPECT_NE(found("/var/open/Mine.plist").find("can be replaced by _wireless"), std::string::npos);
    EXPECT_NE(found("/var/open/Missing.plist").find("can be made by _wireless"), std::string::npos);

    // A sticky folder keeps a file owned right, yet lets anyone make a name not taken yet.
    make("/var/sticky/", 01777, 0);
    make("/var/sticky/Mine.plist", 0644, 501);
    EXPECT_EQ(found("/var/sticky/Mine.plist"), "");
    EXPECT_NE(found("/var/sticky/Missing/State.plist").find("can be made by _wireless"), std::string::npos);

    // A folder stands for what it holds, and for what could be added to it.
    make("/var/mobile/Store/", 0755, 501);
    make("/var/mobile/Store/a.plist", 0644, 501);
    EXPECT_EQ(found("/var/mobile/Store/"), "");
    make("/var/mobile/Store/deep/", 0757, 501);
    EXPECT_NE(found("/var/mobile/Store/").find("Store/deep (0757, uid 501, gid 501) is writable by _wireless"),
              std::string::npos);

    // A file its reader checks is judged alone, wherever it lies.
    make("/var/open/Checked.plist", 0644, 501);
    EXPECT_EQ(found("/var/open/Checked.plist", true), "");
    make("/var/open/Planted.plist", 0644, 25);
    EXPECT_NE(found("/var/open/Planted.plist", true).find("owned by neither"), std::string::npos);
}

class TrustedFilesProcessTest : public InstalledRootTest {};

TEST_F(TrustedFilesProcessTest, NoTrustedFileIsWritableByAnotherDeviceUser) {
    ASSERT_NO_FATAL_FAILURE(rootInstall());

    testing::ProcessHarness harness;
    ASSERT_TRUE(harness.start());
    // Every job, the on-demand ones too, so that each has made its folders and written its state.
    for (const auto& job : harness.launcher().jobs())
        if (harness.pid(job.label) == 0) {
            EXPECT_TRUE(harness.launcher().startJob(job.label)) << job.label;
        }
    // Each has started once; then the root is left to settle (the same entries, modes and owners
    // for a few looks in a row: the programs have made what they make at start), bounded.
    EXPECT_TRUE(harness.launcher().waitUntil(
        [&] {
            for (const auto& job : harness.launcher().jobs())
                if (job.starts == 0) return false;
            return true;
        },
        testing::ProcessHarness::kWait));
    std::string last = layoutOf(root());
    int same = 0;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         same < 4 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::string now = layoutOf(root());
        same = now == last ? same + 1 : 0;
        last = std::move(now);
    }
    std::vector<DeviceUser> users;
    for (const auto& u : root::users())
        if (u.uid != 0) users.push_back({u.name, u.uid, u.gid});
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const Trusted& t : table()) {
            SCOPED_TRACE(std::string(t.program) + ": " + t.what + " " + t.path);
            const auto owner = root::user(t.user);
            ASSERT_TRUE(owner) << t.user;
            std::vector<DeviceUser> others;
            for (const auto& u : users)
                if (u.uid != owner->uid) others.push_back(u);
            for (const std::string& why : whoMayChange(root(), t.path, *owner, others, t.readerChecks != nullptr))
                ADD_FAILURE() << why;
        }
        // Whatever no row names: nothing anywhere in the root that everyone may write, but for
        // sticky folders, where each keeps only what is its own (sockets are how services are
        // reached; a link's mode means nothing).
        for (const auto& [p, st] : entriesOf(root()))
            if (!S_ISLNK(st.st_mode) && !S_ISSOCK(st.st_mode) && (st.st_mode & S_IWOTH) &&
                !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)))
                ADD_FAILURE() << describe(p, st) << " is writable by every device user";
    };
    // As a client of the running device finds it, then as the programs leave it: a record that
    // goes with its program must not leave a name any user may take before the next start.
    check("while every job runs");
    harness.launcher().shutdownAndWait();
    check("once every job has stopped");
}

}  // namespace
}  // namespace kestros::security
