/*
 * Runs the icon positions store against real preference domains, files and notifications on a test
 * device. Arrangements go out as archived graphs and are read back either through the store or
 * straight from the preference files. Notifications are posted by hand to play the phone's side,
 * and drain() must run before their effects are checked. The fixture collects paired-backup
 * requests, which tell a synchronized save from one that stays on the device, and a recording
 * delegate collects what the store reports.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Whirlex/UI/Hexton/Models/WLXIconPositionsStore.h"
#include "Whirlex/UI/Hexton/Models/WLXLauncherLogging.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

using namespace whirlex;
using namespace kestros;
using WLX::Hex;

namespace {

// Keeps each reported graph in order, null ones included, because a null update means that nothing
// is stored. Sync reports are counted so the tests can tell one report from two.
struct Delegate : WLXIconPostionsStoreDelegate {
    std::vector<std::shared_ptr<WLXHexAppGraph>> updates;
    int syncs = 0;
    void storeUpdatedIconGraph(WLXIconPositionsStore&, std::shared_ptr<WLXHexAppGraph> g) override { updates.push_back(g); }
    void storeInitialSyncComplete(WLXIconPositionsStore&, bool complete) override {
        EXPECT_TRUE(complete);
        ++syncs;
    }
};

class IconPositionsStoreTest : public kestros::testing::DeviceTest {
protected:
    // The observer is added after the base set-up and before a test creates its store, so no
    // backup request from a save is missed. The logging mask is saved first so that TearDown() can
    // put it back for later tests.
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_TRUE(notify::DistributedCenter::defaultCenter().addObserver(
            prefs::kPairedPreferencesBackupNotification, std::nullopt, nullptr,
            [this](const notify::DistributedNotification& n) { backups.push_back(n.userInfo); }));
        savedMask = wlx::WLXLoggingMask();
        wlx::WLXLoggingSetMaskForTests(kWLXLauncherErrorLogCategory);
    }
    void TearDown() override {
        wlx::WLXLoggingSetMaskForTests(savedMask);
        DeviceTest::TearDown();
    }
    // The clock is added to the empty graph before the named apps, because the store refuses an
    // arrangement that does not have it at the centre.
    static std::shared_ptr<WLXHexAppGraph> graphOf(std::initializer_list<const char*> apps) {
        auto g = std::make_shared<WLXHexAppGraph>();
        g->addNodeWithBundleIdentifier(kWLXClockBundleIdentifier);
        for (auto a : apps) g->addNodeWithBundleIdentifier(a);
        return g;
    }
    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // is complete when the store reads it.
    void writeDefaults(const std::string& text) {
        auto p = root::path("/System/Library/Whirlex/DefaultIconPositions.plist");
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // One entry per backup request, holding its user info with the preference domain and the list
    // of changed keys.
    std::vector<plist::Value> backups;
    uint64_t savedMask = 0;
};

}  // namespace

// Counting backup requests separates the two arrangements: saving the main one adds a request and
// saving the target one adds none. After both are saved and then removed, the total is 2.
TEST_F(IconPositionsStoreTest, SavedArrangementsComeBackAndOnlyTheSynchronizedOneGoesToThePhone) {
    WLXIconPositionsStore store;
    // A store with nothing saved returns no graph; it does not fall back to the default
    // arrangement.
    EXPECT_FALSE(store.loadPositions());
    EXPECT_FALSE(store.loadTargetPositions());
    store.savePositions(graphOf({"com.example.a", "com.example.b"}));
    drain();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].getString("domain"), "com.quillon.Whirlex");
    EXPECT_EQ(backups[0]["keys"], plist::Value::array({plist::Value("IconPositions")}));
    auto back = store.loadPositions();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nodeWithBundleIdentifier("com.example.b")->hex(), Hex(0, 1));
    // The value is stored as one archived data blob, not as a dictionary of cells.
    EXPECT_TRUE(prefs::UserDefaults("com.quillon.Whirlex").objectForKey("IconPositions")->isData());

    store.saveTargetPositions(graphOf({"com.example.t"}));
    drain();
    EXPECT_EQ(backups.size(), 1u) << "the target arrangement stays on the device";
    ASSERT_TRUE(store.loadTargetPositions());
    EXPECT_TRUE(store.loadTargetPositions()->nodeWithBundleIdentifier("com.example.t"));

    // Saving null removes the stored arrangement, so loading afterwards gives nothing.
    store.savePositions(nullptr);
    store.saveTargetPositions(nullptr);
    drain();
    EXPECT_EQ(backups.size(), 2u) << "a removal is synchronized too";
    EXPECT_FALSE(store.loadPositions());
    EXPECT_FALSE(store.loadTargetPositions());
}

// Covers both directions at file level: what the store saves must be on disk, and what another
// process writes there must be seen by a store that already exists.
TEST_F(IconPositionsStoreTest, SavedArrangementsReachTheirFilesAndThePhonesIsReadFromItsFile) {
    WLXIconPositionsStore store;
    auto fileOf = [](const std::string& domain) { return root::path("/var/mobile/Library/Preferences/" + domain + ".plist"); };
    // Reads the property list directly instead of through the preferences classes, so a value that
    // is merely cached in memory does not pass.
    auto storedIn = [&](const std::string& domain, const char* key) {
        auto v = plist::readFile(fileOf(domain));
        return v && v->isDictionary() && (*v)[key].isData();
    };
    store.savePositions(graphOf({"com.example.a"}));
    // There is no drain() between the save and this check, so the file must be written by the time
    // savePositions() returns.
    EXPECT_TRUE(storedIn("com.quillon.Whirlex", "IconPositions"));
    store.saveTargetPositions(graphOf({"com.example.t"}));
    // The target arrangement lives in the running program's own domain, apart from the
    // synchronized one.
    EXPECT_TRUE(storedIn(prefs::currentApplication(), "TargetIconPositions"));

    // The sync service writes the synchronized domain's file from its own process.
    auto file = fileOf("com.quillon.Whirlex");
    auto current = plist::readFile(file);
    ASSERT_TRUE(current && current->isDictionary());
    // The other keys are carried over unchanged, so the new file differs from the old one in the
    // arrangement alone.
    std::vector<plist::Entry> entries;
    for (auto& e : current->entries())
        if (e.first != "IconPositions") entries.push_back(e);
    entries.emplace_back("IconPositions", plist::Value::data(*graphOf({"com.example.phone"})->archivedData()));
    // The file is written under another name and then renamed over the old one, so a reader finds
    // either the whole old file or the whole new one.
    ASSERT_TRUE(plist::writeFile(file.string() + ".new", plist::Value::dictionary(std::move(entries)), plist::Format::Binary));
    std::filesystem::rename(file.string() + ".new", file);
    // This is the same store that saved com.example.a, so finding com.example.phone instead shows
    // that it reads the file again and does not reuse its earlier graph.
    auto g = store.loadPositions();
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->nodeWithBundleIdentifier("com.example.phone"));
    EXPECT_FALSE(g->nodeWithBundleIdentifier("com.example.a"));
}

// Three unusable values are tried in turn: a well-formed archive whose graph has no clock, a
// string where data is expected, and bytes that are not an archive. All of them must load as no
// graph.
TEST_F(IconPositionsStoreTest, ArrangementsWithoutTheClockAtTheCentreAreRefused) {
    WLXIconPositionsStore store;
    WLXHexAppGraph noClock;
    noClock.addNodeWithBundleIdentifier("com.example.centre");
    noClock.addNodeWithBundleIdentifier("com.example.a");
    auto data = noClock.archivedData();
    ASSERT_TRUE(data);
    prefs::UserDefaults("com.quillon.Whirlex").setObject(plist::Value::data(*data), "IconPositions");
    EXPECT_FALSE(store.loadPositions());
    prefs::UserDefaults("com.quillon.Whirlex").setObject(plist::Value("not data"), "IconPositions");
    EXPECT_FALSE(store.loadPositions());
    prefs::UserDefaults("com.quillon.Whirlex").setObject(plist::Value::data(plist::Bytes{1, 2, 3}), "IconPositions");
    EXPECT_FALSE(store.loadPositions());
}

// The notification carries no graph; it makes the store load again and pass on the result. A post
// with nothing stored still reaches the delegate, as null.
TEST_F(IconPositionsStoreTest, ChangesFromThePhoneReachTheDelegate) {
    WLXIconPositionsStore store;
    auto d = std::make_shared<Delegate>();
    store.setDelegate(d);
    notify::notify_post(kWLXIconPositionsChangedNotification);
    drain();
    ASSERT_EQ(d->updates.size(), 1u);
    EXPECT_FALSE(d->updates[0]) << "nothing stored: none";
    // Another program (the sync service) writes the domain, then posts.
    auto data = graphOf({"com.example.phone"})->archivedData();
    // The value is written before the post because the store reads it when the notification
    // arrives. Two updates in total also show that the write by itself reports nothing.
    prefs::UserDefaults("com.quillon.Whirlex").setObject(plist::Value::data(*data), "IconPositions");
    notify::notify_post(kWLXIconPositionsChangedNotification);
    drain();
    ASSERT_EQ(d->updates.size(), 2u);
    ASSERT_TRUE(d->updates[1]);
    EXPECT_TRUE(d->updates[1]->nodeWithBundleIdentifier("com.example.phone"));
}

// Covers both ways of learning about the first sync: a notification while the store is running,
// and a stored flag found when it starts. Either way a delegate is told once.
TEST_F(IconPositionsStoreTest, TheFirstSyncIsToldOnceAlsoToALateDelegate) {
    {
        // The inner scope destroys this store before the flag is set, so the second store has to
        // take its state from the preference.
        WLXIconPositionsStore store;
        auto d = std::make_shared<Delegate>();
        store.setDelegate(d);
        EXPECT_EQ(d->syncs, 0);
        notify::notify_post(prefs::kPairedSyncInitialSyncCompletedNotification);
        drain();
        EXPECT_EQ(d->syncs, 1);
        notify::notify_post(prefs::kPairedSyncInitialSyncCompletedNotification);
        drain();
        EXPECT_EQ(d->syncs, 1);
    }
    // The flag has to be set before the store is built, since no notification is posted before
    // isInitialSyncComplete() is checked.
    prefs::UserDefaults(prefs::kPairedSyncDomain).setBool(true, prefs::kPairedSyncInitialSyncCompletedKey);
    WLXIconPositionsStore store;
    EXPECT_TRUE(store.isInitialSyncComplete());
    auto d = std::make_shared<Delegate>();
    store.setDelegate(d);
    // There is no drain() here: the report comes from within setDelegate() itself.
    EXPECT_EQ(d->syncs, 1);
    store.setDelegate(d);
    EXPECT_EQ(d->syncs, 1) << "the same delegate again";
    notify::notify_post(prefs::kPairedSyncInitialSyncCompletedNotification);
    drain();
    EXPECT_EQ(d->syncs, 1);
    // A different delegate is told as well, so the single report is counted per delegate and not
    // per store.
    auto other = std::make_shared<Delegate>();
    store.setDelegate(other);
    EXPECT_EQ(other->syncs, 1);
}

// A missing file, unreadable text or one bad entry all lead to a graph of one node, the clock. A
// sound file with one app gives two.
TEST_F(IconPositionsStoreTest, TheDefaultArrangementFallsBackToTheClockAlone) {
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                             "<key>com.quillon.whirlex.clock</key><array><integer>0</integer><integer>0</integer></array>";
    struct Case { const char* name; std::optional<std::string> file; size_t count; const char* log; } cases[] = {
        {"missing", std::nullopt, 1, "ERROR: failed to find default icon position plist"},
        {"not a property list", std::string("{{{"), 1, "ERROR: failed to parse default icon position plist: "},
        {"an invalid entry", head + "<key>com.example.a</key><array><integer>1</integer></array></dict></plist>", 1,
         "ERROR: invalid icon plist, resetting to default"},
        {"sound", head + "<key>com.example.a</key><array><integer>1</integer><integer>0</integer></array></dict></plist>",
         2, nullptr},
    };
    for (auto& c : cases) {
        // The previous case's file is removed first, otherwise the "missing" case could read a
        // leftover. Clearing the log likewise ties each message to its own case.
        std::filesystem::remove(root::path("/System/Library/Whirlex/DefaultIconPositions.plist"));
        if (c.file) writeDefaults(*c.file);
        logs().clear();
        auto g = WLXIconPositionsStore().loadDefaultPositions();
        ASSERT_TRUE(g) << c.name;
        EXPECT_EQ(g->count(), c.count) << c.name;
        EXPECT_TRUE(g->nodeAtHex({}) && g->nodeAtHex({})->bundleIdentifier() == kWLXClockBundleIdentifier) << c.name;
        if (c.log) {
            EXPECT_TRUE(logs().contains(c.log)) << c.name;
        }
    }
}

// A reset goes through the normal save, so it also asks for one backup. The delegate gets exactly
// one update, and both that graph and the stored one place com.example.a at {0,-1}, as the file
// says.
TEST_F(IconPositionsStoreTest, ResettingSavesTheDefaultsAndTellsTheDelegate) {
    writeDefaults("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>com.quillon.whirlex.clock</key>"
                  "<array><integer>0</integer><integer>0</integer></array><key>com.example.a</key>"
                  "<array><integer>0</integer><integer>-1</integer></array></dict></plist>");
    WLXIconPositionsStore store;
    auto d = std::make_shared<Delegate>();
    store.setDelegate(d);
    store.resetIconLayout();
    drain();
    ASSERT_EQ(d->updates.size(), 1u);
    ASSERT_TRUE(d->updates[0]);
    EXPECT_EQ(d->updates[0]->nodeWithBundleIdentifier("com.example.a")->hex(), Hex(0, -1));
    EXPECT_EQ(store.loadPositions()->nodeWithBundleIdentifier("com.example.a")->hex(), Hex(0, -1));
    EXPECT_EQ(backups.size(), 1u);
}

// Copies the real defaults file to the place the store reads from, so the shipped data passes
// through the same loader as the small samples above.
TEST_F(IconPositionsStoreTest, TheShippedDefaultArrangementIsSound) {
    std::ifstream in(WLX_DEFAULT_ICON_POSITIONS, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // A file that could not be opened also gives an empty string, so the test stops here before
    // the loader falls back to the clock alone.
    ASSERT_FALSE(text.empty());
    writeDefaults(text);
    logs().clear();
    auto g = WLXIconPositionsStore().loadDefaultPositions();
    // The fallback holds a single node, so a count of 20 also proves that the file itself was
    // used.
    EXPECT_EQ(g->count(), 20u) << "the clock and the built-in apps";
    EXPECT_EQ(g->nodeAtHex({})->bundleIdentifier(), kWLXClockBundleIdentifier);
    EXPECT_EQ(g->nodeWithBundleIdentifier("com.quillon.Parlevo")->hex(), Hex(-1, 1));
    EXPECT_FALSE(logs().contains("ERROR"));
}
