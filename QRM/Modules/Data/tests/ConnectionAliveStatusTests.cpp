/*
 * Checks the one-line text that formatKeepAliveStatus builds from a ConnectionAlivePolicy,
 * matching the whole string for a fresh policy and fragments of it for changed ones.
 */
#include <gtest/gtest.h>

#include "QRM/Modules/Data/ConnectionAliveStatus.h"

TEST(ConnectionAliveStatus, FreshAndTricklingPoliciesPrintTheirSixFields) {
    ConnectionAlivePolicy fresh(30, 300);
    EXPECT_EQ(formatKeepAliveStatus(fresh),
              "Time out interval is: 30 Current bytes in socket buffer: 0 Previous bytes in socket buffer: 0 "
              "Connection in trickle mode: no Connection is alive: yes Policy valid: yes");
    ConnectionAlivePolicy busy(30, 300);
    // 4294967295 is the largest 32-bit unsigned value, so a signed conversion on the way to the
    // text would print -1 and fail the search below.
    busy.check(4294967295u);
    busy.invalidate();
    const std::string text = formatKeepAliveStatus(busy);
    EXPECT_NE(text.find("Current bytes in socket buffer: 4294967295"), std::string::npos) << text;
    EXPECT_NE(text.find("Policy valid: no"), std::string::npos) << text;
}

TEST(ConnectionAliveStatus, ANegativeIntervalKeepsItsSign) {
    ConnectionAlivePolicy odd(-5, 300);
    EXPECT_EQ(formatKeepAliveStatus(odd).rfind("Time out interval is: -5 Current bytes", 0), 0u);
}
