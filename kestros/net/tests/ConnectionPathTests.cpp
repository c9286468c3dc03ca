/*
 * Checks the wall-time encoding, the helper blocks that run when a path is evaluated, and how the
 * path and parameter functions treat null objects. Helpers are registered without naming a path;
 * nw_path_evaluate_with_helpers then runs them on the path it is given, and what they set is read
 * from the path it returns.
 */
#include <gtest/gtest.h>

#include "kestros/net/ConnectionPath.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

class ConnectionPathTest : public kestros::testing::DeviceTest {};

TEST_F(ConnectionPathTest, WallTimesSetTheTopBitAndOrderReversed) {
    uint64_t now = dispatchWallTimeNow();
    uint64_t later = dispatchWallTimeNow(1'000'000'000);
    EXPECT_NE(now & (uint64_t{1} << 63), 0u);
    // The stored form is negated: a later time is a smaller number, one second apart.
    EXPECT_EQ(now - later, 1'000'000'000u);
    // Equality needs both clock readings to agree to the nanosecond, so the fixture's clock must
    // stand still between the calls.
    EXPECT_EQ(dispatchWallTime(time::wallNanoseconds()), now);
}

TEST_F(ConnectionPathTest, HelpersRunInOrderOnEachEvaluationUntilRemoved) {
    std::vector<std::string> calls;
    // Registered as quality, power, dns but expected to run as dns, power, quality: the kind of
    // helper fixes the order, not the registration.
    nw_path_register_helper_network_quality_block([&](const nw_path_t&) { calls.push_back("quality"); });
    nw_path_register_helper_power_block([&](const nw_path_t& p) {
        calls.push_back("power");
        nw_path_set_has_power(p, true);
        nw_path_set_conditional_connection_result(p, 17);
        nw_path_set_reason_description(p, "why");
    });
    nw_path_register_helper_dns_block([&](const nw_path_t&) { calls.push_back("dns"); });
    EXPECT_TRUE(nw_path_has_helper_power_block());

    auto params = nw_parameters_create();
    params->conditionalConnection = true;
    auto path = nw_path_evaluate_with_helpers(nw_path_create(params));
    EXPECT_EQ(calls, (std::vector<std::string>{"dns", "power", "quality"}));
    EXPECT_TRUE(path->hasPower);
    EXPECT_EQ(path->conditionalConnectionResult, 17);
    EXPECT_EQ(path->reasonDescription, "why");
    EXPECT_TRUE(nw_parameters_is_conditional_connection(nw_path_get_parameters(path)));

    calls.clear();
    // An empty block unregisters this kind alone; the other two must still run, in the same order.
    nw_path_register_helper_power_block({});
    EXPECT_FALSE(nw_path_has_helper_power_block());
    nw_path_evaluate_with_helpers(nw_path_create(params));
    EXPECT_EQ(calls, (std::vector<std::string>{"dns", "quality"}));
}

TEST_F(ConnectionPathTest, NullObjectsReadAsDefaults) {
    nw_path_t none;
    EXPECT_EQ(nw_path_get_parameters(none), nullptr);
    EXPECT_EQ(nw_path_query_lqm(none), -2);
    nw_path_set_has_power(none, true);  // no crash
    EXPECT_FALSE(nw_parameters_is_conditional_connection(nullptr));
    EXPECT_EQ(nw_parameters_get_duration(nullptr), 0u);
    auto p = nw_parameters_create();
    p->workload = 7;
    // The copy must be independent: writing 8 to it leaves the 7 in the source.
    auto copy = nw_parameters_copy(p);
    copy->workload = 8;
    EXPECT_EQ(nw_parameters_get_workload(p), 7u);
}

}  // namespace
}  // namespace kestros::net
