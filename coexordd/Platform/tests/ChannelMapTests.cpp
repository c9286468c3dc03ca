/*
 * Checks the channel rules and lists of CXN_WiFiChannelMaps against a fake policy context. A test
 * picks a platform id, sets the link, band or Wi-Fi state in the context, runs one or more
 * configure methods, then compares the lists held by the maps object and the calls recorded by the
 * fake radio. The GPS, third-harmonic and IMD3 lists are kept between calls and flow into the
 * final map, so they have to be configured before it. A list of {0} stands for no channel at all.
 */
#include <gtest/gtest.h>

#include "FakePolicyContext.h"
#include "coexordd/Platform/CXN_WiFiChannelMaps.h"

namespace coexordd {
namespace {

using testing::FakePolicyContext;

// Both ends are included, so range(1, 9) holds nine channels. If first is above last the result is
// an empty list, which is not the same as the {0} the maps use when nothing is hit.
CXN_ChannelList range(int64_t first, int64_t last) {
    CXN_ChannelList out;
    for (int64_t c = first; c <= last; ++c) out.push_back(c);
    return out;
}

// A cellular network update as the policy manager runs it: the three lists, then the map.
void networkUpdate(CXN_WiFiChannelMaps& maps) {
    maps.configureWiFiChannelsForGPS();
    maps.configureWiFiChannelsFor3Fo();
    maps.configureWiFiChannelsForIMD3Cell();
    // Merges what the three calls above left in maps, so it has to come last: run earlier, it
    // would send the radio a map without the channels of the present link.
    maps.configureWiFiChannelMap();
}

TEST(ChannelMapRules, HotspotChannelAvailability) {
    struct Case {
        CXN_ChannelList list;
        bool available;
    };
    // The rows fit a count of the entries that are 1, 6 or 11, with false at exactly three.
    // Entries are counted, not distinct channels: {1, 1, 6} counts three and {11, 6, 1, 6} counts
    // four. Duplicates therefore need to be merged before asking.
    const Case cases[] = {
        {{1, 6, 11}, false}, {{1, 6}, true}, {{11, 6, 1, 6}, true}, {{1, 1, 6}, false}, {{0}, true}, {{}, true},
        {{2, 3, 4}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CXN_WiFiChannelMaps::hsChannelAvailableInChannelMap(c.list), c.available) << c.list.size();
    }
    EXPECT_TRUE(CXN_WiFiChannelMaps::isWiFiChannel(6, {1, 6}));
    EXPECT_FALSE(CXN_WiFiChannelMaps::isWiFiChannel(11, {1, 6}));
}

TEST(ChannelMapLists, UplinkProductsGiveTheAvoidanceLists) {
    struct Case {
        const char* what;
        double ul, ulBW, dl, dlBW;
        bool tdd;
        CXN_ChannelList gps, thirdHarmonic, imd3;
    };
    // The IMD3 product is twice the uplink minus the downlink. In the first row it runs from 2 *
    // 2525 - 2665 = 2385 to 2 * 2545 - 2645 = 2445 MHz. Channel 9 at 2452 reaches down to 2442 and
    // is hit, channel 10 reaches down to 2447 and is not. The third harmonic of 801 to 811 is 2403
    // to 2433, which ends at channel 7. The 2580 uplink lies above the IMD3 row's limit of 2570.
    const Case cases[] = {
        {"band 7 FDD link", 2535, 20, 2655, 20, false, {0}, {0}, range(1, 9)},
        // Every channel hit: the one farther from the uplink goes, so that a hotspot keeps 1 or 11.
        {"wide downlink below 2550", 2535, 20, 2640, 60, false, {0}, {0}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13}},
        {"wide products above 2550", 2560, 20, 2680, 20, false, {0}, {0}, range(2, 13)},
        {"TDD uplink", 2535, 20, 2655, 20, true, {0}, {0}, {0}},
        {"uplink outside the IMD3 table", 2580, 20, 2655, 20, false, {0}, {0}, {0}},
        {"low band uplink", 836, 10, 881, 10, false, range(1, 10), {0}, {0}},
        {"third-harmonic uplink", 806, 10, 851, 10, false, range(1, 4), range(1, 7), {0}},
        {"no uplink", 0, 0, 2655, 20, false, {0}, {0}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePolicyContext ctx(6);
        ctx.cell.setLink(c.ul, c.ulBW, c.dl, c.dlBW);
        ctx.cell.tdd = c.tdd;
        CXN_WiFiChannelMaps maps(ctx);
        maps.configureWiFiChannelsForGPS();
        maps.configureWiFiChannelsFor3Fo();
        maps.configureWiFiChannelsForIMD3Cell();
        EXPECT_EQ(maps.wifiBlacklistChannelsForGPS(), c.gps);
        EXPECT_EQ(maps.wifiBlacklistChannelsFor3Fo(), c.thirdHarmonic);
        EXPECT_EQ(maps.wifiBlacklistChannelsForIMD3Cell(), c.imd3);
    }
}

TEST(ChannelMapLists, InactivePolicyKeepsItsList) {
    FakePolicyContext ctx(0);  // the common table alone: none of the three policies
    // With the GPS policy active this uplink would give channels 1 to 10, so the {0} expected
    // below comes from the policy check and not from the frequencies.
    ctx.cell.setLink(836, 10, 881, 10);
    CXN_WiFiChannelMaps maps(ctx);
    maps.configureWiFiChannelsForGPS();
    maps.configureWiFiChannelsFor3Fo();
    EXPECT_EQ(maps.wifiBlacklistChannelsForGPS(), CXN_ChannelList{0});
    EXPECT_EQ(maps.wifiBlacklistChannelsFor3Fo(), CXN_ChannelList{0});
    EXPECT_FALSE(ctx.sink->contains("Black Listed Channels for IMD2GPS"));
}

TEST(ChannelMapLists, MissingCellularClientReadsAsNoLink) {
    FakePolicyContext ctx(6);
    ctx.cell.setLink(836, 10, 881, 10);
    // The link stays set, so only the null client pointer can make the band checks answer false.
    ctx.cellularRegistered = false;
    CXN_WiFiChannelMaps maps(ctx);
    EXPECT_FALSE(maps.isCellularOnGPSIMDBand());
    EXPECT_FALSE(maps.isCellularOnWiFi3FoBand());
    EXPECT_FALSE(maps.isCellularOnIMD3CellBand());
    maps.configureWiFiChannelsForGPS();
    EXPECT_EQ(maps.wifiBlacklistChannelsForGPS(), CXN_ChannelList{0});
}

TEST(ChannelMap, BandListsMergeSortAndKeepAHotspotChannel) {
    struct Case {
        const char* what;
        int64_t band;
        std::optional<CXN_ChannelList> b7Blacklist;  // replaces the platform's band 7 blacklist
        CXN_ChannelList avoided;
        std::optional<std::pair<bool, CXN_ChannelList>> wci2;
        int64_t threshold;
    };
    // Only the map step runs here, so the three link lists still hold {0} and the avoided channels
    // come from the band's own list. {11, 6, 1, 6} is first reduced to 1, 6 and 11; as that would
    // leave a hotspot nothing, 11 is dropped. The WCI-2 list is not shortened this way, as band 40
    // shows with 1 to 13.
    const Case cases[] = {
        {"no coexistence band", kCoexBandNone, {}, {0}, std::pair{false, CXN_ChannelList{0}}, 0},
        {"band 7", kCoexBand7, {}, {11, 12, 13}, std::pair{true, CXN_ChannelList{11, 12, 13}}, 2},
        {"band 40 A", kCoexBand40A, {}, range(1, 10), std::pair{true, range(1, 13)}, 2},
        {"band 40 B uses the high threshold", kCoexBand40B, {}, range(1, 10), std::pair{true, range(1, 13)}, 6},
        {"band 41 A1", kCoexBand41A1, {}, range(4, 13), std::pair{true, range(4, 13)}, 2},
        {"band 41 A2", kCoexBand41A2, {}, {11, 12, 13}, std::pair{true, CXN_ChannelList{11, 12, 13}}, 2},
        {"unknown band number", 9, {}, {0}, std::pair{false, CXN_ChannelList{0}}, 0},
        {"all three hotspot channels", kCoexBand7, CXN_ChannelList{1, 6, 11}, {1, 6},
         std::pair{true, CXN_ChannelList{11, 12, 13}}, 2},
        {"duplicates merged first", kCoexBand7, CXN_ChannelList{11, 6, 1, 6}, {1, 6},
         std::pair{true, CXN_ChannelList{11, 12, 13}}, 2},
        {"unsorted list", kCoexBand7, CXN_ChannelList{13, 2, 7}, {2, 7, 13}, std::pair{true, CXN_ChannelList{11, 12, 13}},
         2},
        {"emptied list", kCoexBand7, CXN_ChannelList{}, {0}, std::pair{true, CXN_ChannelList{11, 12, 13}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePolicyContext ctx(6);
        ctx.band = c.band;
        if (c.b7Blacklist) ctx.mutablePlatform().setCxoCoexWiFiB7BlacklistChannels(*c.b7Blacklist);
        CXN_WiFiChannelMaps maps(ctx);
        maps.configureWiFiChannelMap();
        ASSERT_EQ(ctx.wifiRadio.avoided.size(), 1u);
        EXPECT_EQ(ctx.wifiRadio.avoided[0], c.avoided);
        if (c.wci2) {
            ASSERT_EQ(ctx.wifiRadio.wci2.size(), 1u);
            EXPECT_EQ(ctx.wifiRadio.wci2[0], *c.wci2);
        }
        EXPECT_EQ(ctx.wifiRadio.thresholds, std::vector<int64_t>{c.threshold});
        EXPECT_EQ(ctx.monitoredBands, std::vector<int64_t>{c.band});
    }
}

TEST(ChannelMap, NoWCI2PolicyLeavesWCI2AndThresholdAlone) {
    FakePolicyContext ctx(6);
    ctx.band = kCoexBand7;
    // A zero word holds back the WCI-2 list and the receive threshold only; the avoided channels
    // are still sent.
    ctx.wci2Policy = 0;
    CXN_WiFiChannelMaps maps(ctx);
    maps.configureWiFiChannelMap();
    EXPECT_TRUE(ctx.wifiRadio.wci2.empty());
    EXPECT_TRUE(ctx.wifiRadio.thresholds.empty());
    EXPECT_EQ(ctx.wifiRadio.avoided, (std::vector<CXN_ChannelList>{{11, 12, 13}}));

    // An empty WCI-2 map still switches WCI-2 off.
    ctx.band = kCoexBandNone;
    maps.configureWiFiChannelMap();
    EXPECT_EQ(ctx.wifiRadio.wci2, (std::vector<std::pair<bool, CXN_ChannelList>>{{false, {0}}}));
}

// The road of a band 7 FDD uplink at 2535 MHz with its downlink at 2655 MHz: IMD3 hits channels
// 1 to 9, band 7 adds 11 to 13, and 11 goes so that a hotspot keeps one of 1, 6 and 11.
TEST(ChannelMap, Band7LinkAvoidsIMD3AndBandChannels) {
    FakePolicyContext ctx(6);
    ctx.band = kCoexBand7;
    ctx.cell.setLink(2535, 20, 2655, 20);
    CXN_WiFiChannelMaps maps(ctx);
    networkUpdate(maps);
    EXPECT_EQ(ctx.wifiRadio.avoided, (std::vector<CXN_ChannelList>{{1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13}}));
    // The WCI-2 list keeps 11 although the avoided list gave it up: the hotspot rule changes only
    // the channels to avoid.
    EXPECT_EQ(ctx.wifiRadio.wci2, (std::vector<std::pair<bool, CXN_ChannelList>>{{true, {11, 12, 13}}}));
    EXPECT_EQ(ctx.wifiRadio.thresholds, std::vector<int64_t>{2});
    EXPECT_TRUE(ctx.sink->contains("blacklist channels after combined with wifiBlacklistChannelsForIMD3Cell: ("));
    EXPECT_TRUE(ctx.sink->contains("removed channel 11, now blacklist is ("));
    EXPECT_FALSE(ctx.sink->contains("combined with wifiBlacklistChannelsForGPS"));
}

TEST(ChannelMap, AssociationOnAThirdHarmonicChannelRaisesTheThreshold) {
    struct Case {
        int32_t state, channel;
        int64_t threshold;
    };
    // The harmonic of this uplink covers 2403 to 2433 MHz. Channel 3 at 2422 lies inside it and
    // channel 9 at 2452 well above, so only a 2.4 GHz association on channel 3 moves the threshold
    // from 2 to 4.
    const Case cases[] = {
        {kWiFiStateAssociated2G, 3, 4},   // channel 3 is hit: the medium threshold
        {kWiFiStateAssociated2G, 9, 2},   // not hit
        {kWiFiStateAssociated5G, 3, 2},   // 5 GHz is not disturbed
        {kWiFiStateAssociated2G, 0, 2},
    };
    for (const Case& c : cases) {
        FakePolicyContext ctx(6);
        ctx.band = kCoexBand7;
        ctx.cell.setLink(806, 10, 851, 10);
        ctx.wifiRadio.state = c.state;
        ctx.wifiRadio.channel = c.channel;
        CXN_WiFiChannelMaps maps(ctx);
        networkUpdate(maps);
        EXPECT_EQ(ctx.wifiRadio.thresholds, std::vector<int64_t>{c.threshold}) << c.state << "/" << c.channel;
        EXPECT_EQ(maps.wifiRxPriThreshold(), c.threshold);
    }
}

TEST(ChannelMap, MissingWiFiClientTakesNothingButCountsTheBand) {
    FakePolicyContext ctx(6);
    ctx.band = kCoexBand7;
    ctx.wifiRegistered = false;
    CXN_WiFiChannelMaps maps(ctx);
    maps.configureWiFiChannelMap();
    EXPECT_TRUE(ctx.wifiRadio.avoided.empty());
    // The map is worked out and kept even with no radio to send it to.
    EXPECT_EQ(maps.wifiBlackListedChannels(), (CXN_ChannelList{11, 12, 13}));
    EXPECT_EQ(ctx.monitoredBands, std::vector<int64_t>{kCoexBand7});
}

TEST(ChannelMapTDD, BandSetsTheModeAndItsPolicyBits) {
    struct Case {
        int64_t band;
        bool on;
        CXN_ChannelList channels;
    };
    // These channels are not the avoided ones: band 40 B gives 1 to 12 here against 1 to 10 there,
    // and band 41 A2 only 13 against 11 to 13.
    const Case cases[] = {
        {kCoexBand40B, true, range(1, 12)}, {kCoexBand41A1, true, range(4, 13)}, {kCoexBand41A2, true, {13}},
        {kCoexBand7, false, {0}},           {kCoexBand40A, false, {0}},          {kCoexBandNone, false, {0}},
    };
    for (const Case& c : cases) {
        FakePolicyContext ctx(8);
        ASSERT_TRUE(ctx.isActivePolicy(kPolicyLTECDRXWiFiTDD));
        ctx.band = c.band;
        // Starts from the platform's 0xDB plus the TDD bits 0x1030 and one bit above the low 32,
        // so that a narrowed word would show. Switching off takes away 0x1000 and 0x20, which 0xDB
        // lacks, and leaves 0x10, which it has.
        ctx.wci2Policy = 0xDB | 0x1030 | (uint64_t{1} << 40);
        CXN_WiFiChannelMaps maps(ctx);
        maps.configureForLTECDRXWiFiTDD();
        ASSERT_EQ(ctx.wifiRadio.tdd.size(), 1u) << c.band;
        EXPECT_EQ(ctx.wifiRadio.tdd[0], std::pair(c.on, c.channels)) << c.band;
        // Off keeps only the TDD bits the platform's own policy has (0x10 of 0xDB), and the rest.
        EXPECT_EQ(ctx.wci2Policy, c.on ? 0xDB | 0x1030 | (uint64_t{1} << 40) : 0xDB | (uint64_t{1} << 40)) << c.band;
    }
}

TEST(ChannelMapTDD, OnlyWithItsPolicyAndPoweredWiFi) {
    FakePolicyContext withoutPolicy(6);
    withoutPolicy.band = kCoexBand41A2;
    CXN_WiFiChannelMaps(withoutPolicy).configureForLTECDRXWiFiTDD();
    EXPECT_TRUE(withoutPolicy.wifiRadio.tdd.empty());
    EXPECT_EQ(withoutPolicy.wci2Policy, 0xDBu);

    FakePolicyContext unpowered(8);
    unpowered.band = kCoexBand41A2;
    unpowered.wifiRadio.powered = false;
    // Without power the radio gets no call, yet the word still gains 0x1030, so the policy bits do
    // not wait for the radio.
    CXN_WiFiChannelMaps(unpowered).configureForLTECDRXWiFiTDD();
    EXPECT_TRUE(unpowered.wifiRadio.tdd.empty());
    EXPECT_EQ(unpowered.wci2Policy, 0xDBu | 0x1030u);
}

}  // namespace
}  // namespace coexordd
