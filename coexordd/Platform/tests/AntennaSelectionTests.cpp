/*
 * Tests how a coexistence record matches a cellular link and how CXN_CoexAntennas turns band, link
 * and Wi-Fi state into antenna settings for the radios. The record tests call CXNCellularWifiCoex
 * directly with a log sink. The antenna tests set up a fake context first, run
 * configureAntennaForCoex, and then compare the calls its fake radios recorded, so both the
 * content and the number of calls count.
 */
#include <gtest/gtest.h>

#include "FakePolicyContext.h"
#include "coexordd/Platform/CXN_CoexAntennas.h"

namespace coexordd {
namespace {

using testing::FakePolicyContext;
using testing::TestLogSink;

// Gives a record with downlink 2620 to 2690 and uplink 2500 to 2570. The result of create is
// dereferenced unchecked, so these four bounds must stay valid; by default no channel ranges are
// set and both bitmaps are 0.
CXNCellularWifiCoex band7Record(CXN_LogSink& log, int32_t mask = kBandInfoAll,
                                std::optional<std::vector<CXN_ChannelRange>> ul = {}, uint16_t ulBitmap = 0,
                                std::optional<std::vector<CXN_ChannelRange>> dl = {}, uint16_t dlBitmap = 0) {
    return *CXNCellularWifiCoex::create(log, 2620, 2690, 2500, 2570, mask, std::move(ul), ulBitmap, std::move(dl), dlBitmap);
}

TEST(CellularWifiCoexRecord, RefusesEmptyOrReversedRanges) {
    TestLogSink log;
    struct Case {
        double dlFrom, dlTo, ulFrom, ulTo;
        bool valid;
    };
    // A bound of 0, a reversed pair and a pair with equal ends, such as uplink 2570 to 2570, are
    // each refused.
    const Case cases[] = {
        {2620, 2690, 2500, 2570, true}, {0, 2690, 2500, 2570, false},    {2620, 2690, 2500, 0, false},
        {2690, 2620, 2500, 2570, false}, {2620, 2690, 2570, 2570, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CXNCellularWifiCoex::create(log, c.dlFrom, c.dlTo, c.ulFrom, c.ulTo).has_value(), c.valid) << c.dlFrom;
    }
    EXPECT_TRUE(log.contains("Failed to create CXNCellularWifiCoex dlFrom(0.000000) dlTo(2690.000000)"));
}

TEST(CellularWifiCoexRecord, MatchesTheCellularLink) {
    TestLogSink log;
    struct Case {
        const char* what;
        int32_t mask;
        double dl, dlBW, ul;
        int32_t type;
        bool match;
    };
    // The downlink must fit with its half width: 2685 + 10 = 2695 passes the 2690 edge, and 2625 -
    // 10 = 2615 falls below 2620. WCDMA uses 2.3999 instead of the given width, so 2685 fits but
    // 2687.7 reaches 2690.0999 and fails, even with a width of 0.1. The uplink is judged by its
    // centre alone, from 2500 up to but not including 2570.
    const Case cases[] = {
        {"band 7 link", 63, 2655, 20, 2535, kBandInfoLTE, true},
        {"uplink at the exclusive upper bound", 63, 2655, 20, 2570, kBandInfoLTE, false},
        {"uplink at the lower bound", 63, 2655, 20, 2500, kBandInfoLTE, true},
        {"downlink past the upper edge", 63, 2685, 20, 2535, kBandInfoLTE, false},
        {"downlink below the lower edge", 63, 2625, 20, 2535, kBandInfoLTE, false},
        {"WCDMA ignores the bandwidth", 63, 2685, 20, 2535, kBandInfoWCDMA, true},
        {"WCDMA half width 2.3999", 63, 2687.7, 0.1, 2535, kBandInfoWCDMA, false},
        {"technology not in the mask", kBandInfoLTE, 2655, 20, 2535, kBandInfoGSM, false},
        {"technology in the mask", kBandInfoGSM | kBandInfoWCDMA, 2655, 20, 2535, kBandInfoGSM, true},
        {"no downlink width", 63, 2655, 0, 2535, kBandInfoLTE, false},
        {"no uplink", 63, 2655, 20, 0, kBandInfoLTE, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(band7Record(log, c.mask).withDlCenterFreq(log, c.dl, c.dlBW, c.ul, c.type), c.match) << c.what;
    }
    EXPECT_TRUE(log.contains("checking to cellular downlink (2620.000000 ~ 2690.000000) uplink (2500.000000 ~ 2570.000000)"));
}

// Here the whole uplink channel must fit, and touching the upper edge is allowed: 2560 + 10 = 2570
// passes, 2565 + 10 = 2575 does not. A centre or width of 0 never matches.
TEST(CellularWifiCoexRecord, EncompassesAnUplinkChannel) {
    TestLogSink log;
    const auto r = band7Record(log);
    EXPECT_TRUE(r.encompassUlCenterFreq(2535, 20));
    EXPECT_TRUE(r.encompassUlCenterFreq(2560, 20));
    EXPECT_FALSE(r.encompassUlCenterFreq(2565, 20));
    EXPECT_FALSE(r.encompassUlCenterFreq(2535, 0));
    EXPECT_FALSE(r.encompassUlCenterFreq(0, 20));
}

TEST(CellularWifiCoexRecord, ChannelRangesPickTheBitmap) {
    TestLogSink log;
    // A range is a first channel and a count, so {11, 3} covers 11 to 13 and {36, 4} covers 36 to
    // 39. The one-number range {5} is logged and skipped without ending the search, which is why
    // channel 5 gives 0 and channel 11 still gives 3.
    const auto r = band7Record(log, 63, std::vector<CXN_ChannelRange>{{5}, {11, 3}}, 0x3,
                               std::vector<CXN_ChannelRange>{{36, 4}}, 0x5);
    struct Case {
        int64_t channel;
        uint16_t ul, dl;
    };
    const Case cases[] = {{10, 0, 0}, {11, 3, 0}, {13, 3, 0}, {14, 0, 0}, {5, 0, 0}, {36, 0, 5}, {39, 0, 5}, {40, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(r.antennaBitmapForWifiUlOnChannel(log, c.channel), c.ul) << c.channel;
        EXPECT_EQ(r.antennaBitmapForWifiDlOnChannel(log, c.channel), c.dl) << c.channel;
    }
    EXPECT_TRUE(log.contains("Invalid channelRange: (5)"));
    // A record without any channel ranges gives bitmap 0.
    EXPECT_EQ(band7Record(log).antennaBitmapForWifiUlOnChannel(log, 11), 0);
}

TEST(AntennaSwitch, CoexBandChoosesTheCoexValues) {
    struct Case {
        bool inCoexBand;
        std::vector<std::string> bt;
        CXN_AntennaConfig wifi;
    };
    // The Bluetooth calls are compared as a list, so their order matters too. Leaving the
    // coexistence band changes the default from 0 to 1 and the first policy value and first Wi-Fi
    // value from 0 to 3.
    const Case cases[] = {
        {true, {"offset", "default 0", "policy 0 4 4"}, {{0, 255}, {255, 255}}},
        {false, {"offset", "default 1", "policy 3 4 4"}, {{3, 255}, {255, 255}}},
    };
    for (const Case& c : cases) {
        FakePolicyContext ctx(22);
        // Stops the test if this context lacks the policy, since the expectations below describe
        // the switch when it is on.
        ASSERT_TRUE(ctx.isActivePolicy(kPolicyAntennaSwitchCoex));
        ctx.cell.inCoexBand = c.inCoexBand;
        CXN_CoexAntennas(ctx).configureAntennaForCoex();
        EXPECT_EQ(ctx.bt.calls, c.bt);
        ASSERT_EQ(ctx.wifiRadio.preferences.size(), 1u);
        EXPECT_EQ(ctx.wifiRadio.preferences[0], std::pair(c.wifi, int64_t{0}));
        EXPECT_TRUE(ctx.wifiRadio.selections.empty());
    }
}

TEST(AntennaSwitch, OffWithoutItsPolicy) {
    FakePolicyContext ctx(6);
    // In the coexistence band on purpose, so that the missing policy is what keeps the radios
    // untouched.
    ctx.cell.inCoexBand = true;
    CXN_CoexAntennas(ctx).configureAntennaForCoex();
    EXPECT_TRUE(ctx.bt.calls.empty());
    EXPECT_TRUE(ctx.wifiRadio.preferences.empty());
    EXPECT_TRUE(ctx.wifiRadio.selections.empty());
}

TEST(AntennaSelection, TablesGiveTheFourWords) {
    struct Case {
        const char* what;
        int32_t state;
        int32_t channel, hotspotChannel;
        double ul;
        bool secondaryTable;
        uint16_t ulBitmap, dlBitmap;
        // An empty optional means that no selection is sent at all, which differs from sending the
        // start words, where a call is made but carries no constraint.
        std::optional<CXN_AntennaSelectionWords> sent;
    };
    // The start words are 0x0000, 0x4000, 0x8000 and 0xC000. The primary table changes the first
    // and third, the secondary table the second and fourth. Uplink bitmap 0x3 adds 0x2000 and 0x3
    // shifted left by 7, giving 0x2180; downlink bitmap 0x3 adds 0x40 and 0x3, giving 0x0043. Both
    // together make 0x21C3, which on top of 0x4000 is 0x61C3.
    const Case cases[] = {
        {"uplink constraint, primary table", kWiFiStateAssociated2G, 11, 0, 2535, false, 0x3, 0,
         CXN_AntennaSelectionWords{0x2180, 0x4000, 0xA180, 0xC000}},
        {"downlink constraint, primary table", kWiFiStateAssociated2G, 11, 0, 2535, false, 0, 0x3,
         CXN_AntennaSelectionWords{0x0043, 0x4000, 0x8043, 0xC000}},
        {"both, secondary table", kWiFiStateAssociated2G, 12, 0, 2535, true, 0x3, 0x3,
         CXN_AntennaSelectionWords{0x0000, 0x61C3, 0x8000, 0xE1C3}},
        {"channel outside the ranges", kWiFiStateAssociated2G, 6, 0, 2535, false, 0x3, 0x3, kAntennaSelectionStart},
        {"5 GHz channel searched like any other", kWiFiStateAssociated5G, 11, 0, 2535, false, 0x3, 0,
         CXN_AntennaSelectionWords{0x2180, 0x4000, 0xA180, 0xC000}},
        {"hotspot uses its own channel", kWiFiStateHotspot, 1, 13, 2535, false, 0x3, 0,
         CXN_AntennaSelectionWords{0x2180, 0x4000, 0xA180, 0xC000}},
        {"not associated clears the constraints", kWiFiStateOn, 11, 0, 2535, false, 0x3, 0x3, kAntennaSelectionStart},
        {"uplink not matching", kWiFiStateAssociated2G, 11, 0, 2570, false, 0x3, 0x3, kAntennaSelectionStart},
        {"no uplink sends nothing", kWiFiStateAssociated2G, 11, 0, 0, false, 0x3, 0x3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePolicyContext ctx(24);
        ASSERT_TRUE(ctx.isActivePolicy(kPolicyAntennaSelectionCoex));
        ctx.cell.setLink(c.ul, 20, 2655, 20);
        ctx.wifiRadio.state = c.state;
        ctx.wifiRadio.channel = c.channel;
        ctx.wifiRadio.hotspotChannel = c.hotspotChannel;
        // Both directions cover channels 11 to 13, so a case varies the bitmaps alone. The hotspot
        // case passes because 13 is in that range while its ordinary channel, 1, is not.
        CXN_CoexTable table{band7Record(*ctx.sink, 63, std::vector<CXN_ChannelRange>{{11, 3}}, c.ulBitmap,
                                        std::vector<CXN_ChannelRange>{{11, 3}}, c.dlBitmap)};
        if (c.secondaryTable) ctx.mutablePlatform().setCxoCoexWiFiAntennaSelectionTableForCellSecondaryAntenna(table);
        else ctx.mutablePlatform().setCxoCoexWiFiAntennaSelectionTableForCellPrimaryAntenna(table);
        CXN_CoexAntennas(ctx).configureAntennaForCoex();
        if (c.sent) EXPECT_EQ(ctx.wifiRadio.selections, std::vector<CXN_AntennaSelectionWords>{*c.sent});
        else EXPECT_TRUE(ctx.wifiRadio.selections.empty());
    }
}

TEST(AntennaSelection, OnlyTheFirstMatchingRecordCounts) {
    FakePolicyContext ctx(24);
    ctx.cell.setLink(2535, 20, 2655, 20);
    ctx.wifiRadio.state = kWiFiStateAssociated2G;
    ctx.wifiRadio.channel = 11;
    // The first and third records would both give a bitmap for channel 11. Getting the start words
    // back shows that the first was passed over and that the search ended at the second.
    ctx.mutablePlatform().setCxoCoexWiFiAntennaSelectionTableForCellPrimaryAntenna({
        *CXNCellularWifiCoex::create(*ctx.sink, 2620, 2690, 2500, 2570, kBandInfoGSM, std::vector<CXN_ChannelRange>{{1, 13}}, 0x1),
        band7Record(*ctx.sink, 63, std::vector<CXN_ChannelRange>{{1, 3}}, 0x3),
        band7Record(*ctx.sink, 63, std::vector<CXN_ChannelRange>{{11, 3}}, 0x3),
    });
    CXN_CoexAntennas(ctx).configureAntennaForCoex();
    // The GSM record does not match an LTE link; the second does and has nothing for channel 11.
    EXPECT_EQ(ctx.wifiRadio.selections, std::vector<CXN_AntennaSelectionWords>{kAntennaSelectionStart});
    EXPECT_TRUE(ctx.sink->contains("Updating antenna selection 0x0 0x4000 0x8000 0xc000"));
    EXPECT_TRUE(ctx.sink->contains("Searching Wifi antenna selection table for Cellular secondary antenna: dlCenterFreq(2655.000000)"));
}

TEST(AntennaSelection, MissingRadiosReadAsNothing) {
    FakePolicyContext ctx(24);
    ctx.cellularRegistered = false;
    ctx.wifiRadio.state = kWiFiStateAssociated2G;
    CXN_CoexAntennas(ctx).configureAntennaForCoex();
    // An unregistered cellular side still leads to the start words being sent, unlike a registered
    // one whose uplink is 0, which sends nothing. Bluetooth gets the values used outside the
    // coexistence band.
    EXPECT_EQ(ctx.wifiRadio.selections, std::vector<CXN_AntennaSelectionWords>{kAntennaSelectionStart});
    EXPECT_EQ(ctx.bt.calls, (std::vector<std::string>{"offset", "default 1", "policy 3 4 4"}));

    ctx.wifiRegistered = false;
    ctx.btRegistered = false;
    CXN_CoexAntennas(ctx).configureAntennaForCoex();  // nothing to drive, nothing breaks
}

}  // namespace
}  // namespace coexordd
