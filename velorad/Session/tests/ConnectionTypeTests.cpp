#include <gtest/gtest.h>

#include "velorad/Session/VLDConnectionType.h"

namespace {

TEST(ConnectionTypeTest, ClassifiesEveryTechnology) {
    struct Case {
        int32_t code;
        const char* name;  // nullptr: prints as none
        bool wwan, wifiDirectly, edge;
        int diagnostic, aggregator;
    } cases[] = {
        {0, "Unknown", false, true, false, 0, 0},     {1000, "Wi-Fi", false, true, false, 1, 1},
        {2000, "WWAN", true, false, false, 2, 2},     {2001, "GSM", true, false, false, 2, 2},
        {2002, "GSM Compact", true, false, false, 2, 2}, {2003, "UTRAN", true, false, false, 2, 2},
        {2004, "CDMA 1x", true, false, false, 2, 2},  {2005, "CDMA EVDO", true, false, false, 2, 2},
        {2006, "CDMA Hybrid", true, false, false, 2, 2}, {2007, "HRPD", true, false, false, 2, 2},
        {2008, "LTE", true, false, false, 2, 2},      {3000, "MPTCP", false, true, false, 0, 3},
        {3001, "Pipenel", false, true, true, 0, 4},   {3002, "LKS", false, false, false, 0, 5},
        {3003, "POP", false, true, true, 0, 6},       {3004, "Brisolo", false, true, true, 0, 7},
        {5, nullptr, true, true, true, 2, 0},         {2009, nullptr, true, true, true, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        VLDConnectionType t(c.code);
        EXPECT_EQ(t.technology(), c.code);
        auto name = VLDConnectionTechnologyGetName(c.code);
        if (c.name) {
            EXPECT_EQ(name, c.name);
        } else {
            EXPECT_FALSE(name);
        }
        EXPECT_EQ(t.isWWAN(), c.wwan);
        EXPECT_EQ(t.canUseWiFiDirectly(), c.wifiDirectly);
        EXPECT_EQ(t.isEdge(), c.edge);
        EXPECT_EQ(t.diagnosticConnectionType(), c.diagnostic);
        EXPECT_EQ(t.aggregatorConnectionType(), c.aggregator);
    }
}

TEST(ConnectionTypeTest, DescriptionNamesTheClassAndTechnology) {
    auto t = VLDConnectionType::initWithTechnology(2008);
    std::string d = t->description();
    EXPECT_EQ(d.front(), '<');
    EXPECT_NE(d.find(" VLDConnectionType: technology=LTE>"), std::string::npos) << d;
}

}  // namespace
