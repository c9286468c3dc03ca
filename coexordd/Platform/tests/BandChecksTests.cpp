/*
 * Checks the frequency arithmetic of the platform manager: which coexistence band an uplink falls
 * in, whether mixed or multiplied transmit ranges hit a receiver, and how ranges intersect. The
 * fixture loads one static policy and the tests query it through tables of cases. Many rows sit
 * exactly on an edge, because the checks differ in whether touching counts. The last test needs no
 * platform and calls the range helpers directly.
 */
#include <gtest/gtest.h>

#include <limits>

#include "TestLogSink.h"
#include "coexordd/Platform/CXN_PlatformManager.h"

namespace coexordd {
namespace {

class BandChecksTest : public ::testing::Test {
protected:
    // The expected bands below hold for the policy loaded with this id. GoogleTest builds a new
    // fixture for each test, so a range changed in one test does not reach the next.
    BandChecksTest() : platform(std::make_shared<testing::TestLogSink>()) {
        platform.setCxoPlaformId(6);
        platform.loadStaticPolicy();
    }
    CXN_PlatformManager platform;
};

TEST_F(BandChecksTest, CoexistenceBandsTestTheEdgeNearestTheISMBand) {
    struct Case {
        double ul, ulBW, dl, dlBW;
        bool b40a, b40b, b41a1, b41a2, b7;
    };
    // Band 40 is judged by the upper edge: 2350 + 10 = 2360 is 40A, while 2360 + 10 = 2370 already
    // belongs to 40B. Bands 41 and 7 use the lower edge: 2505 - 10 = 2495 is 41A1, and with width
    // 10 the edge is 2500, which is both 41A2 and 7. In the rows without a usable uplink, band 7
    // is the one check that turns to the downlink.
    const Case cases[] = {
        {2350, 20, 0, 0, true, false, false, false, false},    // upper edge 2360
        {2360, 20, 0, 0, false, true, false, false, false},    // upper edge 2370 belongs to B40B
        {2390, 20, 0, 0, false, true, false, false, false},    // upper edge 2400
        {2593, 20, 0, 0, false, false, false, false, false},   // band 41 is never B40B
        {2505, 20, 0, 0, false, false, true, false, false},    // lower edge 2495
        {2505, 10, 0, 0, false, false, false, true, true},     // lower edge 2500
        {2506, 20, 0, 0, false, false, true, false, false},    // lower edge 2496
        {2540, 20, 0, 0, false, false, false, true, false},    // lower edge 2530: B7 ends there
        {2535, 20, 2655, 20, false, false, false, true, true}, // lower edge 2525
        {2520, 0, 2640, 20, false, false, false, false, true}, // no uplink width: the downlink decides
        {0, 20, 2640, 20, false, false, false, false, true},
        {2540, 20, 2640, 20, false, false, false, true, false},// a given uplink is never replaced
        {0, 0, 0, 0, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ul << "/" << c.ulBW << " " << c.dl << "/" << c.dlBW);
        EXPECT_EQ(platform.isBand40ACoexActiveForULFreq(c.ul, c.ulBW, c.dl, c.dlBW), c.b40a);
        EXPECT_EQ(platform.isBand40BCoexActiveForULFreq(c.ul, c.ulBW, c.dl, c.dlBW), c.b40b);
        EXPECT_EQ(platform.isBand41A1CoexActiveForULFreq(c.ul, c.ulBW, c.dl, c.dlBW), c.b41a1);
        EXPECT_EQ(platform.isBand41A2CoexActiveForULFreq(c.ul, c.ulBW, c.dl, c.dlBW), c.b41a2);
        EXPECT_EQ(platform.isBand7CoexActiveForULFreq(c.ul, c.ulBW, c.dl, c.dlBW), c.b7);
    }
}

TEST_F(BandChecksTest, ZeroLengthRangeSwitchesABandTestOff) {
    platform.setCxoCoexB40ARange(NSFMakeRange(0, 0));
    // The same uplink passes with the loaded range, so the false comes from the empty one. The
    // second call has an uplink of 0, which must not match a range located at 0.
    EXPECT_FALSE(platform.isBand40ACoexActiveForULFreq(2350, 20, 0, 0));
    EXPECT_FALSE(platform.isBand40ACoexActiveForULFreq(0, 20, 0, 0));
}

TEST_F(BandChecksTest, UplinkBandsForSatelliteIMDAndThirdHarmonicIncludeTheirEnds) {
    struct Case {
        double ul;
        bool gps, thirdHarmonic;
    };
    // The centre decides, not the edges: 800 passes although a width of 10 reaches down to 795.
    // The satellite range is 800 to 915 and the third harmonic range 806 to 901, ends included.
    const Case cases[] = {
        {799.9, false, false}, {800, true, false},  {805.9, true, false}, {806, true, true},  {901, true, true},
        {901.1, true, false},  {915, true, false}, {915.1, false, false}, {2535, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform.isGPSIMDBandActiveForULFreq(c.ul, 10), c.gps) << c.ul;
        EXPECT_EQ(platform.isWiFi3FoBandActiveForULFreq(c.ul, 10), c.thirdHarmonic) << c.ul;
    }
}

TEST_F(BandChecksTest, IntermodulationProducts) {
    enum Kind { IMD2, IMD3, IMD6, ThirdHarmonic };
    struct Case {
        const char* what;
        Kind kind;
        double f1, b1, f2, b2, fr, br;
        bool hit;
    };
    // For IMD2 and the third harmonic, touching is no hit: a difference starting at 1586 misses a
    // receiver that ends at 1586, and a harmonic ending at 2433 misses one that starts there. IMD6
    // does count its limit: 5 x 500 - 100 = 2400 spreads to 2430, so a receiver of 2430 to 2450 is
    // hit, while one starting at 2430.5 is not.
    const Case cases[] = {
        // Difference 1586-1616 against 1570-1610; the order of the transmitters does not matter.
        {"IMD2 uplink with channel 6 reaches GNSS", IMD2, 836, 10, 2437, 20, 1590, 40, true},
        {"IMD2 transmitters swapped", IMD2, 2437, 20, 836, 10, 1590, 40, true},
        {"IMD2 difference just above GNSS", IMD2, 836, 10, 2472, 20, 1590, 40, false},
        {"IMD2 sum product", IMD2, 1000, 10, 1200, 10, 2200, 20, true},
        {"IMD2 touching ranges do not hit", IMD2, 836, 10, 2437, 20, 1576, 20, false},
        // 2 x 2535 - channel 1: 2628-2688 over a 2645-2665 downlink.
        {"IMD3 2fH-fL on the downlink", IMD3, 2535, 20, 2412, 20, 2655, 20, true},
        {"IMD3 misses with channel 13", IMD3, 2535, 20, 2472, 20, 2655, 20, false},
        {"IMD3 2fL-fH", IMD3, 2412, 20, 2535, 20, 2289, 10, true},
        {"IMD3 fH-2fL", IMD3, 1000, 10, 2500, 10, 500, 10, true},
        {"IMD6 5f1-f2 inside the receiver", IMD6, 500, 10, 100, 10, 2400, 20, true},
        {"IMD6 5f1-f2 at the spread limit", IMD6, 500, 10, 100, 10, 2440, 20, true},
        {"IMD6 5f1-f2 past the spread", IMD6, 500, 10, 100, 10, 2440.5, 20, false},
        {"IMD6 2f2-4f1", IMD6, 100, 10, 1300, 10, 2200, 10, true},
        {"IMD6 neither", IMD6, 500, 10, 100, 10, 3000, 20, false},
        // 3 x (801 to 811) = 2403-2433.
        {"third harmonic hits channel 1", ThirdHarmonic, 806, 10, 0, 0, 2412, 20, true},
        {"third harmonic stops before 2433", ThirdHarmonic, 806, 10, 0, 0, 2443, 20, false},
        {"third harmonic hits channel 7", ThirdHarmonic, 806, 10, 0, 0, 2442, 20, true},
    };
    for (const Case& c : cases) {
        bool hit = false;
        // The third harmonic has a single transmitter, so its rows leave f2 and b2 at 0 and the
        // call omits them.
        switch (c.kind) {
            case IMD2: hit = platform.isIMD2ForFirstFreq(c.f1, c.b1, c.f2, c.b2, c.fr, c.br); break;
            case IMD3: hit = platform.isIMD3ForFirstFreq(c.f1, c.b1, c.f2, c.b2, c.fr, c.br); break;
            case IMD6: hit = platform.isIMD6ForFirstFreq(c.f1, c.b1, c.f2, c.b2, c.fr, c.br); break;
            case ThirdHarmonic: hit = platform.is3FoForFreq(c.f1, c.b1, c.fr, c.br); break;
        }
        EXPECT_EQ(hit, c.hit) << c.what;
    }
}

TEST_F(BandChecksTest, RangeContainment) {
    struct Case {
        NSFRange r, s;
        bool inside;
    };
    // Each range is a start and a length. Sharing an end still counts as inside: 2520 + 10 = 2530
    // equals the outer end, while 2525 + 10 = 2535 goes past it.
    const Case cases[] = {
        {{2500, 10}, {2500, 30}, true},
        {{2520, 10}, {2500, 30}, true},
        {{2525, 10}, {2500, 30}, false},
        {{2510, 0}, {2500, 30}, false},  // an empty range is in nothing
        {{2400, 10}, {2500, 30}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform.isFrequencyRange(c.r, c.s), c.inside) << c.r.location << "+" << c.r.length;
    // Ranges that merely touch at 2410 give the zero range, not an empty range located at 2410.
    EXPECT_EQ(coexFreqRangeIntersection({2400, 10}, {2410, 10}), NSFRange{});
    EXPECT_EQ(coexFreqRangeIntersection({2400, 20}, {2410, 20}), NSFMakeRange(2410, 10));
}

TEST(RangeIntersection, ExportedHelpersFollowStrictComparisons) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double l1, w1, l2, w2;
        NSFRange common;
        bool overlaps;
        const char* what;
    };
    // The negative width puts the end of the first range at 90, before the common start of 100, so
    // nothing is left. The two NaN rows fix which end is taken when a comparison with NaN is
    // false, so a change to the order of the operands can break them while the ordinary rows still
    // pass.
    const Case cases[] = {
        {100, 10, 110, 5, {}, false, "touching"},
        {100, 0, 100, 0, {}, false, "zero width, even with itself"},
        {100, 0, 90, 20, {}, false, "zero width inside another"},
        {100, 20, 110, 20, {110, 10}, true, "partial overlap"},
        {110, 20, 100, 20, {110, 10}, true, "partial overlap, swapped"},
        {90, 40, 100, 5, {100, 5}, true, "inner range"},
        {100, 5, 90, 40, {100, 5}, true, "inner range, swapped"},
        {100, -10, 90, 20, {}, false, "negative width taken as it stands"},
        {200, 10, 100, 10, {}, false, "apart"},
        // With a NaN second end the end is that NaN, so nothing overlaps.
        {100, 20, 110, nan, {}, false, "NaN second width"},
        // With a NaN first end the second end is taken: (110, 10).
        {100, nan, 110, 10, {110, 10}, true, "NaN first width"},
    };
    for (const Case& c : cases) {
        const NSFRange r = NSFIntersectionRange(c.l1, c.w1, c.l2, c.w2);
        EXPECT_EQ(r, c.common) << c.what << ": " << r.location << "+" << r.length;
        // The yes-or-no helper is checked on the same rows, so the two functions must agree on
        // what overlaps.
        EXPECT_EQ(NSFIntersectsRange(c.l1, c.w1, c.l2, c.w2), c.overlaps) << c.what;
    }
}

}  // namespace
}  // namespace coexordd
