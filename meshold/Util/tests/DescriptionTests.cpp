/*
 * Checks the texts built for endpoints, connection parameters, paths and connected information,
 * mostly by comparing whole strings so that order and punctuation count too. A test fills in a net
 * object or a qpc dictionary, asks for its description and passes the result through take, which
 * copies and frees it. Several tests change one object step by step, so a later expectation
 * depends on fields set earlier. The interface name function and the setting reader are hooks
 * outside these objects, and have to be withdrawn after use.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "kestros/net/PlatformAddress.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "meshold/Util/trelvo_description.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

namespace {

namespace net = kestros::net;
namespace kernel = kestros::net::kernel;
using kestros::plist::Value;
using namespace kestros::qpc;

// Takes a malloc'd text; "(null)" for null.
std::string take(char* text) {
    std::string out = text ? text : "(null)";
    // Freeing null does nothing, so the null case needs no branch of its own.
    free(text);
    return out;
}

// Builds a socket address from numeric text. The IPv4 and IPv6 layouts both keep the port in bytes
// 2 and 3, in network order, so one helper serves both families. The port goes in after the parse,
// which fills the structure. A text that does not parse fails the test, but the function still
// returns.
kernel::sockaddr_storage address(const char* text, uint16_t port) {
    kernel::sockaddr_storage a{};
    EXPECT_TRUE(kernel::numericHostAddress(text, &a));
    uint16_t networkOrder = htons(port);
    std::memcpy(reinterpret_cast<uint8_t*>(&a) + 2, &networkOrder, 2);
    return a;
}

// %I names only index 4 here, so that texts do not depend on the machine's interfaces.
const char* testInterfaceName(unsigned index, char* buffer) {
    if (index != 4) return nullptr;
    std::strcpy(buffer, "en0");
    return buffer;
}

// Puts the fixed interface names in place once the device is set up, and withdraws them before the
// device is torn down.
class DescriptionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        trelvo_log_set_interface_name_function(&testInterfaceName);
    }
    void TearDown() override {
        // Without this the test's function would stay installed for whatever runs next in the
        // process.
        trelvo_log_set_interface_name_function(nullptr);
        DeviceTest::TearDown();
    }
};

TEST_F(DescriptionTest, EndpointTextsByType) {
    auto a = address("10.0.0.2", 80);
    auto invalid = std::make_shared<net::nw_endpoint>();
    auto odd = std::make_shared<net::nw_endpoint>();
    // No endpoint kind has this number, so the text falls back to the unknown label. The
    // default-made endpoint above is a separate case and reads as invalid.
    odd->type = 9;
    struct Case {
        net::nw_endpoint_t endpoint;
        const char* text;
    } cases[] = {
        {invalid, "invalid endpoint"},
        {net::nw_endpoint_create_address(reinterpret_cast<kernel::sockaddr*>(&a)), "address 10.0.0.2:80"},
        {net::nw_endpoint_create_host("mail.example", 443), "hostname mail.example:443"},
        {net::nw_endpoint_create_service("Den printer", "_ipp._tcp", "local"), "service Den printer._ipp._tcp.local"},
        {net::nw_endpoint_create_relay_service("tally"), "pipenel tally"},
        {odd, "unknown endpoint type"},
    };
    // A service joins its name, type and domain with dots and keeps the space in the name as it
    // is. The address and the host put their port after a colon.
    for (const auto& c : cases) EXPECT_EQ(take(trelvo_copy_endpoint_description(c.endpoint)), c.text);
    EXPECT_STREQ(trelvo_bool_to_string(true), "true");
    EXPECT_STREQ(trelvo_bool_to_string(false), "false");
}

TEST_F(DescriptionTest, ParametersTextInItsOrder) {
    // Null parameters give a null text, while a null endpoint list with real parameters gives
    // "connect-by unknown".
    EXPECT_EQ(take(trelvo_copy_network_parameters_description(nullptr, 0, nullptr)), "(null)");
    auto plain = net::nw_parameters_create();
    EXPECT_EQ(take(trelvo_copy_network_parameters_description(nullptr, 0, plain)), "connect-by unknown");

    auto p = net::nw_parameters_create();
    p->requiredInterfaceIndex = 4;
    p->prohibitsInterfaces = true;
    p->prohibitedInterfaceTypes = {"cellular"};
    p->prohibitedInterfaceSubtypes = {"companion"};
    // Domains and types are parallel lists, paired by index: Cellular with Default, Filter with
    // Content, Cellular with MMS. Only the last pair shows up in the expected text, as the MMS
    // service, so the search has to go past the first Cellular entry.
    p->requiredAgentDomains = std::vector<std::string>{"Cellular", "Filter", "Cellular"};
    p->requiredAgentTypes = std::vector<std::string>{"Default", "Content", "MMS"};
    p->launchOnDemandLabel = "com.example.sync";
    p->trafficClass = 200;
    p->noCellular = p->tls = p->powerNap = true;
    p->hasProxyConfiguration = true;
    // Element 5 of the platform's audit token is the process id. With no bundle id set, "source
    // app" prints this number; the second half of the test sets a bundle id, which then takes its
    // place.
    p->effectiveAuditToken[5] = 321;
    p->poolName = "uploads";
    p->poolPriority = 3;
    std::vector<net::nw_endpoint_t> endpoints{net::nw_endpoint_create_host("a.example", 443),
                                              net::nw_endpoint_create_relay_service("tally")};
    // The endpoints are joined by commas after "connect-by", and the prohibited types and subtypes
    // share one bracketed list, types first. Index 4 prints as en0 through the fixture's name
    // function.
    EXPECT_EQ(take(trelvo_copy_network_parameters_description(&endpoints, kTrelvoConnectedByAccept, p)),
              "connect-by hostname a.example:443, pipenel tally, connected by accept, interface: en0, prohibited: "
              "[cellular, companion], service: kFNKDataConnectionServiceTypeMMS, ondemand: com.example.sync, tc: 200, "
              "no cellular, tls, powernap, custom proxies, source app: 321, pool name: uploads, pool priority: 3");

    p->effectiveBundleId = "com.example.notes";
    // A priority of 0 hides the whole pool part, although poolName is still set.
    p->poolPriority = 0;
    // prohibitsInterfaces stays true while both lists become empty. There is then nothing to put
    // in the brackets, so the part is left out and a line is logged instead.
    p->prohibitedInterfaceTypes.clear();
    p->prohibitedInterfaceSubtypes.clear();
    std::string text = take(trelvo_copy_network_parameters_description(&endpoints, 0, p));
    EXPECT_NE(text.find("source app: com.example.notes"), std::string::npos) << text;
    EXPECT_EQ(text.find("pool name"), std::string::npos) << text;
    EXPECT_EQ(text.find("prohibited"), std::string::npos) << text;
    EXPECT_TRUE(logs().contains("trelvo_copy_network_parameters_description unable to form prohibited type description"));
}

// Each fixed label on its own, so a wrong word in any one of them shows.
TEST_F(DescriptionTest, FixedLabels) {
    using Setter = void (*)(net::ConnectionParameters&);
    // Captureless lambdas convert to the plain function pointer, so each row carries its own
    // change. A null setter leaves the parameters as created, for the rows that vary only
    // connectedBy.
    struct ParameterCase {
        uint32_t connectedBy;
        Setter set;
        const char* text;
    } parameterCases[] = {
        {kTrelvoConnectedByLaunchOnDemand, nullptr, "connect-by unknown, connected by launch-on-demand"},
        {kTrelvoConnectedByFd, nullptr, "connect-by unknown, connected by fd"},
        {0, [](net::ConnectionParameters& p) { p.noExpensive = true; }, "connect-by unknown, no expensive"},
        {0, [](net::ConnectionParameters& p) { p.persistent = true; }, "connect-by unknown, persistent"},
        {0, [](net::ConnectionParameters& p) { p.indefinite = true; }, "connect-by unknown, indefinite"},
        {0, [](net::ConnectionParameters& p) { p.noFallback = true; }, "connect-by unknown, no fallback"},
        {0, [](net::ConnectionParameters& p) { p.conditionalConnectionPassive = true; }, "connect-by unknown, passive"},
        {0, [](net::ConnectionParameters& p) { p.fallbackFast = true; }, "connect-by unknown, fallback fast"},
        {0, [](net::ConnectionParameters& p) { p.multipath = true; }, "connect-by unknown, mptcp"},
        {0, [](net::ConnectionParameters& p) { p.fastOpen = true; }, "connect-by unknown, tfo"},
        {0, [](net::ConnectionParameters& p) { p.reduceBuffering = true; }, "connect-by unknown, reduce_buffering"},
    };
    for (const auto& c : parameterCases) {
        // Fresh parameters for each row, since a flag left over from the row before would add its
        // label to this text.
        auto p = net::nw_parameters_create();
        if (c.set) c.set(*p);
        EXPECT_EQ(take(trelvo_copy_network_parameters_description(nullptr, c.connectedBy, p)), c.text);
    }

    // The rows all use the same dictionary and differ only in type, so the type alone decides what
    // is printed: 1001 shows the script and leaves out the host, the others show host and port and
    // leave out the script.
    struct ProxyCase {
        int64_t type;
        const char* entry;
    } proxyCases[] = {
        {1001, "[{PAC script: function FindProxy(), has username}]"},
        {2002, "[{HTTPS: relay.example:3128, has username}]"},
        {2003, "[{FTP: relay.example:3128, has username}]"},
        {2004, "[{Gopher: relay.example:3128, has username}]"},
        {3001, "[{SOCKSv4: relay.example:3128, has username}]"},
        {3002, "[{SOCKSv5: relay.example:3128, has username}]"},
    };
    for (const auto& c : proxyCases) {
        auto path = net::nw_path_create(nullptr);
        path->satisfied = true;
        // The port is held in network order. On a little-endian machine htons(3128) is 14348
        // (0x0C38 becomes 0x380C), and the text must still say 3128. The user name appears only as
        // "has username".
        path->proxySettings = std::make_shared<Value>(Value::array({Value::dictionary({
            {"proxy_type", Value::integer(c.type)},
            {"proxy_host", Value("relay.example")},
            {"proxy_port", Value::integer(uint64_t{htons(3128)})},
            {"pac_script", Value("function FindProxy()")},
            {"proxy_user", Value("teodor")},
        })}));
        const std::string text = take(trelvo_copy_path_description(path, nullptr));
        // Looks for the proxies part alone, as the rest of the path text is the concern of the
        // path tests below. The type in the message tells which row failed.
        EXPECT_NE(text.find(std::string(", proxies: ") + c.entry), std::string::npos) << c.type << ": " << text;
    }
}

TEST_F(DescriptionTest, ConditionalStartIsSecondsFromNowOrAgo) {
    // The expected 90s counts on the clock not moving between this reading and the description.
    const int64_t now = kestros::time::wallNanoseconds();
    struct Case {
        // Nanoseconds relative to now. The sign chooses between "from now" and "ago", and the
        // seconds are printed without it.
        int64_t offset;
        const char* text;
    } cases[] = {
        {90'000'000'000, ", start time: 90s from now, duration: 2 min, workload: 5000"},
        {-90'000'000'000, ", start time: 90s ago, duration: 2 min, workload: 5000"},
    };
    for (const auto& c : cases) {
        auto p = net::nw_parameters_create();
        p->conditionalConnection = true;
        p->startTime = trelvo_dispatch_walltime(now + c.offset);
        p->duration = 179'000'000'000;  // rounds down to 2 min
        p->workload = 5000;
        EXPECT_EQ(take(trelvo_copy_network_parameters_description(nullptr, 0, p)), std::string("connect-by unknown") + c.text);
    }
}

TEST_F(DescriptionTest, PathWithoutConnection) {
    EXPECT_EQ(take(trelvo_copy_path_description(nullptr, nullptr)), "(null)");
    auto path = net::nw_path_create(nullptr);
    path->satisfied = true;
    // Index 0 is printed and not left out, as "interface: 0" here and "fallback: 0" for the index
    // never set. interfaceIndex is the one shown as "predicted".
    path->scopedInterfaceIndex = 0;
    path->interfaceIndex = 5;
    path->dnsServiceId = 7;
    EXPECT_EQ(take(trelvo_copy_path_description(path, nullptr)),
              "satisfied, interface: 0, predicted: 5, fallback: 0, dns service: 7");

    path->satisfied = false;
    // Reason 2 on an unsatisfied path reads as "waiting". No reason description is set yet, so a
    // question mark stands in its place until "no route" is filled in below.
    path->reasonCode = 2;
    path->fallbackInterfaceIndex = 6;
    path->multipathAllowed = true;
    path->briselProhibitExpensive = true;
    path->relayClientId = "client-41";
    path->weakFallback = true;
    path->fallbackActivity = true;
    // Five elements, of which three are printed. The string and the unknown type 4242 are skipped
    // without ending the list, the PAC URL entry has no URL and shows a question mark, and Direct
    // needs no further fields. Credentials are reported as present, without their values.
    path->proxySettings = std::make_shared<Value>(Value::array({
        Value::dictionary({{"proxy_type", Value::integer(int64_t{2001})},
                           {"proxy_host", Value("proxy.example")},
                           {"proxy_port", Value::integer(uint64_t{htons(8080)})},
                           {"proxy_user", Value("mara")},
                           {"proxy_password", Value("s3cret")}}),
        Value("not a dictionary"),
        Value::dictionary({{"proxy_type", Value::integer(int64_t{1002})}}),
        Value::dictionary({{"proxy_type", Value::integer(int64_t{1})}}),
        Value::dictionary({{"proxy_type", Value::integer(int64_t{4242})}}),
    }));
    std::string text = take(trelvo_copy_path_description(path, nullptr));
    EXPECT_EQ(text,
              "waiting 2 - ?, interface: 0, predicted: 5, fallback: 6, dns service: 7, mptcp: allowed, no expensive, "
              "client-41, proxies: [{HTTP: proxy.example:8080, has username, has password}, {PAC URL: ?}, {Direct}], "
              "weak fallback, outstanding fallback activity");
    // The full comparison covers this already; stated on its own, the rule still holds if the
    // expected text above is changed.
    EXPECT_EQ(text.find("mara"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);

    // Metrics testing shows only with a fallback interface and the setting on.
    trelvo_description_set_bool_reader([](const char* key) { return std::string(key) == "tcp_connect_fallback_metrics_testing"; });
    // The fallback index is still 6 from above, which the metrics labels need in addition to the
    // setting.
    path->reasonDescription = "no route";
    text = take(trelvo_copy_path_description(path, nullptr));
    EXPECT_NE(text.find("waiting 2 - no route,"), std::string::npos) << text;
    EXPECT_NE(text.find(", fallback metrics testing, fallback disallowed by metrics testing"), std::string::npos) << text;
    {
        // With the metrics-testing notification set, fallback is allowed: only the testing label shows.
        using namespace kestros::notify;
        int token = NOTIFY_TOKEN_INVALID;
        ASSERT_EQ(notify_register_check(kCellularFallbackMetricsTestingNotification, &token), NOTIFY_STATUS_OK);
        // State 1 lifts the ban, so the next text keeps the testing label and loses "disallowed by
        // metrics testing".
        notify_set_state(token, 1);
        text = take(trelvo_copy_path_description(path, nullptr));
        EXPECT_NE(text.find(", fallback metrics testing"), std::string::npos) << text;
        EXPECT_EQ(text.find("disallowed"), std::string::npos) << text;
        // Reset while the token is still valid, as the state is set through it. Left at 1, the
        // state could reach later readers of the same notification.
        notify_set_state(token, 0);
        notify_cancel(token);
    }
    // The setting is still on here, so the missing fallback interface alone is what removes both
    // labels.
    path->fallbackInterfaceIndex = 0;
    text = take(trelvo_copy_path_description(path, nullptr));
    EXPECT_EQ(text.find("metrics testing"), std::string::npos) << text;
    // Null withdraws the reader, so the setting does not stay on for later tests.
    trelvo_description_set_bool_reader(nullptr);

    path->relayClientId = std::string(100, 'r');
    text = take(trelvo_copy_path_description(path, nullptr));
    // The 63 characters include the leading comma and space, which leaves 61 of the 100 letters.
    // The comma after them shows that the next part still follows the cut.
    EXPECT_NE(text.find(", " + std::string(61, 'r') + ","), std::string::npos) << "the relay part is cut at 63";
}

TEST_F(DescriptionTest, PathWithConnection) {
    auto path = net::nw_path_create(nullptr);
    path->satisfied = true;
    path->interfaceIndex = 5;
    auto connection = std::make_shared<net::ConnectionObject>();
    connection->viable = true;
    // Passing a connection selects another form: viability and better route appear, and the
    // interface, fallback index and DNS service parts do not. With no multipath details set there
    // is no "available" list either.
    EXPECT_EQ(take(trelvo_copy_path_description(path, connection)), "satisfied, is viable, better route: 0, predicted: 5");

    path->satisfied = false;
    path->reasonCode = 1;
    path->reasonDescription = "denied";
    // In this form a fallback index that is not zero gives the bare word "fallback", without the
    // number.
    path->fallbackInterfaceIndex = 6;
    path->fallbackActivity = true;
    path->multipathAllowed = true;  // not shown in this form
    connection->viable = false;
    // The second entry has no hashes, and each missing one prints as 0.
    connection->multipathInterfaceDetails = std::make_shared<Value>(Value::array({
        Value::dictionary({{"ifindex", Value::integer(int64_t{5})},
                           {"ifindex_ipv4_hash", Value::integer(uint64_t{11})},
                           {"ifindex_ipv6_hash", Value::integer(uint64_t{12})}}),
        Value::dictionary({{"ifindex", Value::integer(int64_t{6})}}),
    }));
    EXPECT_EQ(take(trelvo_copy_path_description(path, connection)),
              "conditions bad: 1 - denied, is not viable, better route: 0, predicted: 5, available: [5 "
              "(ipv4_hash=11,ipv6_hash=12), 6 (ipv4_hash=0,ipv6_hash=0)], fallback, outstanding fallback activity");

    // One such entry takes 41 characters, so twenty with their separators come to 858, far more
    // than the list may use.
    std::vector<Value> many;
    for (int i = 0; i < 20; ++i)
        many.push_back(Value::dictionary({{"ifindex", Value::integer(int64_t{100 + i})},
                                          {"ifindex_ipv4_hash", Value::integer(uint64_t{1234567890123})}}));
    connection->multipathInterfaceDetails = std::make_shared<Value>(Value::array(many));
    std::string text = take(trelvo_copy_path_description(path, connection));
    const auto start = text.find(", available: [");
    const auto end = text.find(", fallback");
    // Checked first because the subtraction is unsigned: with start at npos it would wrap to end +
    // 1, which could pass the bound. A missing end gives a huge difference and fails by itself.
    ASSERT_NE(start, std::string::npos);
    EXPECT_LE(end - start, 127u) << text;
}

TEST_F(DescriptionTest, ConnectedInformation) {
    auto local = address("10.0.0.2", 50000);
    auto remote = address("192.0.2.9", 443);
    auto info = qpc_dictionary_create();
    // Stores just the bytes the address claims in its length byte, not the whole storage
    // structure.
    qpc_dictionary_set_data(info, "local addr", &local, local.ss_len);
    EXPECT_EQ(take(trelvo_copy_connected_info_description(info)), "(null)") << "no remote address";
    qpc_dictionary_set_data(info, "remote addr", &remote, 4);  // shorter than its length byte
    EXPECT_EQ(take(trelvo_copy_connected_info_description(info)), "(null)");
    // Replaces the short value under the same key, so from here on both addresses are complete.
    qpc_dictionary_set_data(info, "remote addr", &remote, remote.ss_len);
    qpc_dictionary_set_int64(info, "ifindex", 3);
    EXPECT_EQ(take(trelvo_copy_connected_info_description(info)), "10.0.0.2:50000 <-> 192.0.2.9:443 via 3");
    qpc_dictionary_set_bool(info, "fallback_won", true);
    qpc_dictionary_set_bool(info, "mptcp_capable", true);
    EXPECT_EQ(take(trelvo_copy_connected_info_description(info)),
              "10.0.0.2:50000 <-> 192.0.2.9:443 via 3 (fell back) (mptcp)");
    // An object that is not a dictionary is refused in the same way as null.
    EXPECT_EQ(take(trelvo_copy_connected_info_description(qpc_string_create("x"))), "(null)");
    EXPECT_EQ(take(trelvo_copy_connected_info_description(nullptr)), "(null)");
}

}  // namespace
