/*
 * Checks how SnapshotManifest selects, stores, expires and deletes snapshots, using a temporary
 * folder as its store. Changes are made inside access transactions, which run only when drain()
 * empties the queue, and image callbacks follow later still. Queries such as snapshotsForGroupID
 * answer at once from the current state, so the tests can compare results before and after a
 * drain. One test also drops its manifest and opens the folder again to prove that the index and
 * image reached the disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestros/root/Root.h"
#include "kestros/scene/SnapshotManifest.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace kestros::scene {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SnapshotManifestTest : public testing::DeviceTest {};

// Stands in for an image source. Constructed with std::nullopt it plays a provider that fails to
// produce data; otherwise every fetch returns a copy of the same bytes, so fetching does not use
// them up.
struct Bytes : SnapshotDataProvider {
    std::optional<std::vector<uint8_t>> data;
    explicit Bytes(std::optional<std::vector<uint8_t>> d) : data(std::move(d)) {}
    std::optional<std::vector<uint8_t>> fetchImageData() override { return data; }
};

// Creates the snapshot through the manifest and fills it in through the returned pointer, so the
// tests call it inside a transaction. The fixed scale of 2 is what gives the stored file its "@2x"
// suffix.
ManifestSnapshotPtr add(SnapshotManifest& m, const std::string& group, const std::string& name, double w, double h,
                        int64_t orientation = 1) {
    auto s = m.createSnapshotWithGroupID(group);
    s->name = name;
    s->referenceWidth = w;
    s->referenceHeight = h;
    s->interfaceOrientation = orientation;
    s->imageScale = 2;
    return s;
}

TEST_F(SnapshotManifestTest, PredicatesSelectByGroupNameSizeAndMasks) {
    // One fixed snapshot is matched against every row. A field left unset in a predicate places no
    // limit, which is why the empty predicate matches. Masks select by bit position, 1 << value:
    // content type 0 needs mask 1, and orientation 1 needs mask 2, while mask 8 is bit 3 and so
    // misses it.
    ManifestSnapshot s;
    s.groupID = "g";
    s.name = "n";
    s.contentType = 0;
    s.referenceWidth = 10;
    s.referenceHeight = 20;
    s.interfaceOrientation = 1;
    s.imageScale = 2;
    struct Case {
        const char* what;
        SnapshotPredicate p;
        bool matches;
    } cases[] = {
        {"everything", {}, true},
        {"its group", {.groupID = "g"}, true},
        {"another group", {.groupID = "h"}, false},
        {"another name", {.name = "m"}, false},
        {"content mask 1 is type 0", {.contentTypeMask = 1}, true},
        {"content mask 2 is type 1", {.contentTypeMask = 2}, false},
        {"its size", {.referenceSize = std::make_pair(10.0, 20.0)}, true},
        {"a turned size", {.referenceSize = std::make_pair(20.0, 10.0)}, false},
        {"orientation mask 2 is portrait", {.interfaceOrientationMask = 2}, true},
        {"orientation mask 8 is landscape right", {.interfaceOrientationMask = 8}, false},
        {"another scale", {.imageScale = 3.0}, false},
    };
    // The row's text is printed on failure, and EXPECT lets the remaining rows still run.
    for (auto& c : cases) EXPECT_EQ(c.p.matches(s), c.matches) << c.what;
}

TEST_F(SnapshotManifestTest, TransactionsRunInOrderAndImagesSurviveTheProcess) {
    fs::path dir = root() / "snaps";
    // The callbacks hold this by reference, so it is declared outside the block and outlives every
    // drain.
    std::vector<std::string> order;
    {
        // The inner block releases this manifest pointer at its end, so that the later lookup has
        // to work from what was saved.
        auto m = SnapshotManifest::forBundleIdentifier("com.example.m", dir);
        EXPECT_EQ(SnapshotManifest::forBundleIdentifier("com.example.m", dir), m) << "one manifest per folder";
        m->beginSnapshotAccessTransaction([&] {
            order.push_back("first");
            auto s = add(*m, "scene", "Main", 100, 50);
            s->extendedData = plist::Value("x");
            // The last two arguments are separate callbacks, the first told whether data was
            // generated and the second whether the image was saved. This call passes only the
            // second, the "Broken" one only the first.
            m->generateImageForSnapshot(s, std::make_shared<Bytes>(std::vector<uint8_t>{1, 2, 3}), nullptr,
                                        [&](bool saved) { order.push_back(saved ? "saved" : "not saved"); });
        }, [&] { order.push_back("first done"); });
        m->beginSnapshotAccessTransaction([&] {
            order.push_back("second");
            m->generateImageForSnapshot(add(*m, "scene", "Broken", 1, 1), std::make_shared<Bytes>(std::nullopt),
                                        [&](bool generated) { order.push_back(generated ? "generated" : "no data"); }, nullptr);
        });
        EXPECT_TRUE(m->snapshotsForGroupID("scene").empty()) << "nothing happens before the queue runs";
        drain();
        // Both transactions finish before either image callback arrives, so image work started in
        // a transaction does not hold up the next one. The completion of the first transaction
        // still comes before the body of the second.
        EXPECT_EQ(order, (std::vector<std::string>{"first", "first done", "second", "saved", "no data"}));
        auto stored = m->snapshotsForGroupID("scene");
        ASSERT_EQ(stored.size(), 2u);
        // Snapshots come back in the order they were created, so index 0 is "Main" and index 1 is
        // "Broken".
        auto path = m->imagePathForSnapshot(stored[0]);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->filename(), "Main@2x.png");
        EXPECT_FALSE(m->imagePathForSnapshot(stored[1])) << "a snapshot without data has no file";
    }
    auto again = SnapshotManifest::forBundleIdentifier("com.example.m", dir);
    auto stored = again->snapshotsForGroupID("scene");
    ASSERT_EQ(stored.size(), 2u) << "the index is read back";
    // Extended data must survive the round trip through the index along with the plain fields.
    EXPECT_EQ(stored[0].extendedData->stringValue(), "x");
    ASSERT_TRUE(again->imagePathForSnapshot(stored[0]));

    // Group and name must both match, so "Broken" in the same group stays and one snapshot is
    // left.
    SnapshotPredicate p;
    p.groupID = "scene";
    p.name = "Main";
    again->deleteSnapshotsMatchingPredicate(p);
    EXPECT_FALSE(fs::exists(dir / "scene" / "Main@2x.png")) << "deleting a snapshot removes its file";
    EXPECT_EQ(again->snapshotsForGroupID("scene").size(), 1u);
}

TEST_F(SnapshotManifestTest, ExpiredSnapshotsAndBrokenIndexesAreDropped) {
    fs::path dir = root() / "exp";
    auto m = std::make_shared<SnapshotManifest>("com.example.e", dir);
    m->beginSnapshotAccessTransaction([&] {
        auto s = add(*m, "g", "Soon", 1, 1);
        // Expiry is an absolute wall-clock time in seconds. With 480 seconds to go, the snapshot
        // is still listed after the drain, and advancing by 481 puts the clock one second past it.
        s->expirationDate = time::wallSeconds() + 480;
        add(*m, "g", "Kept", 1, 1);
    });
    drain();
    EXPECT_EQ(m->snapshotsForGroupID("g").size(), 2u);
    advance(481s);
    // No transaction or purge runs in between; the query itself has to leave the expired snapshot
    // out. "Kept" has no expiration date and remains.
    auto left = m->snapshotsForGroupID("g");
    ASSERT_EQ(left.size(), 1u) << "an expired snapshot is no longer answered";
    EXPECT_EQ(left[0].name, "Kept");

    fs::path bad = root() / "bad";
    fs::create_directories(bad);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // manifest is built. An unreadable index yields an empty manifest rather than a failure.
    std::ofstream(bad / "manifest.plist") << "not a property list";
    EXPECT_TRUE(std::make_shared<SnapshotManifest>("com.example.b", bad)->snapshotsForGroupID("g").empty());
    // Dots, slashes and spaces each become one underscore: "../" gives three, then "a", one for
    // the space, and "b". An empty name gets a fixed fallback, so there is always something to
    // build a file name from.
    EXPECT_EQ(SnapshotManifest::normalizeSnapshotName("../a b"), "___a_b");
    EXPECT_EQ(SnapshotManifest::normalizeSnapshotName(""), "snapshot");
}

}  // namespace
}  // namespace kestros::scene
