// Proxy matching and resolution of a connection endpoint: the exception matcher, the entries the
// settings give, configuration-script evaluation with its time-out and failure cache, and the path
// fill-in. Settings come from the client's own configuration unless a test uses the system's.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "kestros/net/PacEngine.h"
#include "kestros/net/ProxySettings.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Broker/NETPACWrapper.h"
#include "meshold/Broker/NETProxyLookup.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Util/trelvo_log.h"

namespace {

using namespace kestros::qpc;
namespace net = kestros::net;
namespace kernel = kestros::net::kernel;
using kestros::plist::Value;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Checks how a proxy lookup picks proxies for an endpoint, resolves configuration scripts and
// writes the result into a path. The fixture shares one set of client parameters among the lookups
// and paths of a test, so a changed configuration or URL is seen at the next matching.
// findMatchingProxies gives the unresolved entries, while pollForChanges also starts the scripts,
// whose scripted answers arrive as the test advances the clock. Resolved proxies, or leave to go
// direct, then reach the path through the fill-in. The failure cache and the system settings
// outlive a single lookup and are reset between tests.
net::nw_endpoint_t v4(const char* text, uint16_t port = 443) {
    kernel::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = kernel::kFamilyInet;
    // Socket addresses carry the port in network byte order, while the callers pass it in host
    // order.
    a.sin_port = htons(port);
    inet_pton(AF_INET, text, a.sin_addr);
    return net::nw_endpoint_create_address(reinterpret_cast<const kernel::sockaddr*>(&a));
}

// The scope names the interface a link-local address belongs to, and 0 leaves it open. It matters
// for the loopback test, where the same address counts as loopback on one interface and not on
// another.
net::nw_endpoint_t v6(const char* text, uint32_t scope = 0, uint16_t port = 443) {
    kernel::sockaddr_in6 a{};
    a.sin6_len = sizeof a;
    a.sin6_family = kernel::kFamilyInet6;
    a.sin6_port = htons(port);
    a.sin6_scope_id = scope;
    inet_pton(AF_INET6, text, a.sin6_addr);
    return net::nw_endpoint_create_address(reinterpret_cast<const kernel::sockaddr*>(&a));
}

// Gives the raw address the exception matcher expects. The caller keeps the endpoint alive while
// the address is in use; in the exception table the row does that.
const void* addressOf(const net::nw_endpoint_t& e) { return net::nw_endpoint_get_address(e); }

// An evaluation with this answer ends by the lookup's own time-out or by being cancelled.
net::PacScriptedAnswer never() {
    net::PacScriptedAnswer a;
    a.neverAnswers = true;
    return a;
}
// The answer in the text form a script returns, such as a PROXY item followed by DIRECT, delivered
// after the delay. Differing delays let a test choose the order in which scripts finish.
net::PacScriptedAnswer answerText(const char* text, std::chrono::nanoseconds delay) {
    net::PacScriptedAnswer a;
    a.text = text;
    a.delay = delay;
    return a;
}
// Hands over a ready list of proxy dictionaries, which lets a test supply malformed entries that
// the text form could not express.
net::PacScriptedAnswer answerProxies(Value proxies) {
    net::PacScriptedAnswer a;
    a.proxies = std::move(proxies);
    return a;
}
// An evaluation that fails with the given code after the delay. Whether the delay is shorter than
// the 10 s time-out decides which of the two ends the evaluation.
net::PacScriptedAnswer answerError(int64_t code, std::chrono::nanoseconds delay) {
    net::PacScriptedAnswer a;
    a.errorCode = code;
    a.delay = delay;
    return a;
}

// Enable flags are given as the integers 1 and 0. An absent flag is a third case, which the scheme
// table covers separately.
Value on() { return Value::integer(int64_t(1)); }
Value off() { return Value::integer(int64_t(0)); }

// Counts the two kinds of delegate call, so tests can tell a finished lookup from a change of the
// settings and notice a call made twice.
struct Recorder : NETProxyLookupDelegate {
    int completions = 0;
    int changes = 0;
    void proxyLookupComplete(const std::shared_ptr<NETProxyLookup>&) override { ++completions; }
    void handleProxyChange() override { ++changes; }
};

// One entry as (type, host, host-order port) for comparisons; 0/"" where absent.
struct Entry {
    int64_t type;
    std::string host;
    int port;
    bool operator==(const Entry&) const = default;
};
// Lets a failed comparison print the entries in readable form.
std::ostream& operator<<(std::ostream& o, const Entry& e) { return o << "{" << e.type << " " << e.host << ":" << e.port << "}"; }

// Turns a proxy array into comparable values while keeping its order, since the order is the
// preference among the proxies.
std::vector<Entry> entries(const qpc_object_t& list) {
    std::vector<Entry> out;
    for (size_t i = 0; i < qpc_array_get_count(list); ++i) {
        auto d = qpc_array_get_value(list, i);
        const char* h = qpc_dictionary_get_string(d, kNETProxyHostKey);
        // The stored number is the port with its bytes in network order, so it is cut to 16 bits
        // and swapped back: 47873 becomes 443. An absent port reads as 0 and stays 0.
        const auto raw = uint16_t(qpc_dictionary_get_int64(d, kNETProxyPortKey));
        out.push_back({qpc_dictionary_get_int64(d, kNETProxyTypeKey), h ? h : "", int(ntohs(raw))});
    }
    return out;
}

// Gives each test fresh parameters, a recorder and an empty script engine. Lookups made through
// the helper below are remembered so that the tear-down can cancel them.
class ProxyLookupTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Many tests look for log lines, so the level is raised before anything is logged.
        trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
        net::pacScriptedReset();
    }
    void TearDown() override {
        // Cancelling comes first, so that no evaluation still reports to a lookup while the cache
        // and the script engine are being reset. The drain then clears what was already queued.
        for (auto& l : made) l->cancel();
        made.clear();
        NETProxyLookup::resetForTesting();
        net::pacScriptedReset();
        drain();
        trelvo_log_set_level(0, false);
        DeviceTest::TearDown();
    }

    // Makes a lookup without starting it, so a test can still set fields such as the interface or
    // the application. The id and process id matter where a path has to find its lookup; the
    // defaults show up in the log as 321.7.
    std::shared_ptr<NETProxyLookup> lookup(const net::nw_endpoint_t& endpoint, uint64_t id = 7, int32_t pid = 321) {
        auto l = NETProxyLookup::initWithParameters(params, endpoint, id, pid);
        l->delegate = recorder;
        made.push_back(l);
        return l;
    }
    // Lets queued work and the main run loop's evaluation sources run.
    void settle() {
        // Queue and run loop can hand work to each other, so one pass over both may not be enough.
        // They are run in turn three times, and a last drain takes what the final run loop pass
        // queued. The clock does not move.
        for (int i = 0; i < 3; ++i) {
            drain();
            kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, 0.0);
        }
        drain();
    }
    // Moving the clock fires timers, and their results still have to pass through the queue and
    // the run loop. Settling afterwards makes the outcome visible to the next check.
    void pass(std::chrono::nanoseconds d) {
        advance(d);
        settle();
    }

    // The client's parameters every lookup and path of a test shares; the three fields below
    // write through to them.
    net::nw_parameters_t params = net::nw_parameters_create();
    // Lets a test write an assignment to change the shared parameters. Lookups made earlier see
    // the new value as well, which the tests of restarts rely on.
    struct {
        net::nw_parameters_t* p;
        void operator=(std::optional<std::string> v) { (*p)->url = std::move(v); }
    } clientURL{&params};
    struct {
        net::nw_parameters_t* p;
        // Assigning nothing removes the client's own configuration, after which the system's
        // settings apply.
        void operator=(std::optional<Value> v) {
            (*p)->proxyConfiguration = v ? std::make_shared<const Value>(std::move(*v)) : nullptr;
        }
    } config{&params};
    struct {
        net::nw_parameters_t* p;
        void operator=(bool v) { (*p)->prohibitProxies = v; }
    } noProxy{&params};
    // Lookups refer to their delegate weakly, so the fixture has to own the recorder for the
    // length of the test.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::vector<std::shared_ptr<NETProxyLookup>> made;
};

// ---- exceptions

TEST_F(ProxyLookupTest, ExceptionsExemptWhatTheAdministratorListedAndNothingElse) {
    // The rows show that names match by whole labels from the end, without regard to case or a
    // final dot: corp.lan covers a.b.corp.lan but not xcorp.lan. A star between dots may stand for
    // several labels or for none, so a.*.lan covers a.b.c.lan and also a.lan. A null address means
    // that the endpoint is a name, and then the numeric forms do not match even if the text looks
    // alike.
    struct Case {
        const char* exception;
        const char* host;
        net::nw_endpoint_t address;
        bool matches;
    } cases[] = {
        {"*.corp.lan", "mail.corp.lan", nullptr, true},
        {".corp.lan", "mail.corp.lan", nullptr, true},
        {"*.corp.lan", "corp.lan", nullptr, true},
        {".corp.lan", "corp.lan", nullptr, true},
        {"corp.lan", "a.b.corp.lan", nullptr, true},
        {"corp.lan", "corp.lan", nullptr, true},
        {"corp.lan", "CORP.Lan.", nullptr, true},
        {"a.*.lan", "a.lan", nullptr, true},
        {"a.*.lan", "a.b.c.lan", nullptr, true},
        {"a.*.lan", "x.lan", nullptr, false},
        {"*", "anything.example", nullptr, true},
        // A longer exception does not exempt the shorter host it ends with.
        {"mail.corp.lan", "corp.lan", nullptr, false},
        // Nor does an exception that merely begins with the host.
        {"corp.lan", "corp", nullptr, false},
        {"foobar.lan", "foo", nullptr, false},
        {"corp.lan", "xcorp.lan", nullptr, false},
        {"corp.lan", "corp.lan.evil.example", nullptr, false},
        {"corp.lan", nullptr, nullptr, false},
        // Numeric forms apply to address endpoints only.
        {"10.0.0.0/8", "10.1.2.3", v4("10.1.2.3"), true},
        {"10.0.0.0/8", "10.1.2.3", nullptr, false},
        {"10.0.0.0/8", "11.1.2.3", v4("11.1.2.3"), false},
        {"10.1.2.3", "10.1.2.3", v4("10.1.2.3"), true},
        {"10.1.2.3", "10.1.2.4", v4("10.1.2.4"), false},
        {"10.1.2.3", "10.1.2.3", nullptr, false},
        {"2001:db8::/32", "2001:db8::5", v6("2001:db8::5"), true},
        {"2001:db8::/32", "2001:db9::5", v6("2001:db9::5"), false},
        {"10.0.0.0/8", "2001:db8::5", v6("2001:db8::5"), false},
        {"fe80::1", "fe80::1", v6("fe80::1", 4), false},
        {"169.254/16", "169.254.3.4", v4("169.254.3.4"), true},
        {"169.254/16", "fe80::1234", v6("fe80::1234"), true},
        {"169.254/16", "169.253.3.4", v4("169.253.3.4"), false},
        {"169.254/16", "fec0::1", v6("fec0::1"), false},
        {"169.254/16", "169.254.3.4", nullptr, false},
    };
    // The short form of the IPv4 link-local range is special: it also covers IPv6 link-local
    // addresses, while an ordinary IPv4 range does not reach across families.
    for (auto& c : cases) {
        EXPECT_EQ(NETProxyLookup::matchesException(Value(c.exception), c.host, c.address ? addressOf(c.address) : nullptr),
                  c.matches)
            << c.exception << " against " << (c.host ? c.host : "(no host)");
    }
    // An exception that is no string matches nothing and leaves a log line; it does not stop the
    // matching.
    EXPECT_FALSE(NETProxyLookup::matchesException(Value::integer(int64_t(5)), "corp.lan", nullptr));
    EXPECT_TRUE(logs().contains("matchesException Could not process proxy exception"));
}

// ---- matching

TEST_F(ProxyLookupTest, LoopbackDestinationsNeverUseProxies) {
    // SOCKS is used because it needs no particular URL scheme. The same settings would therefore
    // apply to the loopback endpoints too if these were not exempt.
    config = Value::dictionary({{net::kProxiesSOCKSEnable, on()},
                                {net::kProxiesSOCKSProxy, Value("socks.corp.lan")},
                                {net::kProxiesSOCKSPort, Value::integer(int64_t(1080))}});
    EXPECT_TRUE(lookup(net::nw_endpoint_create_host("mail.corp.lan", 25))->findMatchingProxies()) << "the control";
    // The link-local loopback address counts as loopback on this interface alone, so the real
    // index is needed to build the scoped endpoint.
    const uint32_t lo0 = interface_index_for_name("lo0");
    ASSERT_NE(lo0, 0u);
    // Covers the name in other letter cases and with a final dot, an IPv4 loopback address other
    // than the usual one, and both IPv6 forms.
    const net::nw_endpoint_t loopbacks[] = {net::nw_endpoint_create_host("localhost", 80),
                                            net::nw_endpoint_create_host("LocalHost.", 80), v4("127.0.0.5"), v6("::1"),
                                            v6("fe80::1", lo0)};
    for (auto& e : loopbacks) EXPECT_FALSE(lookup(e)->findMatchingProxies());
    EXPECT_TRUE(lookup(v6("fe80::1", lo0 + 1))->findMatchingProxies()) << "another interface's fe80::1";
}

// The scheme of the URL selects which proxy settings are read, SOCKS applies beside them, and the
// exceptions can remove everything.
TEST_F(ProxyLookupTest, SchemeProxiesFollowTheClientsURL) {
    // An absent enable flag counts as on and an explicit 0 as off. A missing port takes the
    // scheme's default, except for SOCKS, which is dropped without one. FTP proxies are spoken to
    // over HTTP, so the scheme's own default port turns into 80: 21 for ftp and 990 for ftps.
    // Another number is kept, which is why ftps with 21 stays at 21.
    struct Case {
        const char* what;
        std::string url;
        std::vector<kestros::plist::Entry> settings;
        std::vector<Entry> expected;
    } cases[] = {
        {"https on its default port", "https://mail.corp.lan/inbox",
         {{net::kProxiesHTTPSEnable, on()}, {net::kProxiesHTTPSProxy, Value("px.corp.lan")},
          {net::kProxiesHTTPSPort, Value::integer(int64_t(443))}},
         {{kNETProxyTypeHTTPS, "px.corp.lan", 443}}},
        {"http on 8080", "HTTP://mail.corp.lan/",
         {{net::kProxiesHTTPEnable, on()}, {net::kProxiesHTTPProxy, Value("px.corp.lan")},
          {net::kProxiesHTTPPort, Value::integer(int64_t(8080))}},
         {{kNETProxyTypeHTTP, "px.corp.lan", 8080}}},
        {"http without an enable flag", "http://mail.corp.lan/",
         {{net::kProxiesHTTPProxy, Value("px.corp.lan")}}, {{kNETProxyTypeHTTP, "px.corp.lan", 80}}},
        {"http switched off", "http://mail.corp.lan/",
         {{net::kProxiesHTTPEnable, off()}, {net::kProxiesHTTPProxy, Value("px.corp.lan")}}, {}},
        {"ftp without a port", "ftp://files.corp.lan/",
         {{net::kProxiesFTPEnable, on()}, {net::kProxiesFTPProxy, Value("fx.corp.lan")}},
         {{kNETProxyTypeHTTP, "fx.corp.lan", 80}}},
        {"ftp on 21", "ftp://files.corp.lan/",
         {{net::kProxiesFTPEnable, on()}, {net::kProxiesFTPProxy, Value("fx.corp.lan")},
          {net::kProxiesFTPPort, Value::integer(int64_t(21))}},
         {{kNETProxyTypeHTTP, "fx.corp.lan", 80}}},
        // For ftps 990 is the default port, and 21 is not.
        {"ftps on 990", "ftps://files.corp.lan/",
         {{net::kProxiesFTPEnable, on()}, {net::kProxiesFTPProxy, Value("fx.corp.lan")},
          {net::kProxiesFTPPort, Value::integer(int64_t(990))}},
         {{kNETProxyTypeHTTP, "fx.corp.lan", 80}}},
        {"ftps on 21", "ftps://files.corp.lan/",
         {{net::kProxiesFTPEnable, on()}, {net::kProxiesFTPProxy, Value("fx.corp.lan")},
          {net::kProxiesFTPPort, Value::integer(int64_t(21))}},
         {{kNETProxyTypeHTTP, "fx.corp.lan", 21}}},
        {"ftp on 2121", "ftp://files.corp.lan/",
         {{net::kProxiesFTPEnable, on()}, {net::kProxiesFTPProxy, Value("fx.corp.lan")},
          {net::kProxiesFTPPort, Value::integer(int64_t(2121))}},
         {{kNETProxyTypeHTTP, "fx.corp.lan", 2121}}},
        {"gopher", "gopher://hole.corp.lan/",
         {{net::kProxiesGopherEnable, on()}, {net::kProxiesGopherProxy, Value("gx.corp.lan")}},
         {{kNETProxyTypeGopher, "gx.corp.lan", 70}}},
        {"socks without a port", "https://mail.corp.lan/",
         {{net::kProxiesSOCKSEnable, on()}, {net::kProxiesSOCKSProxy, Value("sx.corp.lan")}}, {}},
        {"socks version 4 beside https", "https://mail.corp.lan/",
         {{net::kProxiesHTTPSProxy, Value("px.corp.lan")}, {net::kProxiesSOCKSProxy, Value("sx.corp.lan")},
          {net::kProxiesSOCKSPort, Value::integer(int64_t(1080))}, {net::kProxiesSOCKSVersion, Value("4")}},
         {{kNETProxyTypeHTTPS, "px.corp.lan", 443}, {kNETProxyTypeSOCKSv4, "sx.corp.lan", 1080}}},
        {"socks of another version", "https://mail.corp.lan/",
         {{net::kProxiesSOCKSProxy, Value("sx.corp.lan")}, {net::kProxiesSOCKSPort, Value::integer(int64_t(1080))},
          {net::kProxiesSOCKSVersion, Value("5")}},
         {{kNETProxyTypeSOCKSv5, "sx.corp.lan", 1080}}},
        {"an excepted host", "https://mail.corp.lan/",
         {{net::kProxiesHTTPSProxy, Value("px.corp.lan")}, {net::kProxiesExceptionsList, Value::array({Value("*.corp.lan")})}},
         {}},
        {"a host the exceptions do not name", "https://mail.corp.lan/",
         {{net::kProxiesHTTPSProxy, Value("px.corp.lan")}, {net::kProxiesExceptionsList, Value::array({Value::integer(int64_t(3)), Value("other.lan")})}},
         {{kNETProxyTypeHTTPS, "px.corp.lan", 443}}},
    };
    for (auto& c : cases) {
        // The endpoint remains the same host on port 443 in every row, so the differing results
        // come from the URL and the settings and not from the port.
        clientURL = c.url;
        config = Value::dictionary(c.settings);
        auto found = lookup(net::nw_endpoint_create_host("mail.corp.lan", 443))->findMatchingProxies();
        // No match is reported as null and not as an empty array, and callers have to test for
        // that.
        if (c.expected.empty()) {
            EXPECT_FALSE(found) << c.what << ": nothing applies, so no array at all";
            continue;
        }
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(entries(found), c.expected) << c.what << " (no Direct: a proxy was found)";
    }
    // The stored port is the port's two bytes swapped.
    clientURL = "https://mail.corp.lan/";
    config = Value::dictionary({{net::kProxiesHTTPSProxy, Value("px.corp.lan")}, {net::kProxiesHTTPSPort, Value::integer(int64_t(443))}});
    auto found = lookup(net::nw_endpoint_create_host("mail.corp.lan", 443))->findMatchingProxies();
    // 443 is 0x01BB, and with its bytes swapped 0xBB01, which is 47873. In the same way 8080 is
    // 0x1F90 and is stored as 0x901F, or 36895.
    EXPECT_EQ(qpc_dictionary_get_int64(qpc_array_get_value(found, 0), kNETProxyPortKey), 47873);
    EXPECT_EQ(qpc_dictionary_get_int64(NETProxyLookup::createProxyDictionary(kNETProxyTypeHTTP, "h", 8080), kNETProxyPortKey), 36895);
}

// A simple name is one without a dot. The exclusion applies when the settings ask for it, and the
// dotted name with the same settings still gets the proxy.
TEST_F(ProxyLookupTest, SimpleHostNamesAreExcludedWhenAsked) {
    clientURL = "http://intranet/";
    config = Value::dictionary({{net::kProxiesHTTPProxy, Value("px.corp.lan")}, {net::kProxiesExcludeSimpleHostnames, on()}});
    auto simple = lookup(net::nw_endpoint_create_host("intranet", 80));
    EXPECT_FALSE(simple->findMatchingProxies());
    EXPECT_TRUE(simple->isHostSimple());
    clientURL = "http://intranet.corp.lan/";
    EXPECT_TRUE(lookup(net::nw_endpoint_create_host("intranet.corp.lan", 80))->findMatchingProxies());
    // An address could be mistaken for a name, so it is checked that it does not count as simple.
    EXPECT_FALSE(lookup(v4("10.0.0.1"))->isHostSimple()) << "an address is never simple";
}

// Without a client URL the lookup makes one from the endpoint, here https from port 443. Such a
// URL is a guess at the scheme, so the HTTPS proxy is left out, while configuration files and
// SOCKS, which do not depend on it, still apply.
TEST_F(ProxyLookupTest, SynthesizedURLsTakeNoSchemeProxies) {
    config = Value::dictionary({{net::kProxiesHTTPSProxy, Value("px.corp.lan")},
                                {net::kProxiesSOCKSProxy, Value("sx.corp.lan")},
                                {net::kProxiesSOCKSPort, Value::integer(int64_t(1080))},
                                {net::kProxiesProxyAutoConfigURLString, Value("http://wpad.corp.lan/proxy.pac")}});
    auto l = lookup(v4("10.9.8.7", 443));
    auto found = l->findMatchingProxies();
    ASSERT_TRUE(l->url());
    EXPECT_EQ(l->url()->absolute, "https://10.9.8.7/");
    EXPECT_TRUE(l->urlIsSynthesized);
    EXPECT_TRUE(logs().contains("synthesized url for 321.7"));
    ASSERT_TRUE(found);
    // The configuration file comes ahead of SOCKS. No Direct entry follows, because a fixed proxy
    // was found.
    EXPECT_EQ(entries(found), (std::vector<Entry>{{kNETProxyTypePACURL, "", 0}, {kNETProxyTypeSOCKSv5, "sx.corp.lan", 1080}}));

    // A port without a service name is no scheme: no URL at all.
    auto odd = lookup(net::nw_endpoint_create_host("mail.corp.lan", 4711));
    EXPECT_FALSE(odd->url());
    EXPECT_TRUE(logs().contains("invalid URL scheme '4711'"));
}

// Fetching the configuration file through a proxy that the file itself is to name could never
// finish, so such a request gets no proxies, not even the fixed HTTP one.
TEST_F(ProxyLookupTest, AConfigurationFileIsNeverFetchedThroughItself) {
    const char* pac = "http://wpad.corp.lan/proxy.pac";
    config = Value::dictionary({{net::kProxiesHTTPProxy, Value("px.corp.lan")}, {net::kProxiesProxyAutoConfigURLString, Value(pac)}});
    clientURL = "http://www.example/";
    // The control: an unrelated host with the same settings does get proxies.
    EXPECT_TRUE(lookup(net::nw_endpoint_create_host("www.example", 80))->findMatchingProxies());
    // The URL decides here, since the endpoint is a different host. It differs from the configured
    // one in letter case alone, and scheme and host are compared without regard to case.
    clientURL = "HTTP://WPAD.corp.lan/proxy.pac";
    EXPECT_FALSE(lookup(net::nw_endpoint_create_host("other.example", 80))->findMatchingProxies());
    // Another path on the host that serves the file is exempt as well.
    clientURL = "http://wpad.corp.lan/other";
    EXPECT_FALSE(lookup(net::nw_endpoint_create_host("wpad.corp.lan", 80))->findMatchingProxies());
}

// With a configuration as the sole match, a Direct entry is added as a last resort. Forbidding the
// fall-back leaves the configuration alone in the list, with nothing to use if it fails.
TEST_F(ProxyLookupTest, DirectComesLastUnlessTheConfigurationForbidsFallingBack) {
    clientURL = "http://www.example/";
    config = Value::dictionary({{net::kProxiesProxyAutoConfigJavaScript, Value("script-a")}});
    auto found = lookup(net::nw_endpoint_create_host("www.example", 80))->findMatchingProxies();
    EXPECT_EQ(entries(found), (std::vector<Entry>{{kNETProxyTypePACScript, "", 0}, {kNETProxyTypeDirect, "", 0}}));
    EXPECT_STREQ(qpc_dictionary_get_string(qpc_array_get_value(found, 0), kNETProxyPACScriptKey), "script-a");

    config = Value::dictionary({{net::kProxiesProxyAutoConfigURLString, Value("http://wpad.corp.lan/p.pac")},
                                {net::kProxiesFallBackAllowed, off()}});
    found = lookup(net::nw_endpoint_create_host("www.example", 80))->findMatchingProxies();
    EXPECT_EQ(entries(found), (std::vector<Entry>{{kNETProxyTypePACURL, "", 0}}));

    // The enable flag covers a script given as text as well as one given by URL. Switched off,
    // nothing matches, and then there is no array and no Direct entry either.
    config = Value::dictionary({{net::kProxiesProxyAutoConfigEnable, off()}, {net::kProxiesProxyAutoConfigJavaScript, Value("s")}});
    EXPECT_FALSE(lookup(net::nw_endpoint_create_host("www.example", 80))->findMatchingProxies());
}

// No client configuration is set, so the lookups read the system's settings. The supplemental
// settings apply to hosts in their match domains, and a malformed supplemental entry is passed
// over.
TEST_F(ProxyLookupTest, SystemSettingsApplyAndTheirChangeReachesTheHandlers) {
    net::setSimulatedSystemProxies(Value::dictionary(
        {{net::kProxiesSOCKSEnable, on()}, {net::kProxiesSOCKSProxy, Value("sx.corp.lan")}, {net::kProxiesSOCKSPort, Value::integer(int64_t(1080))},
         {net::kProxiesSOCKSUser, Value("alice")}, {net::kProxiesSOCKSPassword, Value("s3cret-pw")},
         {net::kProxiesSupplemental,
          Value::array({Value::dictionary({{net::kProxiesSupplementalMatchDomains, Value::array({Value("corp.lan")})},
                                           {net::kProxiesSOCKSProxy, Value("inner.corp.lan")},
                                           {net::kProxiesSOCKSPort, Value::integer(int64_t(1081))}}),
                        Value("a candidate that is no dictionary")})}}));
    // Connects the lookup code to the system settings. It comes before the registration and the
    // first settle, so that the later change is delivered.
    NETProxyLookup::setupProxies();
    NETProxyLookup::registerChangeHandler(recorder);
    NETProxyLookup::registerChangeHandler(recorder);
    settle();
    auto outside = lookup(net::nw_endpoint_create_host("www.example", 443))->findMatchingProxies();
    ASSERT_TRUE(outside);
    EXPECT_EQ(entries(outside), (std::vector<Entry>{{kNETProxyTypeSOCKSv5, "sx.corp.lan", 1080}}));
    auto entry = qpc_array_get_value(outside, 0);
    EXPECT_STREQ(qpc_dictionary_get_string(entry, kNETProxyUserKey), "alice");
    EXPECT_STREQ(qpc_dictionary_get_string(entry, kNETProxyPasswordKey), "s3cret-pw");
    // The description says that credentials exist but not what they are, which lets an entry be
    // logged without revealing them.
    EXPECT_EQ(NETProxyEntryDescription(entry), "{SOCKSv5: sx.corp.lan:1080, has username, has password}");
    auto inside = lookup(net::nw_endpoint_create_host("mail.corp.lan", 443))->findMatchingProxies();
    // For a host in the match domain the supplemental proxy is placed first and the general one
    // stays behind it.
    EXPECT_EQ(entries(inside), (std::vector<Entry>{{kNETProxyTypeSOCKSv5, "inner.corp.lan", 1081},
                                                   {kNETProxyTypeSOCKSv5, "sx.corp.lan", 1080}}));

    net::setSimulatedSystemProxies(Value::dictionary({}));
    settle();
    // One change times two registrations gives two calls. The settings made before the
    // registration add nothing to the count.
    EXPECT_EQ(recorder->changes, 2) << "registered twice, told twice";
    EXPECT_FALSE(lookup(net::nw_endpoint_create_host("www.example", 443))->findMatchingProxies());
    // A single call removes both registrations: the count stays at 2 through the next change.
    NETProxyLookup::unregisterChangeHandler(recorder);
    net::setSimulatedSystemProxies(Value::dictionary({{net::kProxiesSOCKSEnable, on()}}));
    settle();
    EXPECT_EQ(recorder->changes, 2);
    // The credentials were handed out, never written to the log.
    EXPECT_FALSE(logs().contains("s3cret-pw"));
}

// A failure cached under the old settings might not hold under the new ones, for instance when a
// script becomes reachable, so a change has to empty the cache. Handlers are told once per change,
// even when the number of proxies stays the same.
TEST_F(ProxyLookupTest, EveryChangeOfTheSystemSettingsClearsTheFailureCacheAndTellsTheHandlersOnce) {
    // Settings that differ in the host alone, so that the number of configured proxies is equal
    // before and after the first change.
    auto httpsThrough = [](const char* host) {
        return Value::dictionary({{net::kProxiesHTTPSEnable, on()}, {net::kProxiesHTTPSProxy, Value(host)},
                                  {net::kProxiesHTTPSPort, Value::integer(int64_t(8443))}});
    };
    clientURL = "https://www.example/";
    net::setSimulatedSystemProxies(httpsThrough("one.corp.lan"));
    NETProxyLookup::setupProxies();
    NETProxyLookup::registerChangeHandler(recorder);
    settle();
    auto l = lookup(net::nw_endpoint_create_host("www.example", 443));
    ASSERT_TRUE(l->pollForChanges());
    EXPECT_EQ(entries(l->matchingProxies), (std::vector<Entry>{{kNETProxyTypeHTTPS, "one.corp.lan", 8443}}));

    // A script known to time out, so that the clearing shows.
    const std::string script = "function slow() {}";
    net::pacScriptedSetAnswer(script, never());
    config = Value::dictionary({{net::kProxiesProxyAutoConfigJavaScript, Value(script)}});
    auto timing = lookup(net::nw_endpoint_create_host("www.example", 443));
    timing->pollForChanges();
    // 11 s is past the 10 s time-out, so the failure of the script is in the cache before the
    // settings change.
    pass(seconds(11));
    ASSERT_TRUE(NETProxyLookup::pacScriptFailureCached(script));
    // The parameters are shared, so this also sends the earlier lookup back to the system's
    // settings, which it has to read below.
    config = std::nullopt;

    // From one non-empty setting to another: the count stays, yet the change must arrive.
    net::setSimulatedSystemProxies(httpsThrough("two.corp.lan"));
    settle();
    EXPECT_EQ(recorder->changes, 1);
    EXPECT_FALSE(NETProxyLookup::pacScriptFailureCached(script));
    EXPECT_TRUE(logs().contains("NETProxyLookup_proxy_change_handler Clearing pacScript failure cache"));
    // Polling compares the new match with the one held and returns true because the proxy host
    // differs. The lookup keeps its old entries until it is polled.
    ASSERT_TRUE(l->pollForChanges()) << "the lookup reads the new settings";
    EXPECT_EQ(entries(l->matchingProxies), (std::vector<Entry>{{kNETProxyTypeHTTPS, "two.corp.lan", 8443}}));

    // To none and back: pvn's own count handler tells it; still once each.
    net::setSimulatedSystemProxies(Value::dictionary({}));
    settle();
    EXPECT_EQ(recorder->changes, 2);
    net::setSimulatedSystemProxies(httpsThrough("three.corp.lan"));
    settle();
    EXPECT_EQ(recorder->changes, 3);
}

// Three sources compete: the general settings, those of an interface and those of an application.
// The application's come first, then the interface's, then the general ones.
TEST_F(ProxyLookupTest, PerAppAndPerInterfaceSettingsApplyAndAnUnnamedInterfaceIsIgnoredWithALogLine) {
    const uint8_t app[16] = {0x1A, 0x2B, 0x3C, 0x4D, 0, 1, 0, 2, 0, 3, 0, 4, 5, 6, 7, 8};
    clientURL = "https://www.example/";
    net::setSimulatedSystemProxies(Value::dictionary(
        {{net::kProxiesHTTPSEnable, on()}, {net::kProxiesHTTPSProxy, Value("px.corp.lan")},
         {net::kProxiesScoped,
          Value::dictionary({{"lo0", Value::dictionary({{net::kProxiesHTTPSProxy, Value("scoped.corp.lan")}})}})},
         {net::kProxiesServices,
          Value::dictionary({{"1a2b3c4d-0001-0002-0003-000405060708",
                              Value::dictionary({{net::kProxiesHTTPSEnable, on()}, {net::kProxiesHTTPSProxy, Value("app.corp.lan")},
                                                 {net::kProxiesHTTPSPort, Value::integer(int64_t(9443))}})}})}}));
    NETProxyLookup::setupProxies();
    settle();
    auto general = lookup(net::nw_endpoint_create_host("www.example", 443));
    // An index can outlive its interface. The restriction is then ignored and the general settings
    // are used, so the connection is not left without an answer.
    general->ifindex = 977;  // no interface has that index
    EXPECT_EQ(entries(general->findMatchingProxies()), (std::vector<Entry>{{kNETProxyTypeHTTPS, "px.corp.lan", 443}}));
    EXPECT_TRUE(logs().contains("pvn_copy_matching_proxy_settings interface index 977 specified but interface name is "
                                "not found (interface going away?), ignoring this option"));

    auto forApp = lookup(net::nw_endpoint_create_host("www.example", 443));
    // Setting the application's UUID selects its entry among the services; no interface is
    // involved yet.
    forApp->euuid = qpc_uuid_create(app);
    EXPECT_EQ(entries(forApp->findMatchingProxies()), (std::vector<Entry>{{kNETProxyTypeHTTPS, "app.corp.lan", 9443}}));

    const uint32_t lo0 = interface_index_for_name("lo0");
    ASSERT_NE(lo0, 0u);
    auto scoped = lookup(net::nw_endpoint_create_host("www.example", 443));
    scoped->ifindex = lo0;
    // The interface's settings give a host without a port or an enable flag, so the flag counts as
    // on and the port becomes 443.
    EXPECT_EQ(entries(scoped->findMatchingProxies()), (std::vector<Entry>{{kNETProxyTypeHTTPS, "scoped.corp.lan", 443}}));
    forApp->ifindex = lo0;
    EXPECT_EQ(entries(forApp->findMatchingProxies()), (std::vector<Entry>{{kNETProxyTypeHTTPS, "app.corp.lan", 9443}}))
        << "the app's own settings come first";
}

// ---- resolution

TEST_F(ProxyLookupTest, ATimedOutConfigurationIsWaitedForOnceUntilTheSettingsChange) {
    const std::string pac = "http://wpad.corp.lan/proxy.pac";
    net::pacScriptedSetAnswer(pac, never());
    config = Value::dictionary({{net::kProxiesProxyAutoConfigURLString, Value(pac)}});
    clientURL = "https://www.example/";

    auto first = lookup(net::nw_endpoint_create_host("www.example", 443), 1);
    EXPECT_TRUE(first->pollForChanges());
    settle();
    EXPECT_FALSE(first->complete);
    EXPECT_EQ(net::pacScriptedLastTarget(pac), "https://www.example/");
    // 9 s leaves the lookup open, and the next second reaches the time-out exactly.
    pass(seconds(9));
    EXPECT_FALSE(first->complete) << "still within the 10 s";
    pass(seconds(1));
    ASSERT_TRUE(first->complete);
    EXPECT_TRUE(first->directAllowed);
    // Nothing is left but going direct, and that is expressed by directAllowed with a null proxy
    // list and not by a list holding a Direct entry.
    EXPECT_FALSE(first->proxies);
    EXPECT_TRUE(NETProxyLookup::pacURLFailureCached(pac));
    EXPECT_TRUE(logs().contains("Caching pacURL failure"));
    EXPECT_EQ(recorder->completions, 1);

    auto path = net::nw_path_create(params);
    // The path finds its lookup by client id and process id together: id 1 as passed above, and
    // the default process id 321.
    path->helperClientId = 1;
    path->helperClientPid = 321;
    NETProxyLookup::fillPathForClient(path);
    EXPECT_EQ(NETProxyLookup::pathProxyState(path), kNETProxyPathStateSatisfied);
    EXPECT_FALSE(path->proxySettings);

    // The next connection does not wait for a file known to time out.
    auto second = lookup(net::nw_endpoint_create_host("www.example", 443), 2);
    second->pollForChanges();
    // Checked without settling or moving the clock: the cached failure completes the lookup inside
    // pollForChanges.
    EXPECT_TRUE(second->complete);
    EXPECT_TRUE(second->directAllowed);
    EXPECT_FALSE(second->proxies);

    // A change of the settings clears the cache: the one after that waits again.
    NETProxyLookup::handleProxiesChanged();
    EXPECT_TRUE(logs().contains("Clearing pacURL failure cache"));
    auto third = lookup(net::nw_endpoint_create_host("www.example", 443), 3);
    third->pollForChanges();
    settle();
    // Even with queued work run the lookup remains open, so the cache no longer shortens the wait.
    EXPECT_FALSE(third->complete);
    pass(seconds(10));
    EXPECT_TRUE(third->complete);
}

// Skipping a configuration known to fail makes sense when there is something to fall back on. Here
// direct connections are forbidden and no other proxy exists, so each lookup waits for the
// evaluation in case it succeeds this time.
TEST_F(ProxyLookupTest, WithoutFallingBackALookupWaitsEvenForACachedFailure) {
    const std::string pac = "http://wpad.corp.lan/strict.pac";
    net::pacScriptedSetAnswer(pac, never());
    config = Value::dictionary({{net::kProxiesProxyAutoConfigURLString, Value(pac)}, {net::kProxiesFallBackAllowed, off()}});
    clientURL = "https://www.example/";
    auto first = lookup(net::nw_endpoint_create_host("www.example", 443), 1);
    first->pollForChanges();
    pass(seconds(10));
    ASSERT_TRUE(first->complete);
    EXPECT_FALSE(first->directAllowed);
    // Finished with neither proxies nor leave to go direct: there is no way to connect, and the
    // path has to say so.
    EXPECT_FALSE(first->proxies);
    auto path = net::nw_path_create(params);
    path->helperClientId = 1;
    path->helperClientPid = 321;
    // The path starts out satisfied, so the unsatisfied status below can be traced to the fill-in.
    path->satisfied = true;
    NETProxyLookup::fillPathForClient(path);
    EXPECT_EQ(NETProxyLookup::pathProxyState(path), kNETProxyPathStateUnsatisfied);
    EXPECT_EQ(net::nw_path_get_status(path), net::kPathStatusUnsatisfied);

    auto second = lookup(net::nw_endpoint_create_host("www.example", 443), 2);
    second->pollForChanges();
    settle();
    EXPECT_FALSE(second->complete) << "nothing else to use: it waits";
    auto waiting = net::nw_path_create(params);
    waiting->helperClientId = 2;
    waiting->helperClientPid = 321;
    NETProxyLookup::fillPathForClient(waiting);
    // An unfinished lookup is neither satisfied nor unsatisfied. The path is marked as waiting for
    // a helper, which tells its user that the answer is not final.
    EXPECT_EQ(NETProxyLookup::pathProxyState(waiting), kNETProxyPathStateUnknown);
    EXPECT_TRUE(net::nw_path_is_helper_waiting(waiting));
}

// Answers are put in the place of the entry they came from, so the order of preference does not
// depend on which script happens to be faster.
TEST_F(ProxyLookupTest, TwoConfigurationsKeepTheirPlacesWhateverOrderTheyAnswerIn) {
    // This script answers after 3 s and the file below after 1 s, the reverse of their places in
    // the list: the supplemental file comes first, then the script, then the fixed proxy.
    net::pacScriptedSetAnswer("script-late", answerText("PROXY late.corp.lan:8001", seconds(3)));
    net::pacScriptedSetAnswer("http://wpad.corp.lan/early.pac", answerText("PROXY early.corp.lan:8002; DIRECT", seconds(1)));
    config = Value::dictionary(
        {{net::kProxiesProxyAutoConfigJavaScript, Value("script-late")},
         {net::kProxiesHTTPSProxy, Value("fixed.corp.lan")},
         {net::kProxiesFallBackAllowed, off()},
         {net::kProxiesSupplemental,
          Value::array({Value::dictionary({{net::kProxiesSupplementalMatchDomains, Value::array({Value("example")})},
                                           {net::kProxiesProxyAutoConfigURLString, Value("http://wpad.corp.lan/early.pac")},
                                           {net::kProxiesFallBackAllowed, off()}})})}});
    clientURL = "https://www.example/";
    auto l = lookup(net::nw_endpoint_create_host("www.example", 443));
    l->pollForChanges();
    settle();
    EXPECT_FALSE(l->complete);
    pass(seconds(1));
    // After 1 s the file has answered, but one resolution is outstanding, and the lookup does not
    // complete with a partial list.
    EXPECT_FALSE(l->complete) << "the script is still out";
    pass(seconds(2));
    ASSERT_TRUE(l->complete);
    // The file's two items replace its single entry, the script's item follows, then the fixed
    // proxy. Both configurations forbid falling back, yet a trailing Direct appears, because an
    // answer that names DIRECT permits it.
    EXPECT_EQ(entries(l->proxies), (std::vector<Entry>{{kNETProxyTypeHTTP, "early.corp.lan", 8002},
                                                       {kNETProxyTypeDirect, "", 0},
                                                       {kNETProxyTypeHTTP, "late.corp.lan", 8001},
                                                       {kNETProxyTypeHTTPS, "fixed.corp.lan", 443},
                                                       {kNETProxyTypeDirect, "", 0}}))
        << "a DIRECT answer stands in its place and allows the trailing Direct";
    EXPECT_FALSE(l->pollForChanges()) << "nothing changed";
    // A poll without a change must not run the script again; it was evaluated once for the whole
    // lookup.
    EXPECT_EQ(net::pacScriptedEvaluationCount("script-late"), 1u);
}

// One bad entry must not cost the others, so each is checked alone and skipped with its own log
// line.
TEST_F(ProxyLookupTest, ConfigurationAnswersAreConvertedEntryByEntry) {
    // An HTTP entry without a port keeps 0, while an FTP one turns into HTTP on 80. With a made-up
    // URL the entries tied to a scheme are dropped. The type None becomes a Direct entry in its
    // place, and the usual trailing Direct is still added, which gives two. A port of 70000 does
    // not fit into 16 bits and makes the entry invalid.
    struct Case {
        const char* what;
        std::vector<Value> answer;
        bool synthesized;
        std::vector<Entry> expected;
    } cases[] = {
        {"HTTP on port 0 keeps it; FTP on 0 becomes HTTP on 80",
         {Value::dictionary({{net::kPacProxyTypeKey, Value("HTTP")}, {net::kPacProxyHostKey, Value("h.lan")}}),
          Value::dictionary({{net::kPacProxyTypeKey, Value("FTP")}, {net::kPacProxyHostKey, Value("f.lan")}}),
          Value::dictionary({{net::kPacProxyTypeKey, Value("HTTPS")}, {net::kPacProxyHostKey, Value("s.lan")},
                             {net::kPacProxyPortKey, Value::integer(int64_t(8443))}})},
         false,
         {{kNETProxyTypeHTTP, "h.lan", 0},
          {kNETProxyTypeHTTP, "f.lan", 80},
          {kNETProxyTypeHTTPS, "s.lan", 8443},
          {kNETProxyTypeDirect, "", 0}}},
        {"a made-up URL drops HTTP, HTTPS and FTP",
         {Value::dictionary({{net::kPacProxyTypeKey, Value("HTTP")}, {net::kPacProxyHostKey, Value("h.lan")}}),
          Value::dictionary({{net::kPacProxyTypeKey, Value("SOCKS")}, {net::kPacProxyHostKey, Value("k.lan")},
                             {net::kPacProxyPortKey, Value::integer(int64_t(1080))}, {net::kPacSOCKSVersionKey, Value("4")}}),
          Value::dictionary({{net::kPacProxyTypeKey, Value("None")}})},
         true,
         {{kNETProxyTypeSOCKSv4, "k.lan", 1080}, {kNETProxyTypeDirect, "", 0}, {kNETProxyTypeDirect, "", 0}}},
        {"malformed entries are skipped",
         {Value("not a dictionary"), Value::dictionary({{net::kPacProxyTypeKey, Value::integer(int64_t(2))}}),
          Value::dictionary({{net::kPacProxyTypeKey, Value("HTTP")}}),
          Value::dictionary({{net::kPacProxyTypeKey, Value("HTTP")}, {net::kPacProxyHostKey, Value("p.lan")},
                             {net::kPacProxyPortKey, Value::integer(int64_t(70000))}}),
          Value::dictionary({{net::kPacProxyTypeKey, Value("Teleport")}, {net::kPacProxyHostKey, Value("t.lan")}}),
          Value::dictionary({{net::kPacProxyTypeKey, Value("HTTP")}, {net::kPacProxyHostKey, Value("ok.lan")},
                             {net::kPacProxyPortKey, Value::integer(int64_t(3128))}})},
         false,
         {{kNETProxyTypeHTTP, "ok.lan", 3128}, {kNETProxyTypeDirect, "", 0}}},
    };
    int n = 0;
    for (auto& c : cases) {
        // A separate script name for each row keeps the scripted answer and any cached state of
        // one row away from the next.
        const std::string script = "script-" + std::to_string(n++);
        net::pacScriptedSetAnswer(script, answerProxies(Value::array(c.answer)));
        config = Value::dictionary({{net::kProxiesProxyAutoConfigJavaScript, Value(script)}});
        // Without a client URL the lookup makes one from the host and port 443, which is how a row
        // becomes a synthesized case.
        clientURL = c.synthesized ? std::nullopt : std::optional<std::string>("https://www.example/");
        auto l = lookup(net::nw_endpoint_create_host("www.example", 443));
        l->pollForChanges();
        settle();
        ASSERT_TRUE(l->complete) << c.what;
        EXPECT_EQ(entries(l->proxies), c.expected) << c.what;
    }
    // Five bad entries in the last row, five different reasons: not a dictionary, a type that is
    // no string, no host, a port out of range and an unknown type.
    for (const char* line : {"unknown item in pac proxy list", "bad proxy type key", "bad proxy hostname",
                             "bad proxy port", "Unknown proxy type"})
        EXPECT_TRUE(logs().contains(line)) << line;
}

// The cache remembers time-outs, since these are what cost the waiting. A quick error shows that
// the file no longer hangs, so the entry is removed although the evaluation failed.
TEST_F(ProxyLookupTest, AnErrorOtherThanTheTimeOutClearsACachedFailure) {
    const std::string pac = "http://wpad.corp.lan/flaky.pac";
    net::pacScriptedSetAnswer(pac, never());
    config = Value::dictionary({{net::kProxiesProxyAutoConfigURLString, Value(pac)}});
    clientURL = "https://www.example/";
    // The fixture keeps a reference to the lookup, so it stays alive although the result is not
    // stored here.
    lookup(net::nw_endpoint_create_host("www.example", 443), 1)->pollForChanges();
    pass(seconds(10));
    ASSERT_TRUE(NETProxyLookup::pacURLFailureCached(pac));
    // The error would come after 20 s, later than the 10 s time-out. This evaluation therefore
    // ends as another time-out and the cached failure stays.
    net::pacScriptedSetAnswer(pac, answerError(-1, seconds(20)));
    auto l = lookup(net::nw_endpoint_create_host("www.example", 443), 2);
    l->pollForChanges();
    // The cached failure lets the lookup complete at once, while its evaluation goes on in the
    // background and can still update the cache.
    EXPECT_TRUE(l->complete) << "did not wait";
    pass(seconds(10));
    EXPECT_TRUE(NETProxyLookup::pacURLFailureCached(pac)) << "the late evaluation timed out too";
    // Now the error arrives without delay, well before the time-out, and counts as an answer.
    net::pacScriptedSetAnswer(pac, answerError(-1, seconds(0)));
    auto again = lookup(net::nw_endpoint_create_host("www.example", 443), 3);
    again->pollForChanges();
    settle();
    EXPECT_FALSE(NETProxyLookup::pacURLFailureCached(pac));
    EXPECT_TRUE(logs().contains("Clearing cached pacURL failure"));
    EXPECT_TRUE(logs().contains("PAC evaluation error"));
}

// When the settings change during an evaluation the lookup starts again, and the answer of the
// abandoned script must not be taken for the new one's.
TEST_F(ProxyLookupTest, ARestartNeverReceivesTheEarlierEvaluation) {
    net::pacScriptedSetAnswer("script-one", answerText("PROXY one.lan:1", seconds(2)));
    net::pacScriptedSetAnswer("script-two", answerText("PROXY two.lan:2", seconds(4)));
    clientURL = "https://www.example/";
    config = Value::dictionary({{net::kProxiesProxyAutoConfigJavaScript, Value("script-one")}});
    auto l = lookup(net::nw_endpoint_create_host("www.example", 443));
    l->pollForChanges();
    settle();
    config = Value::dictionary({{net::kProxiesProxyAutoConfigJavaScript, Value("script-two")}});
    // The clock has not moved since the first start, so both evaluations count from the same
    // moment: the old one would answer at 2 s, the new one answers at 4 s.
    EXPECT_TRUE(l->pollForChanges());
    pass(seconds(2));
    // This is the moment of the first script's answer. A completed lookup here would mean that it
    // had been accepted.
    EXPECT_FALSE(l->complete);
    pass(seconds(2));
    ASSERT_TRUE(l->complete);
    EXPECT_EQ(entries(l->proxies), (std::vector<Entry>{{kNETProxyTypeHTTP, "two.lan", 2}, {kNETProxyTypeDirect, "", 0}}));
    l->cancel();
    // Cancelling a finished lookup also discards its result, so it cannot be mistaken for a
    // current one.
    EXPECT_FALSE(l->proxies);
    EXPECT_FALSE(l->complete);
}

// ---- the path fill-in

TEST_F(ProxyLookupTest, PathsWithoutALookupOrThatRefuseProxiesAreSatisfied) {
    config = Value::dictionary({{net::kProxiesSOCKSProxy, Value("sx.lan")}, {net::kProxiesSOCKSPort, Value::integer(int64_t(1080))}});
    // Id 9 and process 500 identify this lookup; the rows below vary one or the other.
    auto l = lookup(net::nw_endpoint_create_host("www.example", 443), 9, 500);
    // Builds a path as a helper client would have it. The parameters are the shared ones, so a
    // refusal of proxies set beforehand applies to the path too.
    auto pathFor = [this](uint64_t id, int32_t pid) {
        auto p = net::nw_path_create(params);
        p->helperClientId = id;
        p->helperClientPid = pid;
        p->scopedInterfaceIndex = 0;
        return p;
    };
    // The path library runs the fill-in that the set-up registered.
    NETProxyLookup::setupProxies();
    auto p = pathFor(9, 500);
    // Goes through the path library instead of calling the fill-in directly, which shows that
    // setupProxies registered it.
    net::nw_path_evaluate_with_helpers(p);
    EXPECT_EQ(NETProxyLookup::pathProxyState(p), kNETProxyPathStateSatisfied);
    ASSERT_TRUE(p->proxySettings);
    EXPECT_EQ(p->proxySettings->size(), 1u);
    EXPECT_EQ((*p->proxySettings)[size_t(0)].getInt(kNETProxyTypeKey), kNETProxyTypeSOCKSv5);

    // Each row removes one condition for using the proxy: the matching process id, the client id,
    // the permission in the parameters, or the daemon's setting. In every case the path is
    // satisfied and carries no proxies, so the connection goes direct and is not blocked.
    struct Case {
        const char* what;
        uint64_t id;
        int32_t pid;
        bool refuses;
        bool settingOff;
    } cases[] = {
        {"no lookup of that client", 9, 501, false, false},
        {"no helper client", 0, 500, false, false},
        {"the parameters refuse proxies", 9, 500, true, false},
        {"the daemon setting is off", 9, 500, false, true},
    };
    for (auto& c : cases) {
        noProxy = c.refuses;
        if (c.settingOff) {
            auto settings = qpc_dictionary_create();
            qpc_dictionary_set_bool(settings, "tcp_connect_use_proxies", false);
            meshold_settings_changed(settings, 77);
        }
        auto path = pathFor(c.id, c.pid);
        NETProxyLookup::fillPathForClient(path);
        EXPECT_EQ(NETProxyLookup::pathProxyState(path), kNETProxyPathStateSatisfied) << c.what;
        EXPECT_FALSE(path->proxySettings) << c.what;
        // Both switches are put back before the next row, since the parameters and the daemon's
        // settings are shared by all rows.
        noProxy = false;
        if (c.settingOff) meshold_settings_changed(qpc_dictionary_create(), 78);
    }
}

TEST_F(ProxyLookupTest, EvaluationsThatCannotStartContributeNothing) {
    // A wrapper needs both a configuration and a target URL. With either one empty the factory
    // returns null and there is nothing to start.
    EXPECT_FALSE(NETPACWrapper::initWithURL("", "https://www.example/"));
    EXPECT_FALSE(NETPACWrapper::initWithScript("script", ""));
    net::pacScriptedSetAnswer("quiet", never());
    auto wrapper = NETPACWrapper::initWithScript("quiet", "https://www.example/");
    ASSERT_TRUE(wrapper);
    wrapper->start();
    // Cancelling twice must do no harm, and moving the clock past the 10 s afterwards checks that
    // the cancelled time-out has no effect.
    wrapper->cancel();
    wrapper->cancel();
    pass(seconds(11));

    // A configuration URL that does not read as one.
    clientURL = "https://www.example/";
    auto l = lookup(net::nw_endpoint_create_host("www.example", 443));
    // resolvePACURL is called here on its own, without pollForChanges to prepare the lookup, so
    // the result list is created by hand.
    l->proxies = qpc_array_create();
    auto entry = qpc_dictionary_create();
    qpc_dictionary_set_int64(entry, kNETProxyTypeKey, kNETProxyTypePACURL);
    qpc_dictionary_set_string(entry, kNETProxyPACURLKey, "no scheme here");
    l->resolvePACURL(entry);
    EXPECT_TRUE(logs().contains("resolvePACURL called with null url"));
    // An unreadable URL must not count as an outstanding resolution, or the lookup would wait for
    // an answer that never comes.
    EXPECT_FALSE(l->outstandingPACResolves);
    EXPECT_EQ(qpc_array_get_count(l->proxies), 0u);

    // No target URL (a host on port 0 names no service): the script is never run, and without a
    // URL going direct is allowed whatever the settings say.
    clientURL = std::nullopt;
    net::pacScriptedSetAnswer("unused", answerProxies(Value::array({})));
    config = Value::dictionary({{net::kProxiesProxyAutoConfigJavaScript, Value("unused")}, {net::kProxiesFallBackAllowed, off()}});
    // Port 0 names no service, so no scheme and hence no URL can be made for the script to judge.
    auto noTarget = lookup(net::nw_endpoint_create_host("www.example", 0));
    noTarget->pollForChanges();
    settle();
    EXPECT_EQ(net::pacScriptedEvaluationCount("unused"), 0u);
    EXPECT_TRUE(noTarget->complete);
    EXPECT_FALSE(noTarget->proxies);
    EXPECT_TRUE(noTarget->directAllowed);
}

// The URL was made up by the lookup and not given by the client, so the failure of its only
// configuration does not block the connection, although the settings forbid falling back.
TEST_F(ProxyLookupTest, AMadeUpURLWhoseOnlyConfigurationTimesOutGoesDirect) {
    const std::string pac = "http://wpad.corp.lan/only.pac";
    net::pacScriptedSetAnswer(pac, never());
    config = Value::dictionary({{net::kProxiesProxyAutoConfigURLString, Value(pac)}, {net::kProxiesFallBackAllowed, off()}});
    auto l = lookup(net::nw_endpoint_create_host("www.example", 443), 4, 44);
    ASSERT_TRUE(l->pollForChanges());
    EXPECT_TRUE(l->urlIsSynthesized);
    // While the script is still running the rule of the settings holds; the permission is given
    // when the time-out arrives.
    EXPECT_FALSE(l->directAllowed);
    pass(seconds(9));
    EXPECT_FALSE(l->complete);
    // 9 s and 2 s make 11 s, past the 10 s time-out.
    pass(seconds(2));
    ASSERT_TRUE(l->complete);
    EXPECT_TRUE(l->directAllowed);
    EXPECT_FALSE(l->proxies);
    auto path = net::nw_path_create(params);
    // The lookup fills the path directly, without the search by client id: satisfied with no
    // proxies means a direct connection.
    l->filloutPath(path);
    EXPECT_EQ(NETProxyLookup::pathProxyState(path), kNETProxyPathStateSatisfied);
    EXPECT_FALSE(path->proxySettings);
}

// When the match becomes empty, comparing entries is not enough: an unfinished lookup has to be
// ended, or it would go on waiting for a script that no longer applies.
TEST_F(ProxyLookupTest, SettingsThatStopMatchingRestartAnUnfinishedLookup) {
    clientURL = "https://www.example/";
    net::pacScriptedSetAnswer("slow", never());
    config = Value::dictionary({{net::kProxiesProxyAutoConfigJavaScript, Value("slow")}, {net::kProxiesFallBackAllowed, off()}});
    auto l = lookup(net::nw_endpoint_create_host("www.example", 443));
    ASSERT_TRUE(l->pollForChanges());
    ASSERT_FALSE(l->complete);
    config = Value::dictionary({});
    EXPECT_TRUE(l->pollForChanges()) << "nothing matches and the lookup had not finished";
    // With nothing left to resolve the restart finishes inside the call, and the abandoned
    // evaluation is dropped.
    EXPECT_TRUE(l->complete);
    EXPECT_FALSE(l->proxies);
    EXPECT_FALSE(l->outstandingPACResolves);
    // A finished lookup without proxies that again finds none reports no change, so repeated
    // polling does not cause repeated updates.
    EXPECT_FALSE(l->pollForChanges()) << "finished with nothing, still nothing";
}

// The same rules as for a configuration file, now for a script given as text, which has its own
// cache keyed by the script.
TEST_F(ProxyLookupTest, ATimedOutScriptIsCachedNotWaitedForAndClearedByItsNextAnswer) {
    clientURL = "https://www.example/";
    const std::string script = "function findProxy() {}";
    config = Value::dictionary({{net::kProxiesProxyAutoConfigJavaScript, Value(script)}});
    // The engine itself reporting the time-out counts as the time-out.
    net::pacScriptedSetAnswer(script, answerError(net::kPacErrorTimedOut, milliseconds(5)));
    auto first = lookup(net::nw_endpoint_create_host("www.example", 443));
    first->pollForChanges();
    // 10 ms is far below the lookup's own 10 s, so the cached failure can only come from the code
    // the engine reported.
    pass(milliseconds(10));
    ASSERT_TRUE(first->complete);
    EXPECT_TRUE(NETProxyLookup::pacScriptFailureCached(script));
    EXPECT_TRUE(logs().contains("pacLookupComplete Caching pacScript failure: error = "));
    EXPECT_TRUE(logs().contains("script = function findProxy() {}"));

    // Known to time out: the next lookup does not wait for it.
    net::pacScriptedSetAnswer(script, never());
    auto second = lookup(net::nw_endpoint_create_host("www.example", 443));
    second->pollForChanges();
    EXPECT_TRUE(second->complete);
    // The lookup is complete and still has an evaluation outstanding. Letting it run is what
    // allows a later answer to clear the cache.
    EXPECT_TRUE(second->outstandingPACResolves) << "it keeps running";

    net::pacScriptedSetAnswer(script, answerText("PROXY pac.corp.lan:3128", milliseconds(0)));
    auto third = lookup(net::nw_endpoint_create_host("www.example", 443));
    third->pollForChanges();
    // The answer comes without delay and succeeds, and that removes the script from the failure
    // cache for the lookups that follow.
    settle();
    EXPECT_FALSE(NETProxyLookup::pacScriptFailureCached(script));
    EXPECT_TRUE(logs().contains("pacLookupComplete Clearing cached pacScript failure: function findProxy() {}"));
}

// A password without a user name is of no use for signing in, so it is dropped; a user name
// without a password is passed on.
TEST_F(ProxyLookupTest, SOCKSCredentialsFromAConfigurationNeedAUser) {
    clientURL = "https://www.example/";
    // Builds a SOCKS entry with a fixed host and port and adds the credentials of the row. No
    // version is given, and the entry is expected to become SOCKS version 5.
    auto socks = [](std::vector<kestros::plist::Entry> extra) {
        std::vector<kestros::plist::Entry> e{{net::kPacProxyTypeKey, Value("SOCKS")},
                                             {net::kPacProxyHostKey, Value("k.lan")},
                                             {net::kPacProxyPortKey, Value::integer(int64_t(1080))}};
        for (auto& x : extra) e.push_back(std::move(x));
        return Value::dictionary(std::move(e));
    };
    struct Case {
        const char* what;
        Value answer;
        const char* user;
        const char* password;
    } cases[] = {
        {"user and password", socks({{net::kPacSOCKSUserKey, Value("bo")}, {net::kPacSOCKSPasswordKey, Value("pw-9")}}), "bo", "pw-9"},
        {"a password alone", socks({{net::kPacSOCKSPasswordKey, Value("pw-9")}}), nullptr, nullptr},
        {"a user alone", socks({{net::kPacSOCKSUserKey, Value("bo")}}), "bo", nullptr},
    };
    int n = 0;
    for (auto& c : cases) {
        const std::string script = "socks-" + std::to_string(n++);
        net::pacScriptedSetAnswer(script, answerProxies(Value::array({c.answer})));
        config = Value::dictionary({{net::kProxiesProxyAutoConfigJavaScript, Value(script)}});
        auto l = lookup(net::nw_endpoint_create_host("www.example", 443));
        l->pollForChanges();
        settle();
        ASSERT_TRUE(l->complete) << c.what;
        // The SOCKS proxy stands first; a trailing Direct entry may follow it and is not looked at
        // here.
        auto entry = qpc_array_get_value(l->proxies, 0);
        ASSERT_EQ(qpc_dictionary_get_int64(entry, kNETProxyTypeKey), kNETProxyTypeSOCKSv5) << c.what;
        // Turns an absent value into a visible word, so that a missing key can be compared and
        // printed like any other text without building a string from a null pointer.
        auto text = [&](const char* key) -> std::string {
            const char* v = qpc_dictionary_get_string(entry, key);
            return v ? v : "(none)";
        };
        EXPECT_EQ(text(kNETProxyUserKey), c.user ? c.user : "(none)") << c.what;
        EXPECT_EQ(text(kNETProxyPasswordKey), c.password ? c.password : "(none)") << c.what;
    }
}

}  // namespace
