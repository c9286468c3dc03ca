// Property-bus forms of the call-state, emergency-callback and Wi-Fi values, the SIM slot parser,
// the registration-state event and the entitlement-name lookup.
#include <gtest/gtest.h>

#include "QRM/Modules/SMS/ClientNotification.h"
#include "QRM/Modules/SMS/PropertyCodecs.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"

namespace {

namespace qpc = kestros::qpc;

qpc::qpc_object_t dict(std::initializer_list<std::pair<const char*, qpc::qpc_object_t>> entries) {
    auto d = qpc::qpc_dictionary_create();
    for (const auto& [k, v] : entries) qpc::qpc_dictionary_set_value(d, k, v);
    return d;
}

std::string statusText(const qpc::qpc_object_t& d) {
    const char* s = qpc::qpc_dictionary_get_string(d, "status");
    return s ? s : "";
}

TEST(PropertyCodecs, CallStateAndEmergencyCallbackMode) {
    auto call = rest::write_rest_value(CallStateSummary{true, false});
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(call, "active"));
    ASSERT_NE(qpc::qpc_dictionary_get_value(call, "voip"), nullptr);
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(call, "voip"));

    auto ecbm = rest::write_rest_value(CurrentEmergencyCallBackMode{3, true});
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(ecbm, "type"), 3);
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(rest::write_rest_value(CurrentEmergencyCallBackMode{-1, false}), "type"),
              0xFFFFFFFF);
    CurrentEmergencyCallBackMode m{9, false};
    rest::read_rest_value(ecbm, m);
    EXPECT_EQ(m, (CurrentEmergencyCallBackMode{3, true}));
    rest::read_rest_value(dict({{"active", qpc::qpc_bool_create(true)}}), m);
    EXPECT_EQ(m, (CurrentEmergencyCallBackMode{0, true}));
    for (auto bad : {qpc::qpc_string_create("x"), qpc::qpc_null_create()}) {
        m = {5, true};
        rest::read_rest_value(bad, m);
        EXPECT_EQ(m, (CurrentEmergencyCallBackMode{0, false}));
    }
}

TEST(PropertyCodecs, WifiStatusTravelsAsNumberAndName) {
    EXPECT_EQ(statusText(rest::write_rest_value(1)), "1:kAvailable");
    EXPECT_EQ(statusText(rest::write_rest_value(0)), "0:kUnavailable");
    EXPECT_EQ(statusText(rest::write_rest_value(7)), "7:???");
    const struct {
        qpc::qpc_object_t value;
        WifiStatus expect;
    } cases[] = {
        {rest::write_rest_value(0), WifiStatus::kUnavailable},
        {dict({{"status", qpc::qpc_string_create("1")}}), WifiStatus::kAvailable},
        {dict({}), WifiStatus::kAvailable},  // kept
        {dict({{"status", qpc::qpc_string_create("abc")}}), WifiStatus::kAvailable},
        {dict({{"status", qpc::qpc_string_create("")}}), WifiStatus::kAvailable},
        {dict({{"status", qpc::qpc_string_create("99999999999")}}), WifiStatus::kAvailable},
        {qpc::qpc_string_create("0:kUnavailable"), WifiStatus::kAvailable},
    };
    for (const auto& c : cases) {
        WifiStatus s = WifiStatus::kAvailable;
        rest::read_rest_value(c.value, s);
        EXPECT_EQ(s, c.expect);
    }
}

// What the observers of the property make of it (the data service's assertions, the radio link).
TEST(PropertyCodecs, WifiStatusObserversReadTheStatusNumber) {
    const struct {
        qpc::qpc_object_t value;
        int64_t expect;
    } cases[] = {
        {rest::write_rest_value(1), 1},
        {rest::write_rest_value(0), 0},
        {qpc::qpc_int64_create(1), 1},
        {dict({{"status", qpc::qpc_string_create("x")}}), 0},
        {qpc::qpc_null_create(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rest::wifiStatusNumber(c.value), c.expect);
}

TEST(PropertyCodecs, SimSlotsAndNames) {
    const std::pair<const char*, int> cases[] = {{"1", 1},   {"2", 2},  {"0", 0},     {"3", 0},
                                                 {"", 0},    {"ab", 0}, {" 2", 2},    {"2ab", 2},
                                                 {"-1", 0},  {"12345678901234567890", 0}};
    for (const auto& [text, slot] : cases) EXPECT_EQ(parseSimSlot(text), slot) << text;

    std::string name = "unchanged";
    EXPECT_FALSE(callStateName(name, 2));
    EXPECT_EQ(name, "unchanged");
    EXPECT_TRUE(callStateName(name, 1));
    EXPECT_EQ(name, "kStateActive");
    EXPECT_TRUE(callStateName(name, 0));
    EXPECT_EQ(name, "kStateInactive");
    EXPECT_STREQ(callTransportName(true), "IMS");
    EXPECT_STREQ(callTransportName(false), "CS");

    std::string folder = "/System/Library/Carrier Bundles/";
    appendCarrierBundleDeviceFolder(folder);
    EXPECT_EQ(folder, "/System/Library/Carrier Bundles/Handrel/");
    EXPECT_EQ(rest::write_rest_value(std::nullopt), qpc::qpc_null_create());
}

TEST(PropertyCodecs, AStampedMetricKeepsItsTimestamp) {
    mtx::metrics::MetricsClient client(1);
    mtx::metrics::MetricRecord record;
    record.timestamp = 42;
    storeMetricWithTimestamp(client, 7, &record);
    EXPECT_EQ(record.timestamp, 42u);
    mtx::metrics::MetricRecord fresh;
    storeMetricWithTimestamp(client, 7, &fresh);
    EXPECT_TRUE(fresh.timestamp.has_value());
    storeMetricWithTimestamp(client, 7, nullptr);
}

TEST(ClientNotifications, RegistrationStateEventsCarryTheirValue) {
    std::vector<std::pair<int32_t, bool>> sent;
    auto sender = [&](int32_t e, const qpc::qpc_object_t& d) {
        sent.push_back({e, qpc::qpc_dictionary_get_bool(d, "NetworkRegistrationState")});
    };
    sendPhoneNumberRegistrationStateEvent(true, sender);
    sendPhoneNumberRegistrationStateEvent(false, sender);
    EXPECT_EQ(sent, (std::vector<std::pair<int32_t, bool>>{{140, true}, {140, false}}));

    qpc::qpc_object_t last;
    ClientNotification empty(5, [&](int32_t, const qpc::qpc_object_t& d) { last = d; });
    empty.setValue("k", std::nullopt);  // refused; the event still goes out
    empty.send();
    ASSERT_TRUE(last);
    EXPECT_EQ(qpc::qpc_dictionary_get_count(last), 0u);
    ClientNotification none(5, [&](int32_t, const qpc::qpc_object_t& d) { last = d; });
    none.send();
    EXPECT_EQ(qpc::qpc_get_type(last), qpc::QPC_TYPE_NULL);
}

TEST(ClientNotifications, EntitlementNamesAreMatchedExactly) {
    EXPECT_EQ(getQpcEntitlementId("sms", 3), 7);
    EXPECT_EQ(getQpcEntitlementId("identity", 8), 5);
    EXPECT_EQ(getQpcEntitlementId("(public)", 8), 1);
    EXPECT_EQ(getQpcEntitlementId("cellular-plan", 13), 24);
    EXPECT_EQ(getQpcEntitlementId("SMS", 3), std::nullopt);
    EXPECT_EQ(getQpcEntitlementId("sms\0", 4), std::nullopt);
    EXPECT_EQ(getQpcEntitlementId("", 0), std::nullopt);
    EXPECT_EQ(getQpcEntitlementId("smsx", 3), 7);  // only the given bytes count
    EXPECT_FALSE(hasQpcEntitlement(qpc::qpc_string_create("x"), 7));
    EXPECT_FALSE(hasQpcEntitlement(qpc::qpc_dictionary_create(), 7));  // made here: no client
}

}  // namespace

TEST(PropertyCodecs, OnlyURLsReachTheWorkspace) {
    std::vector<std::string> opened;
    setURLWorkspaceOpener([&](const std::string& url) { opened.push_back(url); });
    const std::pair<const char*, bool> cases[] = {
        {"prefs:root=Privacy&path=LOCATION", true},
        {"https://support.example/cell", true},
        {"x-ms.a+b:thing", true},
        {"", false},
        {"no scheme here", false},
        {":missing", false},
        {"1abc:digit first", false},
        {"prefs:root=General&path=About Legal", false},
        {"prefs:root\n", false},
    };
    for (const auto& [text, ok] : cases) {
        opened.clear();
        openURLWithWorkspace(std::make_shared<const std::string>(text));
        EXPECT_EQ(opened.size(), ok ? 1u : 0u) << text;
    }
    opened.clear();
    openURLWithWorkspace(nullptr);
    EXPECT_TRUE(opened.empty());
    setURLWorkspaceOpener(nullptr);
    openURLWithWorkspace(std::make_shared<const std::string>("prefs:root=General"));  // no workspace: only logged
    EXPECT_TRUE(opened.empty());
}
