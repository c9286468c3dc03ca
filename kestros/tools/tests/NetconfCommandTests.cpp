// kestrosctl netconf, dns and proxies: what they write is what every program of the device reads,
// and how wrong words are refused.
#include <gtest/gtest.h>

#include <fstream>

#include "Commands.h"
#include "kestros/net/DnsConfiguration.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace net = kestros::net;
using kestros::plist::Value;

// Three commands share this fixture, so run() takes the command as a function pointer along with
// its words. It answers exit status and standard output, and leaves standard error in err_ until
// the next run. The tests write through a command and read back through the net library, or write
// with one word and print with another, so both directions are covered.
class NetconfCommandTest : public kestros::testing::DeviceTest {
protected:
    std::pair<int, std::string> run(int (*command)(const kestrosctl::Args&), kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = command(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return {status, out};
    }
    std::string err_;
};

TEST_F(NetconfCommandTest, StoreKeysAreSetShownAndRemoved) {
    const std::string key = "State:/Network/Service/S1/IPv4";
    EXPECT_EQ(run(kestrosctl::runNetconf, {"set", key, R"({"InterfaceName":"en0","Addresses":["10.0.0.2"]})"}).first, 0);
    const Value all = net::DynamicStore::copyAll();
    auto value = all.get(key);
    // Guards the dereference below: a key that was not stored ends the test here.
    ASSERT_TRUE(value);
    EXPECT_EQ(value->getString(net::kPropInterfaceName), "en0");
    auto [status, out] = run(kestrosctl::runNetconf, {"show", key});
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("10.0.0.2"), std::string::npos) << out;
    EXPECT_EQ(run(kestrosctl::runNetconf, {"remove", key}).first, 0);
    // Takes a new copy, because the one in all was made before the removal.
    EXPECT_FALSE(net::DynamicStore::copyAll().get(key) != nullptr);
    // Showing a removed key is a failure with a message, not a success with empty output.
    EXPECT_EQ(run(kestrosctl::runNetconf, {"show", key}).first, 1);
    EXPECT_NE(err_.find("no such key"), std::string::npos);
}

TEST_F(NetconfCommandTest, DnsAndProxiesAreSetForTheDevice) {
    EXPECT_EQ(run(kestrosctl::runDns, {"set", R"({"resolvers":[{"domain":"corp.example","nameservers":["10.0.0.53"],"searchOrder":2}]})"}).first, 0);
    auto [status, out] = run(kestrosctl::runDns, {"show"});
    EXPECT_EQ(status, 0);
    // nameservers prints a count, so the single address gives 1, and searchOrder 2 becomes
    // order=2. What the JSON leaves out still has its place in the line: if_index=0, an empty
    // search and options=-.
    EXPECT_EQ(out, "resolver domain=corp.example order=2 if_index=0 nameservers=1 search= options=-\n");
    EXPECT_EQ(run(kestrosctl::runDns, {"none"}).first, 0);
    EXPECT_EQ(run(kestrosctl::runDns, {"show"}).second, "no DNS configuration\n");

    auto file = kestros::root::path("/tmp/resolv.test");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the load command reads it.
    std::ofstream(file) << "nameserver 192.0.2.1\nsearch home.example\n";
    EXPECT_EQ(run(kestrosctl::runDns, {"load", file.string()}).first, 0);
    // The resolv file gives a resolver without a domain, printed as a dash with order 1, and its
    // search line fills the search field.
    EXPECT_EQ(run(kestrosctl::runDns, {"show"}).second,
              "resolver domain=- order=1 if_index=0 nameservers=1 search=home.example options=-\n");

    EXPECT_EQ(run(kestrosctl::runProxies, {"set", R"({"HTTPEnable":1,"HTTPProxy":"proxy.example","HTTPPort":8080})"}).first, 0);
    auto proxies = net::copySystemProxies();
    ASSERT_TRUE(proxies);
    EXPECT_EQ(proxies->getString(net::kProxiesHTTPProxy), "proxy.example");
    EXPECT_EQ(run(kestrosctl::runProxies, {"clear"}).first, 0);
    // After a clear, readers get an empty dictionary rather than no value.
    EXPECT_EQ(net::copySystemProxies(), Value::dictionary({}));
}

TEST_F(NetconfCommandTest, RefusesWrongWords) {
    // Each row pairs a command with a fragment of its error. The JSON rows separate two refusals:
    // a lone brace does not parse, while [1] parses but is an array where a dictionary is needed.
    struct Case {
        int (*command)(const kestrosctl::Args&);
        kestrosctl::Args args;
        std::string error;
    } cases[] = {
        {kestrosctl::runNetconf, {}, "usage: kestrosctl netconf"},
        {kestrosctl::runNetconf, {"set", "State:/A"}, "usage: kestrosctl netconf"},
        {kestrosctl::runNetconf, {"set", "State:/A", "{"}, "invalid JSON"},
        {kestrosctl::runDns, {"set", "[1]"}, "not a DNS configuration"},
        {kestrosctl::runDns, {"load", "/nonexistent/resolv"}, "cannot load"},
        {kestrosctl::runDns, {"bogus"}, "usage: kestrosctl dns"},
        {kestrosctl::runProxies, {"set", "[1]"}, "the settings are a dictionary"},
        {kestrosctl::runProxies, {}, "usage: kestrosctl proxies"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(run(c.command, c.args).first, 1) << c.error;
        // Looks for a fragment only, so the rest of a usage text can change without breaking the
        // test.
        EXPECT_NE(err_.find(c.error), std::string::npos) << err_;
    }
}

}  // namespace
