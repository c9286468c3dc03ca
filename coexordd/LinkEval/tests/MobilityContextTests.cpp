/*
 * Checks CXO_Mobility_Context by itself, with a new context for each test or table row and time
 * moved by hand through the fixture's clock. A context starts measuring at its construction, and
 * updatePrevTimeStamp() moves that starting point to the present. The setters are checked through
 * the matching getters and, for the link types, through the log.
 */
#include "coexordd/LinkEval/CXO_MobilityContext.h"

#include <gtest/gtest.h>

#include "coexordd/LinkEval/tests/LinkEvalTestSupport.h"

using namespace std::chrono_literals;
using linkeval_testing::LinkEvalTest;

namespace {

using MobilityContextTest = LinkEvalTest;

TEST_F(MobilityContextTest, FreshContextIsStaleUnlinkedAndAgesWithTheClock) {
    CXO_Mobility_Context c;
    EXPECT_EQ(c.getConnectedLinkType(), CXO_IWLAN_NOT_INIT);
    EXPECT_EQ(c.getRecommenedLinkType(), CXO_IWLAN_NOT_INIT);
    EXPECT_TRUE(c.mobilityContextStale());
    EXPECT_FALSE(c.linkPreferenceNotificationRequired());
    EXPECT_EQ(c.getPingPongAvoidanceTimerMultiplier(), 1u);
    clock().advance(3500ms);
    EXPECT_DOUBLE_EQ(c.getDeltaTimeSinceLastCellularRecommendation(), 3.5);
}

TEST_F(MobilityContextTest, MappedApplicationTypeReportsARelayedCallAsVoice) {
    struct Case {
        uint64_t app;
        int32_t service;
        uint64_t stored;
        uint64_t mapped;
    };
    // Application 1 with service 2 is stored as 2 and mapped back to 1. Service 2 leaves
    // applications 0 and 7 as they are.
    for (const Case& k : {Case{1, 2, 2, 1}, Case{1, 0, 1, 1}, Case{2, 2, 2, 1}, Case{0, 2, 0, 0}, Case{7, 2, 7, 7}}) {
        CXO_Mobility_Context c;
        c.setMappedApplicationType(k.app, k.service);
        EXPECT_EQ(c.getApplicationType(), k.stored) << k.app << "/" << k.service;
        EXPECT_EQ(c.getMappedApplicationType(), k.mapped) << k.app << "/" << k.service;
    }
}

TEST_F(MobilityContextTest, ActivationIsOneWay) {
    CXO_Mobility_Context c;
    c.activateMobilityContext(false);
    EXPECT_TRUE(c.mobilityContextStale());
    c.activateMobilityContext(true);
    EXPECT_FALSE(c.mobilityContextStale());
    c.activateMobilityContext(false);
    EXPECT_FALSE(c.mobilityContextStale());
}

TEST_F(MobilityContextTest, TimeStampRestartsTheDelta) {
    CXO_Mobility_Context c;
    // Time passes before the stamp, so a stamp without effect would show as 10.0 instead of 0.0.
    clock().advance(10s);
    c.updatePrevTimeStamp();
    EXPECT_DOUBLE_EQ(c.getDeltaTimeSinceLastCellularRecommendation(), 0.0);
    clock().advance(2s);
    EXPECT_DOUBLE_EQ(c.getDeltaTimeSinceLastCellularRecommendation(), 2.0);
}

TEST_F(MobilityContextTest, LinkTypeChangesAreLoggedWithTheirNames) {
    CXO_Mobility_Context c;
    c.setConnectedLinkType(CXO_IWLAN_WIFI);
    // 7 is no known link type: it is stored unchanged, and only its name in the log falls back to
    // the unknown text.
    c.setRecommendedLinkType(7);
    EXPECT_EQ(c.getConnectedLinkType(), CXO_IWLAN_WIFI);
    EXPECT_EQ(c.getRecommenedLinkType(), 7);
    EXPECT_TRUE(logs().contains("Set connected link type 1(CXO_IWLAN_WIFI)"));
    EXPECT_TRUE(logs().contains("Set prev connected link type 7(UNKNOWN_CXO_IWLAN_LINK_TYPE!!!)"));
}

}  // namespace
