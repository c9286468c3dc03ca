/*
 * Places icons through the uniform, warped, composite, overview and transition layouts and checks
 * their centres, diameters and the hex found under a point. Expected positions start from a side
 * of 27.5 points: one step in q is 47.631397 points across, one step in r is 23.815699 across and
 * 41.25 down. Warp tests write table files under the device root and open them from there, while a
 * stub layout with fixed answers shows how a composite chooses, mixes and drives its two parts.
 * Offsets, targets and the screen variant are mutable state, so the order of setters and queries
 * within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "Whirlex/UI/Hexton/Layout/WLXInterpolatedHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXOverviewHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXUniformHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXWarpCache.h"
#include "Whirlex/UI/Hexton/Layout/WLXWarpCacheWriter.h"
#include "Whirlex/UI/Hexton/Layout/WLXWarpedHexLayout.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ExpectAssertion.h"
#include "kestros/ui/Screen.h"

using namespace whirlex;
using namespace kestros;
using WLX::Hex;

namespace {

class HexLayoutTest : public kestros::testing::DeviceTest {
protected:
    // The screen is shared, and its variant decides which table file a warped layout loads.
    // Putting Regular back here, also after a failed ASSERT, keeps a switch to Compact from
    // reaching the next test.
    void TearDown() override {
        ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
        DeviceTest::TearDown();
    }
    // A 4 x 3 table: diameter 80 + column, dx = column / 4, dy = row / 2 (pixels).
    static std::vector<uint8_t> smallTable() {
        // A 16-byte header and 12 entries of three floats make 160 bytes. Tests that cut the table
        // rely on this: one byte less spoils the last entry, 12 less remove it.
        return WLXWarpCacheBytes(4, 3, 136, 170, [](uint32_t c, uint32_t r) {
            return WLXWarpEntry{80.0f + float(c), float(c) * 0.25f, float(r) * 0.5f};
        });
    }
    std::filesystem::path write(const std::string& devicePath, const std::vector<uint8_t>& bytes) {
        auto p = root::path(devicePath);
        std::filesystem::create_directories(p.parent_path());
        // The stream is a temporary, so it is flushed and closed when this statement ends. The
        // caller can open the returned path at once and see all the bytes. Opening also empties
        // the file an earlier case left under the same name.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    std::shared_ptr<WLXWarpedHexLayout> warped(std::shared_ptr<WLXUniformHexLayout> source) {
        auto opened = WLXMappedWarpCache::open(write("/tmp/test.warpcache", smallTable()));
        // An ASSERT cannot be used in a function that returns a value, so a failed opening is only
        // recorded here and execution goes on.
        EXPECT_TRUE(opened.cache);
        // Two pixels to the point: a table diameter of 80 pixels shows as 40 points, a
        // displacement of 0.75 pixels as 0.375 points.
        return std::make_shared<WLXWarpedHexLayout>(std::move(source), std::move(opened.cache), 2.0f);
    }
};

// Progress handed to it and a fixed answer, to see which layout a composite asks.
struct Probe : WLXHexLayout {
    float id;
    std::vector<float> progress;
    Hex hex;
    explicit Probe(float i, Hex h = {}) : id(i), hex(h) {}
    // The base still stores the progress; the list adds how often and with which values a
    // composite called, which the stored value alone could not tell.
    void setPercentComplete(float p) override {
        WLXHexLayout::setPercentComplete(p);
        progress.push_back(p);
    }
    // Centre (id, -id) and diameter 10 * id tell which probe answered, or in what proportion two
    // were mixed. The fixed 0.25 would show up if a composite passed on a part's progress in place
    // of its own.
    WLXHexLayoutAttributes layoutAttributesForItemAtHex(Hex) override {
        WLXHexLayoutAttributes a;
        a.float3[0] = id;
        a.float3[1] = -id;
        a.float3[2] = id * 10;
        a.percentComplete = 0.25f;
        return a;
    }
    Hex hexAtPoint(WLXPoint) override { return hex; }
};

}  // namespace

TEST_F(HexLayoutTest, UniformGridAndItsInverse) {
    WLXUniformHexLayout u;
    EXPECT_FLOAT_EQ(u.hexSideSize(), 27.5f);
    EXPECT_FLOAT_EQ(u.defaultPixelDiameter(), 40.0f);
    struct Case { Hex h; float x, y; } cases[] = {
        {{0, 0}, 0, 0}, {{1, 0}, 47.631397f, 0}, {{0, 1}, 23.815699f, 41.25f}, {{-2, 1}, -71.44709f, 41.25f},
        {{3, -4}, 47.631397f, -165.0f},
    };
    for (auto& c : cases) {
        auto a = u.layoutAttributesForItemAtHex(c.h);
        EXPECT_NEAR(a.center().x, c.x, 1e-4) << c.h.description();
        EXPECT_NEAR(a.center().y, c.y, 1e-4) << c.h.description();
        EXPECT_FLOAT_EQ(a.diameter(), 40.0f);
        EXPECT_EQ(a.percentComplete, 0.0f);
        EXPECT_EQ(u.hexAtPoint(a.center()), c.h);
        // The shift is about 14.1 points, less than the 23.8 from a centre to the nearest edge, so
        // the point stays in the cell whatever its direction.
        EXPECT_EQ(u.hexAtPoint({a.center().x + 10, a.center().y - 10}), c.h) << "inside the cell";
    }
    EXPECT_EQ(u.centeredHex(), Hex());
    u.setContentOffset({100, 100});
    EXPECT_FLOAT_EQ(u.layoutAttributesForItemAtHex({1, 0}).center().x, 47.631397f) << "offset not applied";

    WLXScrollableUniformHexLayout s;
    // The scrollable layout subtracts the offset: scrolled by one step in q, hex (1, 0) lies at
    // zero and becomes the centred one.
    s.setContentOffset({47.631397f, 0});
    EXPECT_NEAR(s.layoutAttributesForItemAtHex({1, 0}).center().x, 0, 1e-4);
    EXPECT_EQ(s.centeredHex(), Hex(1, 0));
    // Both sizes checked fit side = (diameter + 15) / 2: 40 gives 27.5 and 60 gives 37.5.
    EXPECT_EQ(WLXUniformHexLayout(60).hexSideSize(), 37.5f);
}

TEST_F(HexLayoutTest, WarpTableChecksItsHeader) {
    auto good = smallTable();
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    // Writes width and height in little-endian order and leaves the rest zero. The zero-size cases
    // carry 64 spare bytes, so length cannot be what refuses them. The huge case is about
    // wrap-around: 0xFFFFFFFF squared is 1 in 32 bits, so a size worked out there would be 16 + 12
    // = 28 bytes, and the 40 bytes given would pass.
    auto header = [](uint32_t w, uint32_t h, size_t extra) {
        std::vector<uint8_t> b(16 + extra, 0);
        for (int i = 0; i < 4; ++i) {
            b[size_t(i)] = uint8_t(w >> (8 * i));
            b[size_t(4 + i)] = uint8_t(h >> (8 * i));
        }
        return b;
    };
    struct Case { const char* name; std::vector<uint8_t> bytes; bool ok; } cases[] = {
        {"sound", good, true},
        {"one byte short", truncated, false},
        {"shorter than its header", {2, 0, 0, 0, 2, 0}, false},
        {"empty", {}, false},
        {"zero width", header(0, 3, 64), false},
        {"zero height", header(3, 0, 64), false},
        {"declares more than 32 bits of entries", header(0xFFFFFFFFu, 0xFFFFFFFFu, 24), false},
        {"trailing bytes", [&] { auto b = good; b.resize(b.size() + 5); return b; }(), true},
    };
    for (auto& c : cases) {
        auto t = WLXWarpTable::fromBytes(c.bytes);
        EXPECT_EQ(bool(t), c.ok) << c.name;
        auto opened = WLXMappedWarpCache::open(write("/tmp/case.warpcache", c.bytes));
        EXPECT_EQ(bool(opened.cache), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(opened.failure, WLXMappedWarpCache::Failure::Invalid) << c.name;
        }
    }
    auto t = WLXWarpTable::fromBytes(good);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->info().sw, 136u);
    EXPECT_EQ(t->info().sh, 170u);
    EXPECT_FLOAT_EQ(t->entry(2, 1).diameter, 82.0f);
    EXPECT_FLOAT_EQ(t->entry(99, 99).dy, 1.0f) << "clamped to the last row and column";
    // A path that cannot be opened is told apart from bad contents: Open here, Invalid for the
    // refused tables above.
    EXPECT_EQ(WLXMappedWarpCache::open(root::path("/tmp/absent.warpcache")).failure, WLXMappedWarpCache::Failure::Open);
}

TEST_F(HexLayoutTest, WarpMirrorsTheQuadrantAndClampsToItsEdge) {
    auto source = std::make_shared<WLXUniformHexLayout>();
    auto w = warped(source);
    // Traced for (0, 1): its centre (23.8, 41.25) is (47.6, 82.5) in pixels, past column 3 and row
    // 2, so the lookup clamps to entry (3, 2) with diameter 83, dx 0.75 and dy 1. Halved into
    // points these are 41.5, 0.375 and 0.5. Negative coordinates use the same entry with the
    // displacement turned round.
    struct Case { Hex h; float x, y, d; } cases[] = {
        {{0, 0}, 0, 0, 40.0f},                                // entry (0,0): no displacement
        {{1, 0}, 47.631397f + 0.375f, 0, 41.5f},              // beyond the last column
        {{-1, 0}, -47.631397f - 0.375f, 0, 41.5f},            // mirrored in x
        {{0, 1}, 23.815699f + 0.375f, 41.25f + 0.5f, 41.5f},  // last column and row
        {{0, -1}, -23.815699f - 0.375f, -41.25f - 0.5f, 41.5f},
    };
    for (auto& c : cases) {
        auto a = w->layoutAttributesForItemAtHex(c.h);
        EXPECT_NEAR(a.center().x, c.x, 1e-4) << c.h.description();
        EXPECT_NEAR(a.center().y, c.y, 1e-4) << c.h.description();
        EXPECT_NEAR(a.diameter(), c.d, 1e-4) << c.h.description();
    }
    // The warp applies the scroll itself.
    w->setContentOffset({47.631397f, 0});
    // Scrolled to zero, the hex meets entry (0, 0), which displaces nothing. If the source applied
    // the offset as well, the icon would end up near -48.
    EXPECT_NEAR(w->layoutAttributesForItemAtHex({1, 0}).center().x, 0, 1e-4);
    EXPECT_EQ(w->centeredHex(), Hex(1, 0));
    w->setContentOffset({0, 0});
    // One step of inversion with the displacement at the warped point: entry (2,1).
    auto u = w->unwarpPoint({1.2f, 0.6f});
    // The point is (2.4, 1.2) in pixels, so it meets dx and dy of 0.5 pixels each. Taking off 0.25
    // points on both axes leaves (0.95, 0.35).
    EXPECT_NEAR(u.x, 0.95f, 1e-5);
    EXPECT_NEAR(u.y, 0.35f, 1e-5);
    // This result stays in pixels and each part has the sign of its argument: -1.2 gives -0.5, 0.6
    // gives 0.5, and -3 gives -82. The size of the third argument does not enter, as the diameter
    // comes from the table.
    auto pixel = w->warpPixelForPoint(-1.2f, 0.6f, -3.0f);
    EXPECT_FLOAT_EQ(pixel.float3[0], -0.5f);
    EXPECT_FLOAT_EQ(pixel.float3[1], 0.5f);
    EXPECT_FLOAT_EQ(pixel.float3[2], -82.0f);
    EXPECT_EQ(w->hexAtPoint({48.0f, 0}), Hex(1, 0));
    // A zero source diameter stays zero.
    source->setDiameter(0);
    EXPECT_EQ(w->layoutAttributesForItemAtHex({1, 0}).diameter(), 0.0f);
    EXPECT_FLOAT_EQ(w->defaultPixelDiameter(), 40.0f);
}

// The push of 30 points is larger than the 23.8 from a cell's centre to its side edge. Hex (1, 0)
// is therefore shown at x = 77.6, nearer to the plain centre at 95.3 than to its own at 47.6, and
// a hit test that did not undo the warp would miss it. The hexes cover both signs of x and y, so
// the mirrored quadrants are inverted too.
TEST_F(HexLayoutTest, TouchesFindTheHexOfTheIconShownUnderThem) {
    // A strong push outward: 60 pixels (30 points) in x and y everywhere.
    auto bytes = WLXWarpCacheBytes(8, 8, 0, 0, [](uint32_t, uint32_t) { return WLXWarpEntry{80, 60, 60}; });
    auto opened = WLXMappedWarpCache::open(write("/tmp/strong.warpcache", bytes));
    ASSERT_TRUE(opened.cache);
    WLXWarpedHexLayout w(std::make_shared<WLXUniformHexLayout>(), std::move(opened.cache), 2.0f);
    for (Hex h : {Hex(1, 0), Hex(-1, 0), Hex(0, 1), Hex(1, -1), Hex(-2, 1)}) {
        auto shown = w.layoutAttributesForItemAtHex(h).center();
        EXPECT_EQ(w.hexAtPoint(shown), h) << h.description() << " shown at " << shown.x << "," << shown.y;
    }
}

TEST_F(HexLayoutTest, TheInstalledTableIsChosenByDeviceSizeAndACorruptOneIsLeftOut) {
    write("/System/Library/Whirlex/large.warpcache", smallTable());
    auto good = std::make_shared<WLXWarpedHexLayout>(std::make_shared<WLXUniformHexLayout>());
    EXPECT_TRUE(good->hasWarpTable());
    EXPECT_EQ(good->warpInfo().w, 4u);

    ui::Screen::main().setVariant(ui::DeviceVariant::Compact);
    EXPECT_STREQ(WLXWarpedHexLayout::warpCacheResourceName(), "small");
    auto bad = smallTable();
    // The last entry goes while the header still declares 4 x 3, so the file opens but fails the
    // length check. The layout must then log it and answer as the plain source does.
    bad.resize(bad.size() - 12);
    write("/System/Library/Whirlex/small.warpcache", bad);
    auto source = std::make_shared<WLXUniformHexLayout>();
    WLXWarpedHexLayout corrupt(source);
    EXPECT_FALSE(corrupt.hasWarpTable());
    EXPECT_TRUE(logs().contains("WLXWarpedHexLayout: ignoring the warp cache"));
    auto a = corrupt.layoutAttributesForItemAtHex({1, 0});
    EXPECT_FLOAT_EQ(a.center().x, source->layoutAttributesForItemAtHex({1, 0}).center().x);
    EXPECT_FLOAT_EQ(a.diameter(), 40.0f);
    EXPECT_EQ(corrupt.hexAtPoint({48, 0}), Hex(1, 0));

    std::filesystem::remove(root::path("/System/Library/Whirlex/small.warpcache"));
    // A missing file is treated more strictly than a corrupt one: construction fails an assertion
    // instead of falling back to the source layout.
    EXPECT_TRUE(kestros::testing::failsAssertion([&] { WLXWarpedHexLayout missing(source); },
                                                 "-[WLXWarpedHexLayout initWithSourceLayout:]"));
    EXPECT_TRUE(logs().contains("fstat failed, errno=No such file or directory"));
}

TEST_F(HexLayoutTest, InterpolationMixesTheTwoLayouts) {
    auto start = std::make_shared<Probe>(1, Hex(0, 0)), end = std::make_shared<Probe>(3, Hex(2, 0));
    WLXInterpolatedHexLayout l(start, end);
    // Progress is clamped to 0..1 before mixing, so -0.5 acts as 0 and 1.5 as 1. At 0.5 the centre
    // is 1 + (3 - 1) * 0.5 = 2 and the diameter is halfway between 10 and 30. The reported
    // progress is the clamped value.
    struct Case { float t; float x, d, pc; } cases[] = {
        {-0.5f, 1, 10, 0}, {0, 1, 10, 0}, {0.5f, 2, 20, 0.5f}, {1, 3, 30, 1}, {1.5f, 3, 30, 1},
    };
    for (auto& c : cases) {
        l.setPercentComplete(c.t);
        auto a = l.layoutAttributesForItemAtHex({});
        EXPECT_FLOAT_EQ(a.center().x, c.x) << c.t;
        EXPECT_FLOAT_EQ(a.diameter(), c.d) << c.t;
        EXPECT_FLOAT_EQ(a.percentComplete, c.pc) << c.t;
    }
    l.setPercentComplete(0);
    EXPECT_EQ(l.hexAtPoint({}), Hex(0, 0));
    l.setPercentComplete(1);
    EXPECT_EQ(l.hexAtPoint({}), Hex(2, 0));
    // The probes answer (0, 0) and (2, 0), so 0.4 mixes to q = 0.8, which rounds to 1, and 0.2 to
    // q = 0.4, which rounds to 0.
    l.setPercentComplete(0.4f);
    EXPECT_EQ(l.hexAtPoint({}), Hex(1, 0)) << "centres mixed on the unit plane, then rounded";
    l.setPercentComplete(0.2f);
    EXPECT_EQ(l.hexAtPoint({}), Hex(0, 0));

    // A start marked this way keeps its own offset while the end follows the scroll. The target
    // hex is not covered by the flag and reaches both.
    l.setStartContentOffsetInvarient(true);
    l.setContentOffset({5, 6});
    EXPECT_EQ(start->contentOffset().x, 0.0f);
    EXPECT_EQ(end->contentOffset().x, 5.0f);
    l.setTargetHex({4, -1});
    EXPECT_EQ(start->targetHex(), Hex(4, -1));
    EXPECT_EQ(end->targetHex(), Hex(4, -1));
    WLXInterpolatedHexLayout none;
    none.setPercentComplete(0.5f);
    EXPECT_EQ(none.layoutAttributesForItemAtHex({}).diameter(), 0.0f) << "absent layouts count as all zero";
    EXPECT_EQ(none.defaultPixelDiameter(), 0.0f);
    EXPECT_NE(l.description().find(" -> "), std::string::npos);
}

TEST_F(HexLayoutTest, TwoPhaseRunsTheStartThenTheEnd) {
    auto start = std::make_shared<Probe>(1), end = std::make_shared<Probe>(3);
    WLXTwoPhaseHexLayout l(start, end);
    EXPECT_FLOAT_EQ(l.transitionPercentage(), 0.5f);
    EXPECT_FLOAT_EQ(l.defaultPixelDiameter(), 40.0f);
    // Each phase gets its own 0..1 progress, split at 0.5: 0.25 drives the start with 0.25 / 0.5,
    // and 0.75 drives the end with (0.75 - 0.5) / 0.5. The split point itself already belongs to
    // the end, at progress 0.
    struct Case { float p; float chosen; float driven; } cases[] = {{0.25f, 1, 0.5f}, {0.5f, 3, 0}, {0.75f, 3, 0.5f}};
    for (auto& c : cases) {
        // The lists grow with every call, so they are emptied for each case. Exactly one entry
        // afterwards means that the chosen phase was driven once, and it makes driven[0] valid to
        // read.
        start->progress.clear();
        end->progress.clear();
        l.setPercentComplete(c.p);
        auto a = l.layoutAttributesForItemAtHex({});
        EXPECT_FLOAT_EQ(a.center().x, c.chosen) << c.p;
        EXPECT_FLOAT_EQ(a.percentComplete, c.p) << c.p;
        auto& driven = c.chosen == 1 ? start->progress : end->progress;
        ASSERT_EQ(driven.size(), 1u) << c.p;
        EXPECT_FLOAT_EQ(driven[0], c.driven) << c.p;
    }
    l.setEndContentOffsetInvarient(true);
    l.setContentOffset({1, 2});
    EXPECT_EQ(start->contentOffset().y, 2.0f);
    EXPECT_EQ(end->contentOffset().y, 0.0f);
    // The target reaches both phases.
    l.setTargetHex({2, -1});
    EXPECT_EQ(l.targetHex(), Hex(2, -1));
    EXPECT_EQ(start->targetHex(), Hex(2, -1));
    EXPECT_EQ(end->targetHex(), Hex(2, -1));
}

TEST_F(HexLayoutTest, OverviewFitsTheFieldAndFallsOffTowardTheEdges) {
    WLXOverviewHexLayout o;
    o.updateWithBounds(kestros::ui::Rect(0, 0, 156, 195));
    EXPECT_EQ(o.quadrantSize(), (WLXSize{78, 97.5f}));
    o.updateWithNormalizedGraphQuadrantSize({3.4641016f, 3.0f});
    auto a = o.layoutAttributesForItemAtHex({1, 0});
    // needW = 27.5 * 4.4641016 = 122.76 > 78; needH = 110 > 97.5: scale = min(0.6354, 0.8864).
    float scale = 78.0f / (27.5f * (3.4641016f + 1));
    EXPECT_FLOAT_EQ(o.scale(), scale);
    EXPECT_NEAR(a.center().x, 47.631397f * scale, 1e-4);
    EXPECT_NEAR(a.diameter(), 40.0f * scale, 1e-4);
    EXPECT_EQ(o.hexAtPoint(a.center()), Hex(1, 0));

    // `factor` is only a flag: 1 expects no falloff, 0 the formula below. At 0.5 the icon's x of
    // about 30.3 is 0.388 of the quadrant's 78, so its diameter drops from 25.4 to about 20.5.
    // Falloffs of 0, 1 and above 1 leave the size alone.
    struct Case { float falloff; float factor; } cases[] = {{0, 1}, {1, 1}, {1.5f, 1}, {0.5f, 0}};
    for (auto& c : cases) {
        o.setFalloffPercentage(c.falloff);
        float d = o.layoutAttributesForItemAtHex({1, 0}).diameter();
        float x = 47.631397f * scale;
        float expected = c.factor == 1 ? 40.0f * scale : 40.0f * scale * (0.5f + 0.5f * (1 - x / 78.0f));
        EXPECT_NEAR(d, expected, 1e-3) << c.falloff;
        EXPECT_NEAR(o.layoutAttributesForItemAtHex({0, 0}).diameter(), 40.0f * scale, 1e-4) << "the centre keeps its size";
    }
    // A zero quadrant: the distance term is 0.
    WLXOverviewHexLayout z;
    z.setFitsToQuadrantSize(false);
    z.setFalloffPercentage(0.5f);
    EXPECT_FLOAT_EQ(z.layoutAttributesForItemAtHex({3, 0}).diameter(), 40.0f);
    z.setDiameterScale(0.5f);
    EXPECT_FLOAT_EQ(z.layoutAttributesForItemAtHex({3, 0}).diameter(), 20.0f);
    // A small field is not scaled beyond the maximum.
    WLXOverviewHexLayout small;
    small.updateWithBounds(kestros::ui::Rect(0, 0, 156, 195));
    small.updateWithNormalizedGraphQuadrantSize({0.5f, 0.5f});
    small.setMaxScale(0.8f);
    // The result is dropped on purpose: scale() is read after a layout query here and below, so
    // the test does not count on the setters alone to refresh it.
    small.layoutAttributesForItemAtHex({});
    EXPECT_FLOAT_EQ(small.scale(), 0.8f);
    // A field that fits keeps the maximum scale, also above 1.
    small.setMaxScale(2);
    small.layoutAttributesForItemAtHex({});
    // The field needs 27.5 * 1.5 = 41.25 points, which fits both 78 and 97.5. The width ratio
    // would be 1.89, yet 2 is expected: a side's ratio counts only when the field overflows that
    // side at scale 1.
    EXPECT_FLOAT_EQ(small.scale(), 2.0f);
    // A field that overflows one side only shrinks too, by that side's ratio (side 27.5).
    struct OneSide { const char* side; WLXSize graph; float scale; } oneSide[] = {
        {"width", {3.4641016f, 1}, 78.0f / (27.5f * 4.4641016f)},
        {"height", {1, 3.0f}, 97.5f / (27.5f * 4)},
    };
    for (auto& c : oneSide) {
        WLXOverviewHexLayout l;
        l.updateWithBounds(kestros::ui::Rect(0, 0, 156, 195));
        l.updateWithNormalizedGraphQuadrantSize(c.graph);
        l.layoutAttributesForItemAtHex({});
        EXPECT_FLOAT_EQ(l.scale(), c.scale) << c.side;
    }
}

TEST_F(HexLayoutTest, FullScreenSingularityAndSetupTransition) {
    WLXFullScreenIconHexLayout f;
    // About 249.7 for the 156 x 195 screen. A circle with this diameter, centred on the screen,
    // reaches its corners, so the target icon covers everything. Other hexes move apart by the
    // same factor, 249.7 / 40.
    double diagonal = std::sqrt(156.0 * 156.0 + 195.0 * 195.0);
    f.setTargetHex({1, 0});
    auto t = f.layoutAttributesForItemAtHex({1, 0});
    EXPECT_FLOAT_EQ(t.center().x, 0);
    EXPECT_FLOAT_EQ(t.center().y, 0);
    EXPECT_FLOAT_EQ(t.diameter(), float(diagonal));
    auto n = f.layoutAttributesForItemAtHex({2, 0});
    EXPECT_NEAR(n.center().x, 47.631397f * float(diagonal / 40), 1e-2);
    EXPECT_EQ(f.hexAtPoint(n.center()), Hex(2, 0));
    EXPECT_EQ(f.hexAtPoint({0, 0}), Hex(1, 0));
    // Two distinct hexes were queried, and hit tests add nothing. Cached positions are relative to
    // the target, so changing it must empty the cache or (1, 0) would still be reported at the
    // middle.
    EXPECT_EQ(f.cachedAttributesCount(), 2u);
    f.setTargetHex({0, 0});
    EXPECT_EQ(f.cachedAttributesCount(), 0u);
    EXPECT_NEAR(f.layoutAttributesForItemAtHex({1, 0}).center().x, 47.631397f * float(diagonal / 40), 1e-2);

    WLXSingularityLayout s;
    s.setContentOffset({3, -4});
    // The hex has no influence here: any icon shrinks to diameter 1 at the content origin, which
    // the offset (3, -4) puts at (-3, 4).
    auto a = s.layoutAttributesForItemAtHex({7, 7});
    EXPECT_EQ(a.center().x, -3.0f);
    EXPECT_EQ(a.center().y, 4.0f);
    EXPECT_EQ(a.diameter(), 1.0f);
    EXPECT_EQ(s.hexAtPoint({50, 50}), Hex());

    auto reference = std::make_shared<WLXScrollableUniformHexLayout>();
    WLXGuidelTransitionIconLayout g(reference);
    auto pulled = g.layoutAttributesForItemAtHex({1, 0});
    float r = 47.631397f;
    // The pull grows with distance: at r = 47.63 the factor is 1 - 0.5 * 47.63 / 156 = 0.847,
    // which brings the icon in to about 40.4 while its diameter stays.
    EXPECT_NEAR(pulled.center().x, r * (1 - 0.5f * r / 156.0f), 1e-3);
    EXPECT_NEAR(pulled.center().y, 0, 1e-4);
    EXPECT_FLOAT_EQ(pulled.diameter(), 40.0f);
    g.setContentOffset({47.631397f, 0});
    EXPECT_NEAR(g.layoutAttributesForItemAtHex({1, 0}).center().x, 0, 1e-3) << "the offset reaches the reference";
    g.setTargetHex({2, 2});
    EXPECT_EQ(reference->targetHex(), Hex(2, 2));
    EXPECT_EQ(g.hexAtPoint({100, 100}), Hex());
}

TEST_F(HexLayoutTest, DescriptionsAndBaseAnswers) {
    WLXHexLayout base;
    base.setPercentComplete(0.5f);
    base.setContentOffset({1, 2});
    auto d = base.description();
    // The address differs from run to run, so only the text before and after it is compared. The
    // progress is printed as the stored fraction, 0.50, not as 50.
    EXPECT_EQ(d.rfind("<<WLXHexLayout: 0x", 0), 0u) << d;
    EXPECT_NE(d.find(" 0.50% offset:{1.00,2.00}>"), std::string::npos) << d;
    EXPECT_EQ(base.layoutAttributesForItemAtHex({3, 3}).diameter(), 0.0f);
    EXPECT_EQ(base.hexAtPoint({80, 80}), Hex());
    EXPECT_EQ(base.contentPointFromScrolledPoint({1, 1}).y, 3.0f);
}

TEST_F(HexLayoutTest, SeedTablesOpenAsTheirNamesSay) {
    std::filesystem::path dir = WLX_WARP_CACHE_CORPUS;
    for (auto name : {"small-4x3.warpcache", "one-entry.warpcache", "trailing-bytes.warpcache"})
        EXPECT_TRUE(WLXMappedWarpCache::open(dir / name).cache) << name;
    for (auto name : {"truncated.warpcache", "zero-width.warpcache", "zero-height.warpcache", "header-only.warpcache",
                      "short-header.warpcache", "huge-declared.warpcache"})
        EXPECT_EQ(WLXMappedWarpCache::open(dir / name).failure, WLXMappedWarpCache::Failure::Invalid) << name;
}

TEST_F(HexLayoutTest, TheShippedTablesShrinkAndDrawInTheOuterIcons) {
    // One call writes the tables for both variants, so the loop only has to switch the screen
    // before it builds each layout.
    ASSERT_TRUE(WLXWriteInstalledWarpCaches(root::path("/System/Library/Whirlex")));
    for (auto variant : {ui::DeviceVariant::Regular, ui::DeviceVariant::Compact}) {
        ui::Screen::main().setVariant(variant);
        auto source = std::make_shared<WLXUniformHexLayout>();
        WLXWarpedHexLayout w(source);
        ASSERT_TRUE(w.hasWarpTable());
        EXPECT_EQ(w.warpInfo().w, variant == ui::DeviceVariant::Regular ? 156u : 136u);
        auto centre = w.layoutAttributesForItemAtHex({});
        EXPECT_FLOAT_EQ(centre.diameter(), 40.0f);
        EXPECT_FLOAT_EQ(centre.center().x, 0.0f);
        float previous = 40.0f;
        for (int q = 1; q <= 3; ++q) {
            auto a = w.layoutAttributesForItemAtHex({q, 0});
            float plain = source->layoutAttributesForItemAtHex({q, 0}).center().x;
            EXPECT_LE(a.diameter(), previous) << q;
            EXPECT_LE(a.center().x, plain) << "drawn in " << q;
            EXPECT_GT(a.center().x, 0.0f) << q;
            EXPECT_EQ(w.hexAtPoint(a.center()), Hex(q, 0)) << "a touch on the icon finds its hex " << q;
            previous = a.diameter();
        }
        // The checks in the loop allow equal diameters, so a table that shrinks nothing would pass
        // them. This one demands that the third icon really is smaller.
        EXPECT_LT(previous, 40.0f);
    }
}
