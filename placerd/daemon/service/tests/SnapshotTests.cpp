// Wrist-app snapshots: a failed copy leaves no result and no lock behind.
#include "placerd/daemon/service/tests/ServiceTestFixture.h"

namespace {

using namespace servicetest;

TEST_F(ServiceTest, AFailedSnapshotLeavesTheLockReleasedAndNoResult) {
    fs::path dest = inbox / "snap";
    fs::create_directories(dest);
    for (const char* id : {"com.example.none", "com.example.watch"}) {
        SCOPED_TRACE(id);
        // The second identifier is installed but carries no wrist app.
        if (std::string(id) == "com.example.watch") {
            ASSERT_FALSE(install(appPackage({})).error);
        }
        PLNVantleKitAppSnapshot snap(id, dest, true, false);
        auto st = snap.createSnapshot();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code(), 26) << st.error().description();
        EXPECT_TRUE(snap.resultDict().isNull() || snap.resultDict().size() == 0);
        EXPECT_TRUE(logs().contains("Error from helper service creating app snapshot: "));
        EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
        // A writer gets the lock at once: nothing was left held.
        lock_identifiers_for_writing(std::vector<std::string>{id});
        unlock_identifiers(std::vector<std::string>{id});
    }
}

}  // namespace
