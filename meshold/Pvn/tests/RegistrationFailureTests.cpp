// What the module does when the notification service refuses a registration: it logs, goes on
// without the updates, and tries again where a later call can.

#include <gtest/gtest.h>

#include "kestros/net/DnsConfiguration.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_log.h"

namespace {

namespace net = kestros::net;
namespace notify = kestros::notify;
using kestros::plist::Value;

class PvnRegistrationFailureTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        meshold_connections_set_handlers([this](const char* reason, int) { changes_.push_back(reason); }, nullptr);
    }
    void TearDown() override {
        // The handlers and the simulated proxies are set through free functions and do not go away
        // with the fixture, so they are undone before the base class tears down.
        pvn_set_proxies_changed_handler(nullptr);
        net::setSimulatedSystemProxies(std::nullopt);
        meshold_connections_set_handlers(nullptr, nullptr);
        DeviceTest::TearDown();
    }
    // Switches on the first kinds in the list: 2 gives HTTP and HTTPS, 0 an empty dictionary. The
    // argument must stay within 0 to 3, the length of keys.
    static Value proxies(int enabled) {
        const char* keys[] = {net::kProxiesHTTPEnable, net::kProxiesHTTPSEnable, net::kProxiesSOCKSEnable};
        std::vector<kestros::plist::Entry> e;
        for (int i = 0; i < enabled; ++i) e.emplace_back(keys[i], Value(1));
        return Value::dictionary(std::move(e));
    }
    // Reads the published proxy count through a token of its own and cancels it again. The result
    // is 0 when no count was ever published.
    static uint64_t published() {
        int token = -1;
        EXPECT_EQ(notify::notify_register_check(PVN_PROXY_COUNT_NOTIFICATION, &token), 0u);
        uint64_t state = 0;
        notify::notify_get_state(token, &state);
        notify::notify_cancel(token);
        return state;
    }
    std::vector<std::string> changes_;
};

TEST_F(PvnRegistrationFailureTest, ARefusedNetworkInformationWatchIsTriedAgainByTheNextRead) {
    // Armed before the first read, since that read is what registers. The status 3 given here
    // comes back in the log line.
    notify::failNextRegistrationForTests(net::kNetworkInformationNotifyKey, 3);
    pvn_interface_nwi_flags(0, PVN_FAMILY_IPV4);
    EXPECT_TRUE(logs().contains("pvn_setup_nwi_notifications notify_register_dispatch failed: 3"));
    net::NetworkInformationState::setSimulated({{"en0"}}, {});
    drain();
    EXPECT_TRUE(changes_.empty()) << "nothing watches yet";
    pvn_copy_active_interface_details_list_from_network_state();  // the next read registers
    net::NetworkInformationState::setSimulated({{"en0"}, {"pdp_ip0"}}, {});
    drain();
    // Just one reason arrives: the change made while nothing watched is not reported later.
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0], "meshold_handle_network_change");
}

TEST_F(PvnRegistrationFailureTest, ARefusedDnsWatchLeavesTheFirstReadInPlace) {
    net::DnsResolverDescription r;
    r.domain = "example";
    r.nameservers = {"10.0.0.53"};
    net::setSimulatedDnsConfiguration(net::DnsConfigurationDescription{{r}, {}});
    drain();
    notify::failNextRegistrationForTests(net::dns_configuration_notify_key(), 3);
    // This lookup both reads the configuration and tries to register. The refusal costs only the
    // updates, not the answer.
    EXPECT_TRUE(pvn_dns_resolver_for_hostname("a.example", 0));
    EXPECT_TRUE(logs().contains("pvn_dns_get_settings Could not register for DNS change notifications"));
    EXPECT_NE(pvn_dns_configuration_change_time(), 0u) << "read all the same";
    // The configuration is gone, but later lookups answer from the copy already read and do not
    // try the watch again.
    net::setSimulatedDnsConfiguration(std::nullopt);
    drain();
    EXPECT_TRUE(pvn_dns_resolver_for_hostname("a.example", 0)) << "no updates without the watch";
    EXPECT_TRUE(changes_.empty());
}

TEST_F(PvnRegistrationFailureTest, ARefusedProxyWatchIsTriedAgainByEachLaterRead) {
    int calls = 0;
    pvn_set_proxies_changed_handler([&] { ++calls; });
    net::setSimulatedSystemProxies(proxies(2));
    drain();
    // The refusal is used up by one registration, so the first read below fails to watch and the
    // next one succeeds.
    notify::failNextRegistrationForTests(net::kProxiesNotifyKey, 3);
    ASSERT_TRUE(pvn_get_proxies());
    EXPECT_EQ(pvn_get_proxy_count(), 2) << "counted although the watch failed";
    EXPECT_EQ(calls, 1);
    net::setSimulatedSystemProxies(proxies(0));
    drain();
    EXPECT_EQ(pvn_get_proxy_count(), 2) << "not watching: the change goes unheard";
    ASSERT_TRUE(pvn_get_proxies());  // registers now
    // The same settings are set once more so that a change is announced while the watch exists.
    // The count then goes from 2 to 0, which is the handler's second call.
    net::setSimulatedSystemProxies(proxies(0));
    drain();
    EXPECT_EQ(pvn_get_proxy_count(), 0);
    EXPECT_EQ(calls, 2);
}

TEST_F(PvnRegistrationFailureTest, ARefusedCountNotificationSkipsOnlyThePublication) {
    int calls = 0;
    pvn_set_proxies_changed_handler([&] { ++calls; });
    net::setSimulatedSystemProxies(proxies(2));
    drain();
    // Refuses only the registration used to publish the count; the watch on the proxy settings
    // themselves is left alone.
    notify::failNextRegistrationForTests(PVN_PROXY_COUNT_NOTIFICATION, 3);
    ASSERT_TRUE(pvn_get_proxies());
    EXPECT_TRUE(logs().contains("pvn_proxy_notify_count notify_register_check for com.quillon.meshold.proxy_count failed"));
    EXPECT_EQ(pvn_get_proxy_count(), 2);
    EXPECT_EQ(calls, 1) << "the handler still hears of it";
    EXPECT_EQ(published(), 0u);
    // The next change registers and publishes.
    net::setSimulatedSystemProxies(proxies(3));
    drain();
    EXPECT_EQ(pvn_get_proxy_count(), 3);
    // The failed registration was not remembered as final: the next count, 3, is published in
    // full.
    EXPECT_EQ(published(), 3u);
}

}  // namespace
