// What the trace module keeps of an earlier run: the scratch folder, its marker and the OMA-DM logs.

#include <unistd.h>

#include <cctype>
#include <ostream>
#include <string_view>
#include <vector>

#include "QRM/TraceModuleExtreme/tests/TraceModuleTestSupport.h"
#include "kestros/root/Root.h"

namespace {

// Passed to snapshot() as the date text, so that the names it produces do not depend on the clock.
constexpr const char* kDate = "2016-03-01-09-05-07";
constexpr const char* kBase = "log-bb-2016-03-01-09-05-07";

using TraceModuleTest = TraceModuleFixture;
using CustomerTraceModuleTest = CustomerBuildFixture;


TEST_F(TraceModuleTest, UncleanRestartOnInternalBuildBacksUpScratch) {
    // The clean-shutdown marker is still there: the last run died.
    mkdirs(kestros::root::path("/tmp").string());
    spit(kestros::root::path("/tmp/fnk.shutdown").string(), "");
    mkdirs(scratchFolder());
    spit(scratchFolder() + "old.txt", "before the crash");

    // The module does its scratch handling while it is being made, so the marker and the old file
    // must be in place before this line.
    makeModule();
    std::string backup;
    // The first part of the backup's name is not known to the test, so the folder is searched for
    // the fixed ending.
    for (const auto& entry : fs::directory_iterator(crashFolder())) {
        if (entry.path().string().ends_with("-uncleanshutdown.fnk")) backup = entry.path().string();
    }
    // Stops the test here when nothing was found; with an empty name, the next line would read
    // "/old.txt" from the root folder.
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(slurp(backup + "/old.txt"), "before the crash");
    EXPECT_FALSE(fs::exists(scratchFolder() + "old.txt"));
    EXPECT_TRUE(logged("Backing up scratch contents to " + backup));
}

// The same leftovers as in the test above, but on the customer build: the scratch folder is
// emptied and nothing is saved, even though the marker is there.
TEST_F(CustomerTraceModuleTest, CustomerBuildAlwaysEmptiesScratch) {
    mkdirs(kestros::root::path("/tmp").string());
    spit(kestros::root::path("/tmp/fnk.shutdown").string(), "");
    mkdirs(scratchFolder());
    spit(scratchFolder() + "old.txt", "x");
    makeModule();
    EXPECT_FALSE(fs::exists(scratchFolder() + "old.txt"));
    EXPECT_TRUE(fs::is_directory(scratchFolder()));
    // The crash folder may be missing or empty; only content in it would mean that a backup was
    // made.
    EXPECT_FALSE(fs::exists(crashFolder()) && !fs::is_empty(crashFolder()));
}

TEST_F(TraceModuleTest, MarkerNeverFollowsAPlantedLinkAndLeftoversStayPrivate) {
    // The module is made before the link is planted, because making it removes any marker it
    // finds.
    TraceModuleExtremeNoBB& module = makeModule();
    std::string outside = (root() / "outside.txt").string();
    spit(outside, "keep");
    mkdirs(kestros::root::path("/tmp").string());
    std::string marker = kestros::root::path(TraceModuleExtreme::kMarkerFile).string();
    // The link stands exactly where the snapshot puts its marker. Opening that path in the
    // ordinary way would write through it into outside.txt.
    ASSERT_EQ(::symlink(outside.c_str(), marker.c_str()), 0);
    mkdirs(workspace());
    spit(workspace() + "left.txt", "from an interrupted snapshot");

    module.snapshot(nullptr, "r", false, false, kDate);
    drain();
    EXPECT_EQ(slurp(outside), "keep");
    // exists() follows links and is false for a dangling one, so isLink() is needed as well to
    // prove the entry itself is gone.
    EXPECT_FALSE(fs::exists(marker) || isLink(marker));
    // A file left in the workspace by an earlier snapshot is moved to the crash folder. The check
    // after this one makes sure it does not land directly in /tmp.
    EXPECT_EQ(slurp(crashFolder() + "left.txt"), "from an interrupted snapshot");
    EXPECT_FALSE(fs::exists(kestros::root::path("/tmp/left.txt")));
}

TEST_F(TraceModuleTest, StaleMarkerIsRemovedAtInit) {
    mkdirs(kestros::root::path("/tmp").string());
    std::string marker = kestros::root::path(TraceModuleExtreme::kMarkerFile).string();
    spit(marker, "");
    makeModule();
    // No snapshot is taken here, so it is the making of the module alone that clears the marker.
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(TraceModuleTest, OmadmLogsAreCopiedWithLatestLink) {
    std::string snapshots = home() + "/Library/Logs/Snapshots/";
    TraceConfiguration c = config();
    // The configuration keeps only a pointer into the string, so snapshots must stay alive and
    // unchanged while the configuration is in use.
    c.logsFolder = snapshots.c_str();
    module_ = TraceModuleExtremeNoBB::create(c);
    std::string omadm = home() + "/Library/Logs/omadm/";
    mkdirs(omadm);
    // The higher number is written first, so the link expected at the end cannot come from taking
    // the file written last.
    spit(omadm + "omadm-2.log", "two");
    spit(omadm + "omadm-1.log", "one");
    spit(omadm + "other.log", "not copied");
    module_->snapshot(nullptr, "r", false, false, kDate);
    drain();
    std::string destination = snapshots + "omadm/";
    EXPECT_EQ(slurp(destination + "omadm-1.log"), "one");
    EXPECT_EQ(slurp(destination + "omadm-2.log"), "two");
    EXPECT_FALSE(fs::exists(destination + "other.log"));
    // The link holds just the file name, without a folder, so it still resolves if the whole omadm
    // folder is moved.
    EXPECT_EQ(fs::read_symlink(destination + "latest-omadm-log.txt").string(), "omadm-2.log");
}

TEST_F(TraceModuleTest, OmadmLogsAlreadyInTheLogsFolderSurvive) {
    TraceModuleExtremeNoBB& module = makeModule();
    std::string omadm = home() + "/Library/Logs/omadm/";
    mkdirs(omadm);
    spit(omadm + "omadm-1.log", "one");
    // With the default configuration, source and destination are the same folder. Copying a file
    // onto itself could empty it, so the log's content is checked afterwards, and the link appears
    // beside the log.
    module.snapshot(nullptr, "r", false, false, kDate);
    drain();
    EXPECT_EQ(slurp(omadm + "omadm-1.log"), "one");
    EXPECT_EQ(fs::read_symlink(omadm + "latest-omadm-log.txt").string(), "omadm-1.log");
}

TEST_F(TraceModuleTest, SnapshotWithoutOmadmFolderLogsNothingAboutIt) {
    TraceModuleExtremeNoBB& module = makeModule();
    module.snapshot(nullptr, "r", false, false, kDate);
    drain();
    // A missing omadm folder is an ordinary case: no message is logged, and no empty folder is
    // created in the logs folder.
    EXPECT_FALSE(logged("OMADM"));
    EXPECT_FALSE(fs::exists(logsFolder() + "omadm"));
}

}  // namespace
