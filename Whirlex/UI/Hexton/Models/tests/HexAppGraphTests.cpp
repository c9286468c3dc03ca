/*
 * Builds small hexagonal icon fields and checks where each edit leaves the icons, what the
 * delegate hears and which archives are accepted. App 0 is the clock at the centre and higher
 * indices lie further out, so an index stands for a starting hex, and most checks ask which
 * indices no longer stand there. The fixture's one recorder serves the graphs of a test, so its
 * last report belongs to whichever graph spoke most recently and is cleared before a step whose
 * report matters. Later tests feed hand-made archives and property lists to the decoders, and the
 * last one replays several hundred edits and compares them line by line with a stored table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Whirlex/UI/Hexton/Models/WLXHexAppGraph.h"
#include "Whirlex/UI/Hexton/Models/WLXObjCHex.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ExpectAssertion.h"

using namespace whirlex;
using namespace kestros;
using WLX::Hex;

namespace {

// Where successive additions land on an empty graph.
const std::vector<Hex> kPlacement = {{0, 0},  {-1, 1}, {0, 1},  {1, 0},   {1, -1}, {0, -1}, {-1, 0},
                                     {-1, 2}, {0, 2},  {1, 1},  {2, 0},   {2, -1}, {2, -2}, {1, -2},
                                     {0, -2}, {-1, -1}, {-2, 0}, {-2, 1}, {-2, 2}, {-1, 3}};

// Index 0 must be the clock: the first addition takes the centre, and the graph refuses to remove
// or drag what stands there. Other indices give "com.example.app1", "com.example.app2" and so on.
std::string app(size_t i) { return i == 0 ? kWLXClockBundleIdentifier : "com.example.app" + std::to_string(i); }

// The call counter adds up until a test resets the report, while the three lists describe just the
// latest notification.
struct Report {
    int calls = 0;
    std::vector<std::string> added, removed, moved;
};

struct Recorder : WLXHexAppGraphDelegate {
    Report last;
    void hexAppGraph(WLXHexAppGraph&, const WLXHexAppNodes* added, const WLXHexAppNodes* removed,
                     const WLXHexAppNodes* moved) override {
        ++last.calls;
        auto names = [](const WLXHexAppNodes* n) {
            std::vector<std::string> out;
            // A null list reads as empty, so a test can compare with an empty vector whether the
            // graph passed no list or a list without nodes.
            if (n)
                for (auto& x : *n) out.push_back(x->bundleIdentifier());
            // Sorting makes the comparison independent of the order in which the graph hands over
            // its nodes. It is string order: "com.example.app10" comes before "com.example.app2",
            // and expected lists must be sorted the same way.
            std::sort(out.begin(), out.end());
            return out;
        };
        last.added = names(added);
        last.removed = names(removed);
        last.moved = names(moved);
    }
};

class HexAppGraphTest : public kestros::testing::DeviceTest {
protected:
    // Builds a field by successive additions, so app i stands on kPlacement[i] for up to 20 apps;
    // larger fields go on past the end of that table.
    std::shared_ptr<WLXHexAppGraph> graphOf(size_t apps) {
        auto g = std::make_shared<WLXHexAppGraph>();
        for (size_t i = 0; i < apps; ++i) g->addNodeWithBundleIdentifier(app(i));
        // Attached after the additions, so building the field is not reported and a fresh recorder
        // still shows zero calls. The graph's delegate handle can expire, so the fixture's own
        // shared pointer keeps the recorder alive.
        g->setDelegate(recorder);
        return g;
    }
    // The lookup result is dereferenced unchecked, so the app must still be in the graph.
    Hex at(WLXHexAppGraph& g, size_t i) { return g.nodeWithBundleIdentifier(app(i))->hex(); }
    // Apps by index whose hex differs from where they were placed.
    std::vector<size_t> displaced(WLXHexAppGraph& g, size_t apps) {
        std::vector<size_t> out;
        // Apps that were removed are skipped, not counted as displaced. The table has 20 entries,
        // so the count passed in must not exceed 20. The result is in ascending index order, which
        // lets tests compare it directly with a list.
        for (size_t i = 0; i < apps; ++i)
            if (auto n = g.nodeWithBundleIdentifier(app(i)); n && !(n->hex() == kPlacement[i])) out.push_back(i);
        return out;
    }
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

}  // namespace

TEST_F(HexAppGraphTest, AdditionsFillTheFieldRingByRing) {
    // An empty graph with the recorder already attached, so here, unlike in the other tests, the
    // additions themselves are reported one by one.
    auto g = graphOf(0);
    for (size_t i = 0; i < kPlacement.size(); ++i) {
        auto node = g->addNodeWithBundleIdentifier(app(i));
        EXPECT_EQ(node->hex(), kPlacement[i]) << "app " << i << " at " << node->hex().description();
        EXPECT_EQ(recorder->last.added, std::vector<std::string>{app(i)});
    }
    EXPECT_TRUE(g->neighborCountValid());
    EXPECT_TRUE(g->integrityCheck());
    EXPECT_EQ(g->count(), kPlacement.size());
    // {1, 0} is already held by app 3. Adding a node onto an occupied hex is refused with false
    // and leaves the count alone; the newcomer is not seated elsewhere.
    EXPECT_FALSE(g->addNode(std::make_shared<WLXHexAppNode>("com.example.late", Hex(1, 0))));
    EXPECT_EQ(g->count(), kPlacement.size());
}

TEST_F(HexAppGraphTest, RemovingPullsTheIconsBehindInward) {
    auto g = graphOf(20);
    g->removeNodeAtHex({1, 0});
    EXPECT_EQ(recorder->last.removed, std::vector<std::string>{app(3)});
    // App 3 leaves {1, 0}, and app 10 stands directly behind it at {2, 0}, one step further from
    // the centre. It moves in by one; {3, 0} is empty, so nothing follows it and the other 18
    // icons keep their places.
    EXPECT_EQ(recorder->last.moved, std::vector<std::string>{app(10)});
    EXPECT_EQ(at(*g, 10), Hex(1, 0));
    EXPECT_EQ(displaced(*g, 20), std::vector<size_t>{10});
    EXPECT_TRUE(g->integrityCheck());
}

TEST_F(HexAppGraphTest, RemovingTheClockIsRefused) {
    auto g = graphOf(20);
    g->removeNodeAtHex({0, 0});
    // The same refusal through the other entry point, by node instead of by hex; each logs under
    // its own name.
    g->removeNode(g->nodeAtHex({0, 0}));
    EXPECT_EQ(recorder->last.calls, 0);
    EXPECT_TRUE(logs().contains("[WLXHexAppGraph removeNodeAtHex:] ERROR: App: com.quillon.whirlex.clock: hex: {0, 0} is at zero"));
    EXPECT_TRUE(logs().contains("[WLXHexAppGraph removeNode:] ERROR:"));
    EXPECT_EQ(g->count(), 20u);
    g->removeNodeAtHex({5, 5});  // empty: nothing
    EXPECT_EQ(recorder->last.calls, 0);
}

TEST_F(HexAppGraphTest, ALonelyIconIsReseatedOntoItsBestNeighbour) {
    auto g = graphOf(8);
    // App 7 at {-1, 2} touches the field through two icons, app 1 at {-1, 1} and app 2 at {0, 1}.
    // Without app 2 it would hold on by one neighbour, so it takes the freed hex itself.
    g->removeNodeAtHex({0, 1});
    EXPECT_EQ(recorder->last.removed, std::vector<std::string>{app(2)});
    EXPECT_EQ(recorder->last.moved, std::vector<std::string>{app(7)});
    EXPECT_EQ(at(*g, 7), Hex(0, 1));
    EXPECT_TRUE(g->integrityCheck());

    auto h = graphOf(8);
    // The opposite case: app 7 is the outermost icon and nobody leans on it, so its removal moves
    // nothing. displaced() passes over the missing app and stays empty.
    h->removeNodeAtHex({-1, 2});
    EXPECT_TRUE(recorder->last.moved.empty());
    EXPECT_EQ(displaced(*h, 8), std::vector<size_t>{});
}

TEST_F(HexAppGraphTest, NeighbourCountsForgetRemovedNodes) {
    auto g = graphOf(8);
    // Of the six hexes around {-1, 3}, {-1, 2} is the occupied one, so this count shows directly
    // whether app 7 is still being counted.
    EXPECT_EQ(g->directNeighborCountOfHex({-1, 3}), 1);
    g->removeNodeAtHex({-1, 2});
    // A removal invalidates the stored counts, yet the queries below must still answer for the
    // field as it now is.
    EXPECT_FALSE(g->neighborCountValid());
    EXPECT_EQ(g->directNeighborCountOfHex({-1, 3}), 0);
    EXPECT_EQ(g->neighborCountOfHex({0, 0}, 3, 2), 3);  // scanning stops at the minimum
    // With app 7 gone the field is the clock and a full ring 1, so a limit that cannot be reached
    // gives the true count of 6, where the limit of 3 above ended the scan early.
    EXPECT_EQ(g->neighborCountOfHex({0, 0}, INT32_MAX, 2), 6);
    // The next placement fills ring 2 where the removed icon was, not beyond it.
    auto n = g->addNodeWithBundleIdentifier("com.example.next");
    EXPECT_EQ(n->hex(), Hex(-1, 2));
    g->calculateNeighborCounts();
    EXPECT_TRUE(g->neighborCountValid());
    EXPECT_EQ(g->directNeighborCountOfHex({-1, 3}), 1);
}

TEST_F(HexAppGraphTest, LonelinessAndRadii) {
    auto g = graphOf(8);
    EXPECT_TRUE(g->isLonelyHex({-1, 3}));   // one neighbour, ring 3
    // {1, 1} is empty itself but touches app 3 at {1, 0} and app 2 at {0, 1}. Two neighbours are
    // the least that keeps a hex outside ring 1 from being lonely.
    EXPECT_FALSE(g->isLonelyHex({1, 1}));   // two neighbours
    EXPECT_FALSE(g->isLonelyHex({0, 1}));   // ring 1 never lonely
    // The figures fit a layout with y = 1.5 * r and x = sqrt(3) * (q + r / 2). For {-1, 2} that is
    // y = 3 and x = 0, so the icon that sets the vertical radius adds nothing to the horizontal
    // one; {1, 0} gives x = 1.732.
    EXPECT_FLOAT_EQ(g->normalizedVerticalRadius(), 3.0f);            // (-1, 2)
    EXPECT_FLOAT_EQ(g->normalizedHorizontalRadius(), 1.7320508f);   // (1, 0), (-1, 0), (1, -1), ...
    // An empty graph has no icon to measure and must give zero.
    EXPECT_FLOAT_EQ(WLXHexAppGraph().normalizedHorizontalRadius(), 0.0f);
}

TEST_F(HexAppGraphTest, DragsPreviewRevertAndCommit) {
    using Seats = std::vector<std::pair<size_t, Hex>>;
    struct Case {
        const char* name;
        // dragged is an app index, and apps must stay within the 20 entries of kPlacement, which
        // supplies the starting hexes.
        size_t apps, dragged;
        Hex target;
        Seats preview;    // where the moved apps stand while the finger is down
        // Left empty when lifting the finger changes nothing, in which case the preview seats are
        // expected again.
        Seats committed;  // after the finger lifts
    } cases[] = {
        // The two-leg path from (0,-2) back to (1,-1) is (0,-2),(1,-2),(1,-1), all occupied: shift.
        {"chain", 20, 4, {0, -2}, {{4, {0, -2}}, {14, {1, -2}}, {13, {1, -1}}}, {}},
        {"chain to a neighbour", 20, 3, {1, 1}, {{3, {1, 1}}, {9, {1, 0}}}, {}},
        // An empty target: the gap at (1,0) closes from behind, then the icon lands; lifted there
        // it is lonely and takes the best seat, the hex the gap closing left.
        {"empty target", 20, 3, {3, -1}, {{3, {3, -1}}, {10, {1, 0}}}, {{3, {2, 0}}, {10, {1, 0}}}},
        // The way back crosses the centre: the gap closes (the lonely (-1,2) slides in), then the
        // target's icon is pushed to the first free cell of the rays around it.
        {"push", 8, 1, {1, -1}, {{1, {1, -1}}, {4, {2, -1}}, {7, {-1, 1}}}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = graphOf(c.apps);
        auto node = g->nodeWithBundleIdentifier(app(c.dragged));
        auto moved = [](const Seats& seats) {
            std::vector<size_t> out;
            // Sorted by number to match displaced(), which reports in ascending index order.
            for (auto& [i, h] : seats) out.push_back(i);
            std::sort(out.begin(), out.end());
            return out;
        };
        recorder->last = {};
        g->moveNode(node, c.target, false);
        for (auto& [i, h] : c.preview) EXPECT_EQ(at(*g, i), h) << app(i);
        EXPECT_EQ(displaced(*g, c.apps), moved(c.preview));
        std::vector<std::string> reported;
        for (size_t i : moved(c.preview)) reported.push_back(app(i));
        // Sorted once more as strings, since the recorder sorts names: indices 4, 13, 14 become
        // app13, app14, app4.
        std::sort(reported.begin(), reported.end());
        EXPECT_EQ(recorder->last.moved, reported);
        EXPECT_EQ(g->count(), c.apps);
        // Moving on reverts the preview first.
        g->moveNode(node, kPlacement[c.dragged], false);
        EXPECT_EQ(displaced(*g, c.apps), std::vector<size_t>{});
        EXPECT_TRUE(g->integrityCheck());
        // Again, then lift the finger and commit: the arrangement stays.
        g->moveNode(node, c.target, false);
        // node->hex() is now the hex where the preview put the icon, so this is the finger lifting
        // in place. Only the final flag differs, and that is what re-seats a lonely icon: in the
        // empty target case app 3 goes from {3, -1} to {2, 0}.
        g->moveNode(node, node->hex(), true);
        g->commitMove();
        auto& committed = c.committed.empty() ? c.preview : c.committed;
        for (auto& [i, h] : committed) {
            EXPECT_EQ(at(*g, i), h) << app(i);
            EXPECT_FALSE(g->nodeWithBundleIdentifier(app(i))->moved());
        }
        // Nothing may come back here: the commit made the current hexes the saved ones, so there
        // is no older arrangement left to revert to.
        g->revertMove();
        for (auto& [i, h] : committed) EXPECT_EQ(at(*g, i), h);
        EXPECT_TRUE(g->integrityCheck());
    }
}

TEST_F(HexAppGraphTest, DragsToOrFromTheCentreChangeNothing) {
    auto g = graphOf(20);
    g->moveNode(g->nodeWithBundleIdentifier(app(3)), {0, 0}, false);
    // The clock itself is the dragged node here, whereas the line before drags another icon onto
    // the clock's hex. Both are refused before anything moves, so the delegate hears nothing.
    g->moveNode(g->nodeAtHex({0, 0}), {3, 0}, false);
    EXPECT_EQ(recorder->last.calls, 0);
    EXPECT_TRUE(logs().contains("[WLXHexAppGraph moveNode:toHex:final:] ERROR: hex {0,0} or App: com.example.app3"));
    EXPECT_EQ(displaced(*g, 20), std::vector<size_t>{});
}

TEST_F(HexAppGraphTest, MatchingReshapesToAnotherArrangement) {
    auto g = graphOf(8);
    auto other = graphOf(8);
    g->setDelegate(recorder);
    g->changeToMatch(*other);
    EXPECT_EQ(recorder->last.calls, 0);  // identical: nothing reported

    // In a field of 8 nothing stands behind {1, -1}, so its gap stays open and is the first free
    // hex the next addition finds.
    other->removeNodeAtHex({1, -1});                      // app4 leaves
    other->addNodeWithBundleIdentifier("com.example.new");  // lands where app4 was
    other->moveNode(other->nodeWithBundleIdentifier(app(3)), {0, -1}, true);  // swaps app3 and app5 around
    other->commitMove();
    // The edits to the other graph went to the same recorder. Without this reset the single call
    // expected below would be mixed up with them.
    recorder->last = {};
    auto app3 = g->nodeWithBundleIdentifier(app(3));
    Hex app3Before = app3->hex();
    g->changeToMatch(*other);
    // Additions, removals and moves arrive together in one notification.
    EXPECT_EQ(recorder->last.calls, 1);
    // Matching moves nodes without committing them.
    EXPECT_EQ(app3->hex(), other->nodeWithBundleIdentifier(app(3))->hex());
    // The saved hex is still the old one, so the node counts as moved until someone commits.
    EXPECT_EQ(app3->savedHex(), app3Before);
    EXPECT_TRUE(app3->moved());
    EXPECT_EQ(recorder->last.removed, std::vector<std::string>{app(4)});
    EXPECT_EQ(recorder->last.added, std::vector<std::string>{"com.example.new"});
    EXPECT_FALSE(recorder->last.moved.empty());
    for (auto& n : other->allNodes()) EXPECT_EQ(g->nodeWithBundleIdentifier(n->bundleIdentifier())->hex(), n->hex());
    EXPECT_TRUE(g->integrityCheck());

    // A graph that fails its check is ignored.
    WLXHexAppGraph broken;
    broken.addNode(std::make_shared<WLXHexAppNode>(app(0)));
    // This writes the hex map alone and leaves the bundle index without the node. The two then
    // disagree, which the integrity check rejects.
    broken.setNodeObjectForKey(std::make_shared<WLXHexAppNode>("com.example.far", Hex(5, 5)), {5, 5});
    recorder->last = {};
    g->changeToMatch(broken);
    EXPECT_EQ(recorder->last.calls, 0);
    EXPECT_TRUE(logs().contains("ERROR: graph did not pass integrity check: Graph:"));
    // The graph being changed keeps its 8 nodes: the argument is checked before the first edit is
    // made.
    EXPECT_EQ(g->count(), 8u);
}

TEST_F(HexAppGraphTest, ResettingToDefaultsKeepsOnlyThisGraphsApps) {
    auto g = graphOf(6);
    g->addNodeWithBundleIdentifier("com.example.mine");
    WLXHexAppGraph defaults;
    defaults.addNodeWithBundleIdentifier(app(0));
    // Added out of index order on purpose of the comparison: the defaults seat app 5 where this
    // graph has app 1, so a reset that did nothing would fail the check of hexes below.
    defaults.addNodeWithBundleIdentifier(app(5));
    defaults.addNodeWithBundleIdentifier("com.example.notinstalled");
    for (size_t i = 1; i < 5; ++i) defaults.addNodeWithBundleIdentifier(app(i));
    // The argument is changed as well: it loses the app this graph does not have and gains the one
    // it lacks, and then serves as the arrangement to match. Seven remain: apps 0 to 5 and
    // com.example.mine.
    g->resetToDefaults(defaults);
    EXPECT_FALSE(defaults.nodeWithBundleIdentifier("com.example.notinstalled"));
    EXPECT_TRUE(defaults.nodeWithBundleIdentifier("com.example.mine"));
    EXPECT_EQ(g->count(), 7u);
    for (auto& n : defaults.allNodes()) EXPECT_EQ(g->nodeWithBundleIdentifier(n->bundleIdentifier())->hex(), n->hex());
    EXPECT_TRUE(g->integrityCheck());
}

TEST_F(HexAppGraphTest, IntegrityCheckNamesTheFirstViolation) {
    struct Case {
        const char* log;
        // Damages a sound field of 8 in one way, using the low-level setters that skip reflow and
        // bookkeeping. The log text shows which of the checks caught it.
        std::function<void(WLXHexAppGraph&)> breakIt;
    } cases[] = {
        {"INTEGRITY ERROR: hexes do not match hex {1,0} or App: com.example.app3: hex: {4, 4}",
         [](WLXHexAppGraph& g) { g.nodeAtHex({1, 0})->setHex({4, 4}); }},
        {"INTEGRITY ERROR: nodes do not match App: com.example.stray",
         [](WLXHexAppGraph& g) { g.setNodeObjectForKey(std::make_shared<WLXHexAppNode>("com.example.stray", Hex(1, 1)), {1, 1}); }},
        {"INTEGRITY ERROR: extra (bundle index) App: com.example.app7",
         [](WLXHexAppGraph& g) { g.removeNodeWithoutReflow(g.nodeAtHex({-1, 2})); }},
        {"INTEGRITY ERROR: neighbor check failed App: com.example.app7",
         [](WLXHexAppGraph& g) {
             // Hex map, node and bundle index are kept in agreement about {-1, 3}, so the earlier
             // checks pass. What fails is the neighbour rule: with {-1, 2} vacated, nothing
             // touches {-1, 3}.
             auto n = g.nodeAtHex({-1, 2});
             g.removeNodeWithoutReflow(n);
             n->setHex({-1, 3});
             g.setNodeObjectForKey(n, {-1, 3});
         }},
        // Every check passes node by node, but the bundle index names one node twice.
        {"INTEGRITY ERROR: nodes count:8 != nodesByBundleCount:9",
         [](WLXHexAppGraph& g) {
             auto index = g.nodesByBundle();
             // The index now has 9 entries for 8 nodes. App 3 is found under its own name and also
             // under the alias, so only comparing the totals shows the difference.
             index["com.example.alias"] = g.nodeAtHex({1, 0});
             g.setNodesByBundle(index);
         }},
    };
    for (auto& c : cases) {
        auto g = graphOf(8);
        EXPECT_TRUE(g->integrityCheck());
        c.breakIt(*g);
        // Messages logged earlier must not satisfy the search below; after this the text can come
        // only from the failing check.
        logs().clear();
        EXPECT_FALSE(g->integrityCheck()) << c.log;
        EXPECT_TRUE(logs().contains(c.log)) << c.log;
    }
    // A node passed as ignored may be missing from the map.
    auto g = graphOf(8);
    auto n = g->nodeAtHex({-1, 2});
    // Leaves the node in the bundle index while taking it out of the hex map, the state reported
    // above as an extra entry. Naming the node as ignored makes the check accept it.
    g->removeNodeWithoutReflow(n);
    EXPECT_TRUE(g->integrityCheckIgnoringNode(n.get(), true));
}

TEST_F(HexAppGraphTest, ADisconnectedIslandFailsTheCheck) {
    WLXHexAppGraph g;
    g.addNode(std::make_shared<WLXHexAppNode>(app(0)));
    // The three hexes touch one another, so each icon has two neighbours and passes the neighbour
    // rule. Only following connections out from the centre shows that they are cut off.
    for (Hex h : {Hex(4, 0), Hex(5, 0), Hex(4, 1)}) {
        auto n = std::make_shared<WLXHexAppNode>("com.example.island" + h.description(), h);
        g.setNodeObjectForKey(n, h);
        // The index is taken, extended and set back, so that hex map and bundle index agree and
        // the check gets as far as connectivity.
        auto map = g.nodesByBundle();
        map[n->bundleIdentifier()] = n;
        g.setNodesByBundle(map);
    }
    EXPECT_FALSE(g.integrityCheck());
    EXPECT_TRUE(logs().contains("INTEGRITY ERROR: disconnected"));
    // One hex of the island is enough to start from: the search spreads over its neighbours and
    // returns all three nodes.
    auto x = g.disconnectedNodesCheckingHexes({{4, 0}});
    EXPECT_EQ(x.size(), 3u);
}

TEST_F(HexAppGraphTest, CopiesAreIndependent) {
    auto g = graphOf(8);
    auto c = g->copy();
    // A copy takes the nodes but neither the stored neighbour counts nor the delegate, so edits to
    // it do not reach the recorder.
    EXPECT_FALSE(c->neighborCountValid());
    EXPECT_TRUE(c->delegate().expired());
    c->removeNodeAtHex({1, 0});
    EXPECT_EQ(g->count(), 8u);
    EXPECT_EQ(c->count(), 7u);
    auto node = std::make_shared<WLXHexAppNode>("com.example.a", Hex(2, 3));
    // Changes the current hex and leaves the saved one at {2, 3}. The copy must carry both, or it
    // would forget that it has been moved.
    node->setHex({1, 1});
    auto copy = node->copy();
    EXPECT_EQ(copy->savedHex(), Hex(2, 3));
    EXPECT_TRUE(copy->moved());
    EXPECT_EQ(node->description(), "App: com.example.a: hex: {1, 1}");
    EXPECT_TRUE(node->isEqual(copy.get()));
    EXPECT_EQ(node->hash(), copy->hash());
    // A node made without an identifier gets one with this prefix; rfind with position 0 tests for
    // a prefix.
    EXPECT_EQ(WLXHexAppNode().bundleIdentifier().rfind("com.quillon.unknown.", 0), 0u);
}

// ---- Archives ----

namespace {

// Hand-made archive objects, to write what the graph itself never writes.
struct RawNode : plist::Archivable {
    // nullopt leaves the key out of the archive, which is a different case from writing an empty
    // string. Both are tested.
    std::optional<std::string> bundle;
    std::optional<Hex> position;
    // Gives the name of the real class, so that unarchiving treats this record as a genuine node.
    std::string className() const override { return "WLXHexAppNode"; }
    void encodeWithCoder(plist::Archiver& c) const override {
        if (bundle) c.encodeString("Bundle", *bundle);
        if (position) c.encodeObject("Position", std::make_shared<WLXHexPoint>(*position));
    }
};
struct RawGraph : plist::Archivable {
    std::optional<int64_t> version;
    std::vector<std::shared_ptr<const plist::Archivable>> nodes;
    // False omits the key altogether, as opposed to writing an empty list.
    bool withNodes = true;
    std::string className() const override { return "WLXHexAppGraph"; }
    void encodeWithCoder(plist::Archiver& c) const override {
        if (version) c.encodeInt("Version", *version);
        if (withNodes) c.encodeObjects("Nodes", nodes);
    }
};
std::shared_ptr<RawNode> rawNode(std::optional<std::string> b, std::optional<Hex> p) {
    auto n = std::make_shared<RawNode>();
    n->bundle = std::move(b);
    n->position = p;
    return n;
}
// A small arrangement that is accepted: the clock at the centre and one icon next to it. Tests
// spoil one thing at a time, so a refusal can be put down to that one change.
std::shared_ptr<RawGraph> rawGraph(std::optional<int64_t> version) {
    auto g = std::make_shared<RawGraph>();
    g->version = version;
    g->nodes = {rawNode(kWLXClockBundleIdentifier, Hex()), rawNode("com.example.a", Hex(0, 1))};
    return g;
}

}  // namespace

TEST_F(HexAppGraphTest, KeyedArchiveRoundTrip) {
    auto g = graphOf(20);
    auto data = g->archivedData();
    ASSERT_TRUE(data) << data.error().description();
    auto back = WLXHexAppGraph::unarchive(*data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count(), 20u);
    for (auto& n : g->allNodes()) {
        auto b = back->nodeWithBundleIdentifier(n->bundleIdentifier());
        ASSERT_TRUE(b);
        EXPECT_EQ(b->hex(), n->hex());
        // The archive holds one position per node, so a decoded node starts with current and saved
        // hex equal.
        EXPECT_FALSE(b->moved());
    }
    // Unlike a copy, a decoded graph comes back with its neighbour counts already worked out.
    EXPECT_TRUE(back->neighborCountValid());
}

TEST_F(HexAppGraphTest, KeyedArchivesThatMustBeRefused) {
    auto sameHex = rawGraph(1);
    sameHex->nodes.push_back(rawNode("com.example.b", Hex(0, 1)));
    auto noBundle = rawGraph(1);
    noBundle->nodes.push_back(rawNode(std::nullopt, Hex(1, 0)));
    auto noPosition = rawGraph(1);
    noPosition->nodes.push_back(rawNode("com.example.b", std::nullopt));
    auto emptyBundle = rawGraph(1);
    emptyBundle->nodes.push_back(rawNode("", Hex(1, 0)));
    auto noNodes = rawGraph(1);
    noNodes->withNodes = false;
    auto far = rawGraph(1);
    // {3, 3} touches neither of the two other icons. The record itself is well formed; it is the
    // arrangement that fails.
    far->nodes.push_back(rawNode("com.example.far", Hex(3, 3)));
    struct Case { const char* name; std::shared_ptr<RawGraph> graph; bool accepted; } cases[] = {
        {"version 1", rawGraph(1), true},
        {"no version", rawGraph(std::nullopt), true},
        {"version 2", rawGraph(2), false},
        {"two nodes on one hex", sameHex, false},
        {"a node without Bundle", noBundle, false},
        {"a node with an empty Bundle", emptyBundle, false},
        {"a node without Position", noPosition, false},
        {"no Nodes", noNodes, false},
        {"a node cut off", far, false},
    };
    WLXHexAppGraph::allowedArchiveClasses();
    for (auto& c : cases) {
        // The cases share one message, so an earlier refusal would otherwise satisfy a later case.
        logs().clear();
        auto data = plist::archivedData(c.graph);
        ASSERT_TRUE(data);
        auto g = WLXHexAppGraph::unarchive(*data);
        EXPECT_EQ(bool(g), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_TRUE(logs().contains("ERROR: invalid icon positions, resetting to default")) << c.name;
        }
    }
    // Of two nodes on one hex the first keeps it; the second is left only in the bundle index.
    logs().clear();
    EXPECT_FALSE(WLXHexAppGraph::unarchive(*plist::archivedData(sameHex)));
    EXPECT_TRUE(logs().contains("INTEGRITY ERROR: extra (bundle index) App: com.example.b: hex: {0, 1}"));
    // Two kinds of bad input: a proper archive whose root is a string instead of a graph, and
    // bytes that are no archive at all. Both give an empty result.
    EXPECT_FALSE(WLXHexAppGraph::unarchive(*plist::archivedData(plist::Value("not a graph"))));
    EXPECT_FALSE(WLXHexAppGraph::unarchive(std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(HexAppGraphTest, PropertyListForm) {
    auto g = graphOf(8);
    auto list = g->archiveToPropertyList();
    ASSERT_TRUE(list.isDictionary());
    // An entry maps the bundle identifier to an array of q and then r; app 7 stands at {-1, 2}.
    EXPECT_EQ(list.get("com.example.app7")->get(size_t(0))->asInt64(), -1);
    EXPECT_EQ(list.get("com.example.app7")->get(size_t(1))->asInt64(), 2);
    auto back = WLXHexAppGraph::unarchiveFromPropertyList(list);
    ASSERT_TRUE(back);
    for (auto& n : g->allNodes()) EXPECT_EQ(back->nodeWithBundleIdentifier(n->bundleIdentifier())->hex(), n->hex());

    // Takes 64-bit numbers so that a value beyond 32 bits can be written. (1 << 32) + 1 cut down
    // to 32 bits would be 1, giving the perfectly good hex {1, 0}, so only a range check before
    // narrowing can refuse it.
    auto pair = [](int64_t q, int64_t r) { return plist::Value::array({plist::Value(q), plist::Value(r)}); };
    auto clock = plist::Entry{kWLXClockBundleIdentifier, pair(0, 0)};
    // count is compared for accepted lists only; refused rows carry 0 as a filler.
    struct Case { const char* name; plist::Value list; bool accepted; size_t count; } cases[] = {
        {"empty", plist::Value::dictionary({}), true, 0},
        {"clock and one", plist::Value::dictionary({clock, {"com.example.a", pair(1, 0)}}), true, 2},
        {"two at one hex", plist::Value::dictionary({clock, {"com.example.a", pair(1, 0)}, {"com.example.b", pair(1, 0)}}), false, 0},
        {"three elements", plist::Value::dictionary({clock, {"com.example.a", plist::Value::array({plist::Value(1), plist::Value(0), plist::Value(0)})}}), false, 0},
        {"not numbers", plist::Value::dictionary({clock, {"com.example.a", plist::Value::array({plist::Value("1"), plist::Value(0)})}}), false, 0},
        {"not an array", plist::Value::dictionary({clock, {"com.example.a", plist::Value(1)}}), false, 0},
        {"beyond 32 bits", plist::Value::dictionary({clock, {"com.example.a", pair((int64_t(1) << 32) + 1, 0)}}), false, 0},
        {"cut off", plist::Value::dictionary({clock, {"com.example.a", pair(3, 0)}}), false, 0},
    };
    for (auto& c : cases) {
        logs().clear();
        auto got = WLXHexAppGraph::unarchiveFromPropertyList(c.list);
        EXPECT_EQ(bool(got), c.accepted) << c.name;
        if (got) {
            EXPECT_EQ(got->count(), c.count) << c.name;
        }
        if (!c.accepted) {
            EXPECT_TRUE(logs().contains("ERROR: invalid icon plist, resetting to default")) << c.name;
        }
    }
    // The root must be a dictionary: an empty array is refused although an empty dictionary is
    // accepted as a graph without nodes.
    EXPECT_FALSE(WLXHexAppGraph::unarchiveFromPropertyList(plist::Value::array({})));
}

TEST_F(HexAppGraphTest, ProgrammingErrorsStopTheProcess) {
    auto g = graphOf(8);
    auto stranger = std::make_shared<WLXHexAppNode>("com.example.stranger", Hex(4, 4));
    // Removing a node the graph does not hold is a caller's mistake and asserts, whereas removing
    // by an empty hex is quietly ignored.
    EXPECT_TRUE(kestros::testing::failsAssertion([&] { g->removeNode(stranger); }, "Assertion failure"));
    EXPECT_TRUE(kestros::testing::failsAssertion([&] { g->decrementNeighborCountsForHex({9, 9}); }, "Assertion failure"));
}

TEST_F(HexAppGraphTest, SeedFilesDecodeAsTheirNamesSay) {
    std::filesystem::path dir = WLX_HEX_GRAPH_CORPUS;
    auto read = [&](const char* name) {
        // Binary mode keeps the bytes as stored, without newline translation on platforms that do
        // it.
        std::ifstream in(dir / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    auto field = WLXHexAppGraph::unarchive(read("field.archive"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->count(), 8u);
    EXPECT_EQ(field->nodeWithBundleIdentifier("com.example.app7")->hex(), Hex(-1, 2));
    EXPECT_TRUE(WLXHexAppGraph::unarchive(read("no-version.archive")));
    for (auto name : {"version-2.archive", "same-hex.archive", "no-bundle.archive", "no-position.archive",
                      "no-nodes.archive", "island.archive"})
        EXPECT_FALSE(WLXHexAppGraph::unarchive(read(name))) << name;
    auto list = plist::decode(read("default.plist"));
    ASSERT_TRUE(list);
    auto defaults = WLXHexAppGraph::unarchiveFromPropertyList(*list);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->count(), 4u);
    for (auto name : {"three-elements.plist", "shared-hex.plist"}) {
        auto v = plist::decode(read(name));
        // The list has to decode as a property list first, so the refusal that follows comes from
        // its contents and not from an unreadable file.
        ASSERT_TRUE(v) << name;
        EXPECT_FALSE(WLXHexAppGraph::unarchiveFromPropertyList(*v)) << name;
    }
}

// ---- Golden arrangements ----
//
// Removals one after another, drags (preview, then lifted and committed) and additions onto
// lonely hexes, on fields of 20 and 37 apps, replayed and compared with a table of where every
// displaced icon stands and what the delegate heard. Each line names the edit and lists, by app,
// the icons that no longer stand where the successive additions placed them.

namespace {

std::string qr(Hex h) { return std::to_string(h.q) + "," + std::to_string(h.r); }

// Shortens names for the table: the clock becomes "clock", com.example.app10 becomes "a10", and
// another identifier is kept whole.
std::string appName(const std::string& bundle) {
    if (bundle == kWLXClockBundleIdentifier) return "clock";
    const std::string prefix = "com.example.app";
    return bundle.rfind(prefix, 0) == 0 ? "a" + bundle.substr(prefix.size()) : bundle;
}

// Apps away from their placement, in app order: "a10@1,0 a7@0,1"; "-" for none.
std::string displacement(WLXHexAppGraph& g, const std::vector<Hex>& placed) {
    std::string s;
    for (size_t i = 0; i < placed.size(); ++i) {
        auto n = g.nodeWithBundleIdentifier(app(i));
        // A removed app is left out, just like one that never moved, so the removal itself shows
        // only in the name of the line.
        if (!n || n->hex() == placed[i]) continue;
        s += (s.empty() ? "" : " ") + appName(n->bundleIdentifier()) + "@" + qr(n->hex());
    }
    return s.empty() ? "-" : s;
}

// Lists just the moved icons, in the recorder's string order, so a10 comes before a7 here while
// displacement() goes by app number.
std::string heard(const Report& r) {
    std::string s;
    for (auto& m : r.moved) s += (s.empty() ? "" : " ") + appName(m);
    return s.empty() ? "-" : s;
}

// Must run before any edit, while every app is still present, since the lookup is not checked. It
// takes the place of kPlacement for fields of more than 20 apps.
std::vector<Hex> placementOf(WLXHexAppGraph& g, size_t apps) {
    std::vector<Hex> out;
    for (size_t i = 0; i < apps; ++i) out.push_back(g.nodeWithBundleIdentifier(app(i))->hex());
    return out;
}

}  // namespace

TEST_F(HexAppGraphTest, EditsGiveTheArrangementsOfTheGoldenTable) {
    std::vector<std::string> lines;
    auto sound = [&](WLXHexAppGraph& g, const std::string& what) {
        EXPECT_TRUE(g.integrityCheck()) << what;
    };
    // Every icon removed in turn from a full field: the gap closes from behind.
    for (size_t apps : {20u, 37u}) {
        // An untouched field of the same size supplies the starting hexes; the edits are made on
        // separate graphs.
        auto reference = graphOf(apps);
        auto placed = placementOf(*reference, apps);
        // Starts at 1 because removing the clock is refused.
        for (size_t i = 1; i < apps; ++i) {
            auto g = graphOf(apps);
            recorder->last = {};
            g->removeNodeAtHex(placed[i]);
            std::string what = std::to_string(apps) + " remove " + appName(app(i));
            sound(*g, what);
            lines.push_back(what + ": " + displacement(*g, placed) + " | heard " + heard(recorder->last));
        }
    }
    // Removals one after another on one field: each report names only what that removal moved.
    {
        auto g = graphOf(37);
        auto placed = placementOf(*g, 37);
        // Steps through the field in strides of 11: 11, 22, 33, then 44 % 37 = 7, 18 and so on. 37
        // is prime, so the 14 steps never hit the same app twice or reach index 0.
        for (size_t k = 1; k <= 14; ++k) {
            size_t i = (k * 11) % 37;
            auto n = g->nodeWithBundleIdentifier(app(i));
            if (!n || n->hex().isZero()) continue;
            recorder->last = {};
            g->removeNode(n);
            std::string what = "37 then remove " + appName(app(i));
            sound(*g, what);
            // The displacement is measured against the first arrangement and so adds up from one
            // removal to the next, while the heard part covers this removal alone.
            lines.push_back(what + ": " + displacement(*g, placed) + " | heard " + heard(recorder->last));
        }
    }
    // Drags: onto the hexes of other icons and onto empty hexes beyond the field, previewed and
    // then lifted where the preview put the icon.
    for (size_t apps : {20u, 37u}) {
        auto reference = graphOf(apps);
        auto placed = placementOf(*reference, apps);
        // {3, -1} lies in ring 3 and the other four in ring 4. A field of 20 has just {-1, 3} in
        // ring 3, so there all five are free.
        std::vector<Hex> empties = {{4, 0}, {-4, 4}, {0, -4}, {3, -1}, {-2, 4}};
        // All 19 icons of the small field are dragged, but every third one of the large field: 1,
        // 4, 7 up to 34.
        for (size_t i = 1; i < apps; i += (apps == 20 ? 1 : 3)) {
            std::vector<Hex> targets;
            // Spreads the targets over near and far icons: for app 1 of 20 they are the hexes of
            // apps 4, 8 and 7. The filter drops the clock's hex, as for app 17, where 20 % 20 = 0,
            // and the icon's own.
            for (size_t j : {(i + 3) % apps, (i + 7) % apps, (i * 5 + 2) % apps})
                if (j != 0 && j != i) targets.push_back(placed[j]);
            targets.push_back(empties[i % empties.size()]);
            for (Hex t : targets) {
                // A fresh field per target keeps the drags independent of one another.
                auto g = graphOf(apps);
                auto node = g->nodeWithBundleIdentifier(app(i));
                std::string what = std::to_string(apps) + " drag " + appName(app(i)) + " to " + qr(t);
                recorder->last = {};
                g->moveNode(node, t, false);
                // Taken down before the finger lifts, because the final move can seat the icon
                // elsewhere.
                std::string preview = displacement(*g, placed) + " | heard " + heard(recorder->last);
                g->moveNode(node, node->hex(), true);
                g->commitMove();
                sound(*g, what);
                lines.push_back(what + ": " + preview + " || lifted " + displacement(*g, placed));
            }
        }
    }
    // Islands held to the field by one icon: removing that icon leaves them cut off, and their
    // icons are re-seated onto the field (the plain gap closing would leave them where they are).
    struct Island {
        const char* name;
        std::vector<Hex> placed;  // app0 (the clock), app1, ...
        Hex removed;
    };
    // In both layouts the three icons beyond the link touch one another and so keep two neighbours
    // each after the removal. None is lonely; they are merely cut off, which is the case that
    // needs the connectivity search.
    const Island islands[] = {
        {"right", {{0, 0}, {-1, 1}, {0, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, 0}, {2, 0}, {3, 0}, {3, -1}, {4, -1}}, {2, 0}},
        {"below", {{0, 0}, {-1, 1}, {0, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, 0}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {-1, 2}}, {0, 2}},
    };
    for (auto& island : islands) {
        plist::Dictionary d;
        // Goes through the property list because it takes the hexes as given. Added one by one,
        // the icon for {2, 0} would have a single neighbour at that moment and be re-seated.
        for (size_t i = 0; i < island.placed.size(); ++i)
            d.set(app(i), plist::Value::array({plist::Value(int64_t(island.placed[i].q)), plist::Value(int64_t(island.placed[i].r))}));
        auto g = WLXHexAppGraph::unarchiveFromPropertyList(std::move(d).freeze());
        ASSERT_TRUE(g) << island.name;
        g->setDelegate(recorder);
        recorder->last = {};
        g->removeNodeAtHex(island.removed);
        std::string what = std::string("island ") + island.name + " remove " + qr(island.removed);
        sound(*g, what);
        lines.push_back(what + ": " + displacement(*g, island.placed) + " | heard " + heard(recorder->last));
    }
    // A move made final at once (no preview first): the icon put on an empty or pushed hex is
    // re-seated when it is left lonely there.
    {
        auto reference = graphOf(20);
        auto placed = placementOf(*reference, 20);
        // Ten icons with four targets each. The last target is the hex of the app five further on;
        // for app 15 that would be the clock, 20 % 20 = 0, so app 1's hex is used.
        for (size_t i = 1; i < 20; i += 2)
            for (Hex t : {Hex(4, 0), Hex(-4, 4), Hex(0, -4), placed[(i + 5) % 20 == 0 ? 1 : (i + 5) % 20]}) {
                auto g = graphOf(20);
                std::string what = "20 move " + appName(app(i)) + " to " + qr(t) + " final";
                recorder->last = {};
                g->moveNode(g->nodeWithBundleIdentifier(app(i)), t, true);
                g->commitMove();
                sound(*g, what);
                lines.push_back(what + ": " + displacement(*g, placed) + " | heard " + heard(recorder->last));
            }
    }
    // Additions onto hexes with fewer than two neighbours are re-seated and committed there.
    for (auto [apps, h] : std::vector<std::pair<size_t, Hex>>{{8, {3, 0}}, {8, {0, 3}}, {8, {-3, 0}}, {8, {2, 2}},
                                                             {8, {-1, -2}}, {8, {4, -4}}, {2, {3, 0}}, {2, {0, 3}},
                                                             {2, {-3, 0}}, {2, {2, -3}}}) {
        auto g = graphOf(apps);
        auto placed = placementOf(*g, apps);
        auto n = std::make_shared<WLXHexAppNode>("com.example.lonely", h);
        // The addition succeeds even though the node does not stay on the hex it asked for.
        ASSERT_TRUE(g->addNode(n));
        std::string what = std::to_string(apps) + " add at " + qr(h);
        sound(*g, what);
        // The re-seating is already committed, so a later revert has nothing to undo for this
        // node.
        EXPECT_FALSE(n->moved()) << what;
        lines.push_back(what + ": lands " + qr(n->hex()) + ", " + displacement(*g, placed));
    }

    std::string text;
    for (auto& l : lines) text += l + "\n";
    auto golden = std::filesystem::path(WLX_HEX_GRAPH_GOLDEN_DIR) / "graph-edits.txt";
    // Setting the variable to anything, even an empty value, rewrites the table from the current
    // results and skips the comparison, so the test must be run again without it to check
    // anything.
    if (std::getenv("WLX_UPDATE_GOLDEN")) {
        std::ofstream(golden) << text;
        GTEST_SKIP() << "wrote " << golden;
    }
    std::ifstream in(golden);
    ASSERT_TRUE(in) << golden;
    std::vector<std::string> expected;
    for (std::string l; std::getline(in, l);) expected.push_back(l);
    // Stops here if the numbers differ, which keeps the indexing below within both lists. Lines
    // are matched by position, so an edit inserted or reordered above requires the table to be
    // written anew.
    ASSERT_EQ(expected.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
}
