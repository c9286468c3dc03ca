/*
 * Checks the hex-grid value type, its iterators and its archivable object form against tables of
 * worked results. Cells are axial pairs {q, r}, with an implied third coordinate s = -q - r that
 * the distance, rounding and direction cases rely on. The iterator tests drain a walk through
 * take() and compare it as text made by text(), so a failure prints readable cells. The object
 * tests then cover equality, hashing, copying and a round trip through a keyed archive.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "Whirlex/UI/Hexton/Models/WLXHex.h"
#include "Whirlex/UI/Hexton/Models/WLXObjCHex.h"
#include "kestros/plist/KeyedArchive.h"

using namespace whirlex;
using WLX::Hex;

namespace {

// Calls next() until a step is invalid or `most` cells are held. The final invalid step must carry
// a zero hex, but that is checked only if the walk ends before the cap. Tests of a walk's end
// therefore need a cap above its length.
template <class It>
std::vector<Hex> take(It it, size_t most = 64) {
    std::vector<Hex> out;
    while (out.size() < most) {
        auto step = it.next();
        if (!step.valid) {
            EXPECT_TRUE(step.hex.isZero());
            break;
        }
        out.push_back(step.hex);
    }
    return out;
}

std::string text(const std::vector<Hex>& cells) {
    std::string s;
    for (auto& h : cells) s += h.description() + " ";
    return s;
}

}  // namespace

// Directions 0 to 5 run {0,1}, {1,0}, {1,-1}, {0,-1}, {-1,0}, {-1,1}. A negative step count walks
// backwards, so direction 0 by -2 gives {0,-2}. A direction outside 0 to 5 does not move at all,
// whatever the step count.
TEST(Hex, NeighboursFollowTheDirectionTable) {
    struct Case { int direction; int steps; Hex expected; } cases[] = {
        {0, 1, {0, 1}}, {1, 1, {1, 0}}, {2, 1, {1, -1}}, {3, 1, {0, -1}}, {4, 1, {-1, 0}}, {5, 1, {-1, 1}},
        {2, 3, {3, -3}}, {0, -2, {0, -2}}, {6, 1, {0, 0}}, {-1, 4, {0, 0}},
    };
    for (auto& c : cases) EXPECT_EQ(Hex().neighbor(c.direction, c.steps), c.expected) << c.direction << " x" << c.steps;
    // Opposite directions lie three apart in the table, so a step in d followed by one in (d + 3)
    // % 6 must cancel out.
    for (int d = 0; d < 6; ++d) EXPECT_TRUE(Hex(2, -5).neighbor(d, 1).neighbor((d + 3) % 6, 1).isEqual({2, -5}));
}

// For {3,-1} to {-1,2} the differences are -4 in q, 3 in r and 1 in s, so the distance is 4. The s
// term matters when q and r move the same way: {0,0} to {1,1} has s = -2 and is 2 apart, not 1.
TEST(Hex, DistanceIsTheLargestCubeDifference) {
    struct Case { Hex a, b; int expected; } cases[] = {
        {{0, 0}, {2, -1}, 2}, {{0, 0}, {1, 1}, 2}, {{3, -1}, {-1, 2}, 4}, {{5, 5}, {5, 5}, 0}, {{0, 0}, {-3, 0}, 3},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.a.distance(c.b), c.expected) << c.a.description() << c.b.description();
        EXPECT_EQ(c.b.distance(c.a), c.expected);
    }
    EXPECT_EQ(Hex(-2, 3).length(), 3);
}

// The two text forms differ by a space: the value type writes "hex {" and the object writes
// "hex{". The hash puts q in the upper 16 bits, so {1,2} gives 0x10000 | 2 = 0x10002.
TEST(Hex, TextFormsAndHash) {
    EXPECT_EQ(Hex(-4, 0).description(), "hex {-4,0}");
    EXPECT_EQ(Hex(3, -2).description(), "hex {3,-2}");
    EXPECT_EQ(WLXObjCHex({-4, 0}).description(), "hex{-4,0}");
    EXPECT_EQ(Hex(1, 2).hashValue(), 0x10002u);
    // r's two's-complement bits are OR-ed over the shifted q.
    EXPECT_EQ(Hex(1, -1).hashValue(), 0xFFFFFFFFu);
    EXPECT_TRUE(Hex().isZero());
    EXPECT_FALSE(Hex(0, 1).isZero());
}

// Every row fits one whole factor: 256 divided by the smaller non-zero size of q and r, rounded
// down. {3,4} gives 256 / 3 = 85 and so {255,340}, while {86,0} gives 2 and {0,-85} gives 3. The
// origin has no direction to follow and stays where it is.
TEST(Hex, FarPointLeadsOutward) {
    struct Case { Hex in, expected; } cases[] = {
        {{0, 0}, {0, 0}}, {{2, -1}, {512, -256}}, {{86, 0}, {172, 0}}, {{0, -85}, {0, -255}}, {{3, 4}, {255, 340}},
        {{-90, 100}, {-180, 200}},
    };
    for (auto& c : cases) EXPECT_EQ(c.in.farPoint(), c.expected) << c.in.description();
}

// The arguments are q, s and r in that order, and the result keeps the first and last. Rounding
// each alone can break the zero sum, so the one with the largest error is rebuilt from the other
// two: {0.4, 0.3, -0.7} rounds to 0, 0, -1, x has the largest error and becomes 1, giving {1,-1}.
// When the rounded values already sum to zero, as in the last row, nothing is rebuilt.
TEST(Hex, CubeRoundingCorrectsTheLargestError) {
    struct Case { float x, y, z; Hex expected; } cases[] = {
        {0.f, 0.f, 0.f, {0, 0}},
        {1.2f, -0.6f, -0.6f, {1, 0}},   // ties on y/z: z recomputed
        {0.4f, 0.3f, -0.7f, {1, -1}},   // x furthest: recomputed
        {0.6f, -0.2f, -0.4f, {1, -1}},  // z furthest: recomputed
        {0.5f, -0.5f, 0.f, {1, 0}},     // halves away from zero
        {-0.5f, 0.5f, 0.f, {-1, 0}},
        {0.1f, 0.6f, -0.7f, {0, -1}},
    };
    for (auto& c : cases) EXPECT_EQ(WLX::hexFromCube(c.x, c.y, c.z), c.expected) << c.x << "," << c.y << "," << c.z;
}

// The differences come in the order q, s, r. Classes 0 to 5 are the straight directions of the
// neighbour table, and 6 to 11 are the diagonals between two of them: 6 lies between 0 and 1, 11
// between 5 and 0. Scaling keeps the class, so {2,-4,2} is still 6 with length 4. A zero
// difference reports class 1 with length 0.
TEST(Hex, DirectionClassOfCubeDifferences) {
    struct Case { int dq, ds, dr, length, cls; } cases[] = {
        {0, 0, 0, 0, 1},   {0, -1, 1, 1, 0},  {1, -1, 0, 1, 1},  {1, 0, -1, 1, 2},   {0, 1, -1, 1, 3},
        {-1, 1, 0, 1, 4},  {-1, 0, 1, 1, 5},  {1, -2, 1, 2, 6},  {2, -1, -1, 2, 7},  {1, 1, -2, 2, 8},
        {-1, 2, -1, 2, 9}, {-2, 1, 1, 2, 10}, {-1, -1, 2, 2, 11}, {2, -4, 2, 4, 6},
    };
    for (auto& c : cases) {
        auto got = WLX::hexDirectionClass(c.dq, c.ds, c.dr);
        EXPECT_EQ(got.length, c.length) << c.dq << "," << c.ds << "," << c.dr;
        EXPECT_EQ(got.directionClass, c.cls) << c.dq << "," << c.ds << "," << c.dr;
    }
}

// D is the dot product of b - a and p - a over all three cube differences. In the first row these
// are (0,2,-2) and (-1,3,-2) in q, r, s, so D = 0 + 6 + 4 = 10 and |p - a|^2 = 1 + 9 + 4 = 14. The
// point then lies at r = -3 + 2 * 10/14, about -1.57, and rounds to {1,-2}, which is 2 from p.
TEST(Hex, ApproachPointAsTheFieldComputesIt) {
    struct Case { Hex a, b, p, expected; int distance; } cases[] = {
        {{1, -3}, {1, -1}, {0, 0}, {1, -2}, 2},  // t = 10/14
        {{1, -1}, {3, -1}, {0, 0}, {1, -1}, 1},  // D < 1: a
        {{0, 0}, {2, 0}, {4, 0}, {1, 0}, 3},     // p beyond b: t = D / |p - a|^2 = 1/2
        {{0, 0}, {4, 0}, {1, 0}, {4, 0}, 3},     // |p - a|^2 <= D: b, although p is nearer a
        {{0, 0}, {0, 0}, {0, 0}, {0, 0}, 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(WLX::hexApproachPoint(c.a, c.b, c.p), c.expected) << c.a.description() << c.b.description();
        EXPECT_EQ(WLX::hexApproachDistance(c.a, c.b, c.p), c.distance);
    }
}

// Ring 1 has 6 cells and ring 2 has 12, so the nineteenth cell is the first of ring 3, {0,3}. The
// second constructor argument limits the number of cells, not of rings.
TEST(Hex, SpiralWalksRingsOutwardFromDirectionZero) {
    auto all = take(WLX::HexSpiralIterator({0, 0}, INT32_MAX), 19);
    std::vector<Hex> expected = {{0, 1},  {1, 0},  {1, -1}, {0, -1},  {-1, 0}, {-1, 1}, {0, 2},
                                 {1, 1},  {2, 0},  {2, -1}, {2, -2},  {1, -2}, {0, -2}, {-1, -1},
                                 {-2, 0}, {-2, 1}, {-2, 2}, {-1, 2},  {0, 3}};
    EXPECT_EQ(text(all), text(expected));
    EXPECT_EQ(text(take(WLX::HexSpiralIterator({0, 0}, 6))), text({expected.begin(), expected.begin() + 6}));
    EXPECT_TRUE(take(WLX::HexSpiralIterator({0, 0}, 0)).empty());
    // The first 3R(R+1) cells are exactly those within R of the centre, the centre excluded.
    Hex centre(4, -7);
    auto ring3 = take(WLX::HexSpiralIterator(centre, 36), 100);
    ASSERT_EQ(ring3.size(), 36u);
    // There are 6 + 12 + 18 = 36 cells at distance 1 to 3, so 36 distinct cells within that range
    // must be all of them.
    for (size_t i = 0; i < ring3.size(); ++i) {
        EXPECT_GE(ring3[i].distance(centre), 1);
        EXPECT_LE(ring3[i].distance(centre), 3);
        for (size_t j = 0; j < i; ++j) EXPECT_FALSE(ring3[i] == ring3[j]);
    }
}

TEST(Hex, NeighbourIteratorGivesDirectionOrder) {
    EXPECT_EQ(text(take(WLX::HexNeighborIterator({2, 2}))),
              text({{2, 3}, {3, 2}, {3, 1}, {2, 1}, {1, 2}, {1, 3}}));
}

// The line to {2,-4} moves q by one half per step, so it meets ties: q = 0.5 is expected to go to
// 1 and q = 1.5 to 2.
TEST(Hex, LineFromAToBHasDistancePlusOneCells) {
    struct Case { Hex a, b; std::vector<Hex> expected; } cases[] = {
        {{0, 0}, {0, 0}, {{0, 0}}},
        {{0, 0}, {3, 0}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {{0, 0}, {2, -4}, {{0, 0}, {1, -1}, {1, -2}, {2, -3}, {2, -4}}},
        {{-1, 2}, {-1, -1}, {{-1, 2}, {-1, 1}, {-1, 0}, {-1, -1}}},
    };
    for (auto& c : cases) EXPECT_EQ(text(take(WLX::HexLineIterator(c.a, c.b))), text(c.expected));
    auto long_ = take(WLX::HexLineIterator({-5, 1}, {4, 3}), 100);
    ASSERT_EQ(long_.size(), 12u);  // distance 11
    EXPECT_EQ(long_.front(), Hex(-5, 1));
    EXPECT_EQ(long_.back(), Hex(4, 3));
    // Neighbouring cells exactly one apart mean the line has neither gaps nor repeats.
    for (size_t i = 1; i < long_.size(); ++i) EXPECT_EQ(long_[i].distance(long_[i - 1]), 1);
}

// A path has at most two straight legs, and the corner further from the origin wins. From {1,-3}
// to {3,-1} the corners are {1,-1} at distance 1 and {3,-3} at distance 3, so q moves first. From
// the origin to {1,1} both corners are 1 away, and the lower direction, 0, goes first.
TEST(Hex, PathKeepsItsLegsAwayFromTheOrigin) {
    struct Case { Hex a, b; std::vector<Hex> expected; } cases[] = {
        {{0, 0}, {1, 1}, {{0, 0}, {0, 1}, {1, 1}}},  // tie: direction k first
        {{1, -3}, {3, -1}, {{1, -3}, {2, -3}, {3, -3}, {3, -2}, {3, -1}}},
        {{0, 0}, {0, 0}, {{0, 0}}},
        {{2, 0}, {-1, 0}, {{2, 0}, {1, 0}, {0, 0}, {-1, 0}}},  // one leg
    };
    for (auto& c : cases) EXPECT_EQ(text(take(WLX::HexPathIterator(c.a, c.b))), text(c.expected));
}

// Rays advance together, one cell per direction in table order. From {1,0}, direction 4 leads
// through the origin, so with the flag set each round has five cells and the sixth entry, {1,2},
// already belongs to the second round.
TEST(Hex, RaysSkipTheOneThroughTheOrigin) {
    auto cells = take(WLX::HexRayIterator({1, 0}, true), 30);
    EXPECT_EQ(text({cells.begin(), cells.begin() + 8}),
              text({{1, 1}, {2, 0}, {2, -1}, {1, -1}, {0, 1}, {1, 2}, {3, 0}, {3, -2}}));
    for (auto& h : cells) EXPECT_FALSE(h.r == 0 && h.q <= 0) << h.description();
    auto open = take(WLX::HexRayIterator({1, 0}, false), 6);
    // Without the flag, direction 4 keeps its place as the fifth cell of the first round, which is
    // the origin itself.
    EXPECT_EQ(open[4], Hex(0, 0));
}

// Equality is one-sided across the two classes: a plain hex equals a point at the same
// coordinates, but the point does not equal the plain hex. Swapping the operands therefore changes
// the answer.
TEST(HexObject, EqualityHashCopyAndSubclassSide) {
    WLXObjCHex a({3, -2}), b({3, -2}), c({2, -3});
    WLXHexPoint p({3, -2});
    EXPECT_TRUE(a.isEqual(&b));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(a.isEqual(&c));
    WLXObjCHex sameRow({4, -2});
    EXPECT_FALSE(a.isEqual(&sameRow));
    EXPECT_FALSE(a.isEqual(nullptr));
    EXPECT_TRUE(a.isEqual(&p));
    EXPECT_FALSE(p.isEqual(&a));
    // The object adds r to the shifted q, giving 196608 - 2 = 196606, whereas Hex::hashValue() ORs
    // the bits. The two hashes differ for a negative r.
    EXPECT_EQ(a.hash(), uint64_t(-2 + (3 << 16)));
    // copy() has to keep the subclass, since the point would not equal a plain hex.
    auto copy = p.copy();
    EXPECT_EQ(copy->className(), "WLXHexPoint");
    EXPECT_TRUE(p.isEqual(copy.get()));
    WLXObjCHex d;
    EXPECT_TRUE(d.hex().isZero());
    d.setQ(7);
    d.setR(-1);
    EXPECT_EQ(d.hex(), Hex(7, -1));
    EXPECT_TRUE(WLXObjCHex::supportsSecureCoding());
}

namespace {
// An archived object that carries only the keys it was given.
struct Partial : kestros::plist::Archivable {
    bool withQ, withR;
    Partial(bool q, bool r) : withQ(q), withR(r) {}
    // Giving the real class name makes the archive decode as a WLXObjCHex although this type wrote
    // it.
    std::string className() const override { return "WLXObjCHex"; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override {
        if (withQ) coder.encodeInt("q", 5);
        if (withR) coder.encodeInt("r", -6);
    }
};
}  // namespace

TEST(HexObject, ArchivesUnderQAndRAndReadsMissingKeysAsZero) {
    WLXObjCHex::registerClasses();
    std::set<std::string> allowed = {"WLXObjCHex", "WLXHexPoint"};
    // Both objects are held through the base pointer, so the className() check below shows that
    // the archive restores the actual class and not just the coordinates.
    for (auto original : {std::shared_ptr<WLXObjCHex>(std::make_shared<WLXObjCHex>(Hex(-4, 9))),
                          std::shared_ptr<WLXObjCHex>(std::make_shared<WLXHexPoint>(Hex(12, -1)))}) {
        auto data = kestros::plist::archivedData(original);
        ASSERT_TRUE(data);
        auto back = kestros::plist::unarchive<WLXObjCHex>(*data, allowed);
        ASSERT_TRUE(back) << back.error().description();
        EXPECT_EQ((*back)->className(), original->className());
        EXPECT_EQ((*back)->hex(), original->hex());
    }
    // A missing coordinate reads as 0 without failing the whole object: with q alone the result is
    // {5,0}.
    struct Case { bool q, r; Hex expected; } cases[] = {{true, false, {5, 0}}, {false, true, {0, -6}}, {false, false, {0, 0}}};
    for (auto& c : cases) {
        auto data = kestros::plist::archivedData(std::make_shared<Partial>(c.q, c.r));
        ASSERT_TRUE(data);
        auto back = kestros::plist::unarchive<WLXObjCHex>(*data, allowed);
        ASSERT_TRUE(back);
        EXPECT_EQ((*back)->hex(), c.expected);
    }
}
