// The baseband client's side of the service: what it receives at registration and after a reset,
// how its network configuration is read, and the WCI-2 mode and scan-filter messages.
#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_CellularController.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_Session.h"
#include "coexordd/Coex/tests/PolicyTestSupport.h"

namespace q = kestros::qpc;
using namespace coexordd_testing;

namespace {

// The tests work the controller from both ends: messages sent through `client` come in as from the
// baseband, and calls on `cellular` stand for the rest of the service. What the controller sends
// shows up in `client.received`, which the tests read after `drain()`.
class CellularControllerTest : public PolicyTest {
protected:
    void SetUp() override {
        PolicyTest::SetUp();
        // Registering makes the service send its opening messages, so `client.received` is not
        // empty when a test body starts. Tests that count later messages clear it first.
        client = registered(3);
        cellular = manager().getCellularController();
        // A fatal failure in `SetUp` keeps the test body from running, so the tests can use
        // `cellular` without a null check.
        ASSERT_TRUE(cellular);
    }
    std::vector<q::qpc_object_t> receivedOf(uint64_t id) const {
        std::vector<q::qpc_object_t> out;
        for (const auto& m : *client.received)
            if (q::qpc_dictionary_get_uint64(m, "kMessageId") == id) out.push_back(m);
        return out;
    }
    static q::qpc_object_t args(const q::qpc_object_t& m) { return q::qpc_dictionary_get_value(m, "kMessageArgs"); }

    Client client;
    std::shared_ptr<CXN_CellularController> cellular;
};

// The WCI-2 mode dictionary of platform 6's defaults, every key with its wire type.
q::qpc_object_t defaultWCI2Mode(uint64_t policy, uint64_t rb, uint64_t controllerLimit) {
    // The parameters are the values the tests vary. `rb` fills three keys, the last of them
    // signed, so one changed threshold must show in all three.
    q::qpc_object_t d = q::qpc_dictionary_create();
    // The comparison covers key names, so this spelling has to match the one sent, even though the
    // other keys read "Cellular".
    q::qpc_dictionary_set_uint64(d, "kCXNCelluarSetWCI2Mode_Policy", policy);
    q::qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_PowerThreshold", 18);
    q::qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_RB_Threshold", rb);
    q::qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_LTE_TxDenialThreshold", 7);
    q::qpc_dictionary_set_int64(d, "kCXNCellularSetWCI2Mode_MaxAllowedFrameDenials", 25);
    q::qpc_dictionary_set_int64(d, "kCXNCellularSetWCI2Mode_FrameDenialWindow", 200);
    q::qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_APTTable", 0);
    q::qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_ControllerTxPowerLimit", controllerLimit);
    q::qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_WCI2PowerLimit", 19);
    q::qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_LinkPathLossThreshold", 107);
    // A float widened to double is about 0.0500000007, a different double from the literal 0.05.
    q::qpc_dictionary_set_double(d, "kCXNCellularSetWCI2Mode_RBFilterAlpha", double(0.05f));
    q::qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_FilterRBThreshold", rb);
    q::qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_ControllerTxPowerLimitTO", 0);
    q::qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_WCI2PowerLimitTO", 150);
    q::qpc_dictionary_set_int64(d, "kCXNCellularSetWCI2Mode_TxPowerThresholdForAdvTxNotice", 19);
    q::qpc_dictionary_set_int64(d, "kCXNCellularSetWCI2Mode_RbThresholdForAdvTxNotice", int64_t(rb));
    return d;
}

q::qpc_object_t configOfInterest(int64_t ul, int64_t ulBW, int64_t dl, int64_t dlBW) {
    // Each range is a centre and a full width: 2535 with 70 runs from 2500 to 2570, and 857 with
    // 115 from 799.5 to 914.5.
    q::qpc_object_t d = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(d, "kCXNCellularSetNetworkConfigOfInterest_ULCenterFreq", ul);
    q::qpc_dictionary_set_int64(d, "kCXNCellularSetNetworkConfigOfInterest_ULBandwidth", ulBW);
    q::qpc_dictionary_set_int64(d, "kCXNCellularSetNetworkConfigOfInterest_DLCenterFreq", dl);
    q::qpc_dictionary_set_int64(d, "kCXNCellularSetNetworkConfigOfInterest_DLBandwidth", dlBW);
    q::qpc_dictionary_set_int64(d, "kCXNCellularSetNetworkConfigOfInterest_BandMask", 3);
    return d;
}

TEST_F(CellularControllerTest, RegistrationSendsThePlatformDefaultsTheConfigsOfInterestAndTheQuery) {
    // The order counts as well as the set: the mode, the configurations of interest, then the
    // query.
    ASSERT_EQ(client.receivedIds(), (std::vector<uint64_t>{1205, 1202, 1200}));
    // The policy value starts at 0 and goes out with 0x100 set, hence 0x100 here.
    EXPECT_TRUE(q::qpc_equal(args((*client.received)[0]), defaultWCI2Mode(0x100, 41, 30)))
        << q::qpc_copy_description((*client.received)[0]);
    // "ThirdFoForWiFi" is active on this platform: the combined low-band range comes fourth.
    q::qpc_object_t expected = q::qpc_array_create();
    // Arrays compare element by element, so this order is part of what is checked.
    for (auto c : {configOfInterest(2535, 70, 2655, 70), configOfInterest(2350, 100, 2350, 100),
                   configOfInterest(2522, 55, 2522, 55), configOfInterest(857, 115, 875, 169)})
        q::qpc_array_append_value(expected, c);
    EXPECT_TRUE(q::qpc_equal(args((*client.received)[1]), expected)) << q::qpc_copy_description((*client.received)[1]);
    // The single key is the message identifier just read as 1200, so the query carries no
    // arguments.
    EXPECT_EQ(q::qpc_dictionary_get_count((*client.received)[2]), 1u);
    EXPECT_TRUE(logs().contains("Setting network config of interest to combined range for band 5, 8, 18, 19, 20, 26, 27 and bc10"));
}

TEST_F(CellularControllerTest, ANetworkConfigurationIsReadInMegahertzWithTheUplinkCached) {
    struct Case {
        const char* name;
        LTELink link;
        double ul, ulBW, dl, dlBW, cachedUL, cachedULBW;
        bool tdd;
    };
    // The rows share one controller and depend on their order. Links give centres in kHz and
    // widths in Hz, so 2535000 and 20e6 read as 2535 and 20. The second row has no uplink and
    // reads 0, while the cached pair stays at the first row's 2535 and 20. The third row has no
    // downlink either, and that clears the cache.
    const Case cases[] = {
        {"FDD band 7", {2535000, 20e6, 2655000, 20e6}, 2535, 20, 2655, 20, 2535, 20, false},
        {"no uplink keeps the cached one", {0, 0, 2655000, 20e6}, 0, 0, 2655, 20, 2535, 20, false},
        {"nothing clears it", {0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, false},
        {"TDD key in lower case", {2350000, 20e6, 2350000, 20e6, "kcxncellularnetworkconfiguration_ttdul_dl"},
         2350, 20, 2350, 20, 2350, 20, true},
    };
    for (const Case& c : cases) {
        client.send(300, networkConfigArgs(c.link));
        drain();
        EXPECT_DOUBLE_EQ(cellular->ulCenterFreq(), c.ul) << c.name;
        EXPECT_DOUBLE_EQ(cellular->ulBandwidth(), c.ulBW) << c.name;
        EXPECT_DOUBLE_EQ(cellular->dlCenterFreq(), c.dl) << c.name;
        EXPECT_DOUBLE_EQ(cellular->dlBandwidth(), c.dlBW) << c.name;
        EXPECT_DOUBLE_EQ(cellular->cachedULCenterFreq(), c.cachedUL) << c.name;
        EXPECT_DOUBLE_EQ(cellular->cachedULBandwidth(), c.cachedULBW) << c.name;
        EXPECT_EQ(cellular->isTDD(), c.tdd) << c.name;
        // The channel type follows the duplex mode: 0 for TDD, 1 otherwise.
        EXPECT_EQ(cellular->mwsChannelType(), c.tdd ? 0u : 1u) << c.name;
        EXPECT_EQ(cellular->bandInfoType(), kCXNBandInfoLTE) << c.name;
    }
    // The loop ends on a TDD link. Sending the band 7 link again must bring the description back
    // to TDD: 0, so the mode does not stick from one configuration to the next.
    client.send(300, networkConfigArgs({2535000, 20e6, 2655000, 20e6}));
    drain();
    EXPECT_EQ(cellular->description(),
              "Cellular: UL: 2535.000000:20.000000 DL: 2655.000000:20.000000 TDD: 0 SFF: 0 ULCP: 0 DLCP: 0 FrameOffset: 0");
    // The log shows the numbers as they arrived, before they are scaled to megahertz.
    EXPECT_TRUE(logs().contains(" Dir: 1  CF: 2535000 BW: 20000000.000000"));
    EXPECT_TRUE(logs().contains("kcxncellularnetworkconfiguration_ttdul_dl key found"));
}

TEST_F(CellularControllerTest, TopLevelKeysWithoutABandSetGiveNoTechnology) {
    // The keys sit directly in the arguments with no band set around them. Their numbers are taken
    // unscaled: 2360 reads as 2360 and 20 as 20.
    q::qpc_object_t a = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(a, "kCXNCellularNetworkConfiguration_ULBandInfo_CenterFreq", 2360);
    q::qpc_dictionary_set_double(a, "kCXNCellularNetworkConfiguration_ULBandInfo_BandWidth", 20);
    q::qpc_dictionary_set_int64(a, "kCXNCellularNetworkConfiguration_DLBandInfo_CenterFreq", 2360);
    q::qpc_dictionary_set_double(a, "kCXNCellularNetworkConfiguration_DLBandInfo_BandWidth", 20);
    q::qpc_dictionary_set_int64(a, "kCXNCellularNetworkConfiguration_TTDUL_DL", 2);
    q::qpc_dictionary_set_int64(a, "kCXNCellularNetworkConfiguration_FrameOffset", 7);
    // An unsigned centre is not the signed integer the key carries: it reads 0.
    q::qpc_dictionary_set_uint64(a, "kCXNCellularNetworkConfiguration_ULCPConfig", 1);
    client.send(300, a);
    drain();
    EXPECT_DOUBLE_EQ(cellular->ulCenterFreq(), 2360);
    EXPECT_DOUBLE_EQ(cellular->dlBandwidth(), 20);
    EXPECT_EQ(cellular->tddULDLConfig(), 2u);
    EXPECT_EQ(cellular->frameOffset(), 7u);
    // The value checked here is the uplink CP setting, sent as an unsigned 1. Reading 0 shows that
    // the wire type has to match.
    EXPECT_EQ(cellular->ulCPConfig(), 0u);
    EXPECT_TRUE(cellular->isTDD());
    // The frequencies above are still read and kept; what is lacking is the technology, which
    // comes from a band set.
    EXPECT_EQ(cellular->bandInfoType(), kCXNBandInfoNone);
    EXPECT_TRUE(logs().contains("UnKnown Band Info Set"));
    // A TDD link in band 40 B: the policy manager sees it.
    EXPECT_EQ(manager().getCellularCoexBand(), coexordd::kCoexBand40B);
}

TEST_F(CellularControllerTest, OtherMessagesAreIgnoredDroppedOrResetThePolicies) {
    // Drops the three registration messages, so the emptiness check below sees only replies to the
    // messages that follow.
    client.received->clear();
    client.send(300);                             // no arguments: ignored
    client.send(300, q::qpc_dictionary_create());  // empty: ignored
    client.send(302);
    client.send(305);
    drain();
    EXPECT_TRUE(client.received->empty());
    // This line would be logged once the search for band sets began, so its absence shows that
    // both 300s stopped before it.
    EXPECT_FALSE(logs().contains("Looking for Band Info Sets"));
    // 302 and 305 both go unanswered, but just 305 is logged as dropped.
    EXPECT_TRUE(logs().contains("Cellular Controller dropping message 305"));
    EXPECT_FALSE(logs().contains("Cellular Controller dropping message 302"));

    // Moves two values away from their defaults, so that the 30 and 41 expected after the reset
    // prove they were restored and not merely left alone.
    cellular->updateControllerTxPower(12);
    cellular->setRBThreshold(37);
    drain();
    // The power change above sends a mode message of its own. Without the drain and this clear it
    // would stand ahead of the reset's three messages.
    client.received->clear();
    client.send(304);
    drain();
    ASSERT_EQ(client.receivedIds(), (std::vector<uint64_t>{1205, 1202, 1200}));
    EXPECT_TRUE(q::qpc_equal(args((*client.received)[0]), defaultWCI2Mode(0x100, 41, 30)));
}

TEST_F(CellularControllerTest, PolicyValuesSendTheModeOnlyWhenTheyChange) {
    client.received->clear();
    // The policy is already 0 after registration, so this sends nothing.
    cellular->updateWCI2CoexPolicy(0);   // unchanged
    // The new threshold waits for the next mode message, which is why the first one below already
    // carries 37.
    cellular->setRBThreshold(37);        // stored only
    cellular->updateWCI2CoexPolicy(0xDB);
    cellular->updateWCI2CoexPolicy(0xDB);
    cellular->updateControllerTxPower(19);
    cellular->updateWCI2TxPower(19);     // unchanged
    drain();
    // Six calls give two messages: one for the policy going from 0 to 0xDB, one for the controller
    // power going from 30 to 19. The second 0xDB and the WCI-2 power of 19 match the current
    // values.
    ASSERT_EQ(client.receivedIds(), (std::vector<uint64_t>{1205, 1205}));
    // 0xDB goes out as 0x1DB, with the 0x100 bit added on sending. The log line below shows the
    // bare value, 219.
    EXPECT_TRUE(q::qpc_equal(args((*client.received)[0]), defaultWCI2Mode(0x1DB, 37, 30)));
    EXPECT_TRUE(q::qpc_equal(args((*client.received)[1]), defaultWCI2Mode(0x1DB, 37, 19)));
    EXPECT_TRUE(logs().contains("Updated WCI2 Policy from 0 to 219"));
}

TEST_F(CellularControllerTest, ScanFiltersEndAtTheFirstBadPair) {
    struct Case {
        const char* name;
        std::vector<std::vector<int64_t>> pairs;
        std::vector<std::pair<int64_t, int64_t>> sent;  // centre, width
    };
    // Width is the second number minus the first, and the centre is the first plus half the width,
    // rounded down. For 2401 and 2500 that is 99 and 2401 + 49 = 2450. For 2500 and 2499 the width
    // is -1 and its half rounds to -1, giving 2499; division truncating toward zero would give
    // 2500. An entry without exactly two numbers stops the list, so 2600 to 2700 is not sent.
    const Case cases[] = {
        {"a bad pair ends the list", {{2400, 2500}, {1}, {2600, 2700}}, {{2450, 100}}},
        {"odd width halves down", {{2401, 2500}}, {{2450, 99}}},
        {"reversed pair halves toward minus infinity", {{2500, 2499}}, {{2499, -1}}},
        {"nothing valid sends an empty list", {{1, 2, 3}}, {}},
    };
    for (const Case& c : cases) {
        client.received->clear();
        cellular->setScanFrequencyBandFilter(c.pairs);
        drain();
        // One message goes out even when no pair is valid, and its list is then empty.
        ASSERT_EQ(client.receivedIds(), std::vector<uint64_t>{1208}) << c.name;
        q::qpc_object_t list = args((*client.received)[0]);
        ASSERT_EQ(q::qpc_array_get_count(list), c.sent.size()) << c.name;
        for (size_t i = 0; i < c.sent.size(); ++i) {
            q::qpc_object_t e = q::qpc_array_get_value(list, i);
            EXPECT_EQ(q::qpc_dictionary_get_int64(e, "kCXNCellularScanFreqBandFilter_CenterFreq"), c.sent[i].first) << c.name;
            EXPECT_EQ(q::qpc_dictionary_get_int64(e, "kCXNCellularScanFreqBandFilter_Bandwidth"), c.sent[i].second) << c.name;
        }
    }
    // The length is that of the one-number entry in the first row.
    EXPECT_TRUE(logs().contains("Invalid scan Freq len: 1"));
    client.received->clear();
    cellular->getScanFreqBandFilter();
    drain();
    EXPECT_EQ(client.receivedIds(), std::vector<uint64_t>{1209});
}

}  // namespace

namespace {

TEST_F(CellularControllerTest, ASignedIdentifierReachesTheControllerAsTheSessionServedIt) {
    // Built by hand because `Client::send` writes the identifier as unsigned.
    q::qpc_object_t m = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(m, "kMessageId", 300);
    q::qpc_dictionary_set_value(m, "kMessageArgs", networkConfigArgs({2535000, 20e6, 2655000, 20e6}));
    client.sendRaw(m);
    drain();
    EXPECT_TRUE(logs().contains("Got a message with a INT64 instead of a UINT64."));
    // The frequency can change only if the controller took the message as a 300, although its
    // identifier arrived signed.
    EXPECT_DOUBLE_EQ(cellular->ulCenterFreq(), 2535);
    EXPECT_FALSE(logs().contains("Cellular Controller dropping message"));
}

TEST_F(CellularControllerTest, TheResetFollowsTheActivePolicies) {
    // None of the three low-band policies: three configurations of interest. With scan protection
    // the platform's scan filter goes between them and the query.
    manager().setActivePolicies({"WCI2Mode", "LTEScanProtection"});
    client.received->clear();
    // Registration has already logged the combined low-band range, so without this the check for
    // its absence would fail.
    logs().clear();
    client.send(304);
    drain();
    // 1208 is the scan filter. It appears because of "LTEScanProtection", and its place before the
    // query is part of the check.
    ASSERT_EQ(client.receivedIds(), (std::vector<uint64_t>{1205, 1202, 1208, 1200}));
    q::qpc_object_t expected = q::qpc_array_create();
    for (auto c : {configOfInterest(2535, 70, 2655, 70), configOfInterest(2350, 100, 2350, 100),
                   configOfInterest(2522, 55, 2522, 55)})
        q::qpc_array_append_value(expected, c);
    EXPECT_TRUE(q::qpc_equal(args((*client.received)[1]), expected)) << q::qpc_copy_description((*client.received)[1]);
    EXPECT_FALSE(logs().contains("combined range for band 5"));
    q::qpc_object_t filter = args((*client.received)[2]);
    // The expected filter comes from the platform's own list, so this part holds no frequencies
    // that would need updating with it.
    const auto& pairs = manager().getPlatformInfo().cxoCoexScanProtectionLTEFrequencies();
    ASSERT_EQ(q::qpc_array_get_count(filter), pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        q::qpc_object_t e = q::qpc_array_get_value(filter, i);
        const int64_t w = pairs[i].second - pairs[i].first;
        EXPECT_EQ(q::qpc_dictionary_get_int64(e, "kCXNCellularScanFreqBandFilter_Bandwidth"), w) << i;
        // `w / 2` truncates toward zero, which equals rounding down as long as each pair is in
        // ascending order.
        EXPECT_EQ(q::qpc_dictionary_get_int64(e, "kCXNCellularScanFreqBandFilter_CenterFreq"), pairs[i].first + w / 2) << i;
    }
}

}  // namespace
