// What another program sets for the device reaches the daemon's view of the network: kestrosctl,
// a process of its own, writes the configuration store, the DNS configuration and the proxy
// settings while this process's network view is live, with the launcher's notification broker
// between them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif

namespace {

namespace net = kestros::net;
using kestros::plist::Value;

class PvnDeviceConfigurationProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::dispatch::mainqueue::setMainThreadToCurrent();
        ASSERT_TRUE(harness.start());
        ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    }
    // Runs kestrosctl on this test's device root; its output on failure.
    ::testing::AssertionResult ctl(const std::string& words) {
        std::string command = KESTROSCTL_PATH " --root '" + root().string() + "' " + words + " 2>&1";
        FILE* p = ::popen(command.c_str(), "r");
        if (!p) return ::testing::AssertionFailure() << "cannot run " << command;
        std::string out;
        char buf[1024];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        int status = ::pclose(p);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << command << ": " << out;
        return ::testing::AssertionSuccess();
    }
    template <class F>
    static bool eventually(F&& f) {
        auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
        // The network view runs on the main queue, which this thread serves.
        while (kestros::dispatch::mainqueue::drain()) {
        }
        while (!f()) {
            while (kestros::dispatch::mainqueue::drain()) {
            }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    static std::string signature(uint32_t index) {
        const char* s = pvn_interface_signature_string(index);
        return s ? s : "<none>";
    }
    kestros::testing::ProcessHarness harness;
};

TEST_F(PvnDeviceConfigurationProcessTest, AnotherProcessesChangesReachTheNetworkView) {
    const uint32_t en0 = interface_index_for_name("en0");
    ASSERT_NE(en0, 0u);
    ASSERT_TRUE(ctl(R"(netconf set Setup:/Network/Global/IPv4 '{"ServiceOrder":["S-wifi"]}')"));
    ASSERT_TRUE(ctl(R"(netconf set State:/Network/Service/S-wifi/IPv4 '{"InterfaceName":"en0","Addresses":["192.0.2.4"],"NetworkSignature":"IPv4.Router=192.0.2.1"}')"));
    EXPECT_EQ(signature(en0), "IPv4.Router=192.0.2.1") << "written before the first read";

    // The generation moves with the clock at the change.
    clock().advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(ctl(R"(netconf set State:/Network/Service/S-wifi/IPv4 '{"InterfaceName":"en0","Addresses":["192.0.2.5"],"NetworkSignature":"IPv4.Router=192.0.2.9"}')"));
    EXPECT_TRUE(eventually([&] { return signature(en0) == "IPv4.Router=192.0.2.9"; })) << signature(en0);

    pvn_dns_get_settings();
    EXPECT_FALSE(pvn_dns_resolver_for_hostname("x.corp.example", 0));
    ASSERT_TRUE(ctl(R"(dns set '{"resolvers":[{"domain":"corp.example","nameservers":["10.0.0.53"],"searchOrder":1}]}')"));
    EXPECT_TRUE(eventually([] { return pvn_dns_resolver_for_hostname("x.corp.example", 0) != nullptr; }));

    pvn_get_proxies();
    EXPECT_EQ(pvn_get_proxy_count(), 0);
    ASSERT_TRUE(ctl(R"(proxies set '{"HTTPEnable":1,"HTTPProxy":"proxy.example","HTTPPort":8080}')"));
    EXPECT_TRUE(eventually([] { return pvn_get_proxy_count() > 0; }));
}

}  // namespace
