// Which settings dictionaries apply to a connection, and the services database that names ports.

#include <gtest/gtest.h>

#include <fstream>

#include "kestros/net/ProxySettings.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using kestros::plist::Value;

class ProxySettingsTest : public kestros::testing::DeviceTest {};

TEST_F(ProxySettingsTest, TheMostSpecificSettingsApplyAfterTheDomainsOwn) {
    const Value settings = Value::dictionary(
        {{net::kProxiesHTTPProxy, Value("general")},
         {net::kProxiesSupplemental,
          Value::array({Value::dictionary({{net::kProxiesSupplementalMatchDomains, Value::array({Value("corp.lan")})},
                                           {net::kProxiesHTTPProxy, Value("corp")}}),
                        Value("junk"), Value::dictionary({{net::kProxiesHTTPProxy, Value("no domains")}})})},
         {net::kProxiesScoped, Value::dictionary({{"en0", Value::dictionary({{net::kProxiesHTTPProxy, Value("wifi")}})}})},
         {net::kProxiesServices,
          Value::dictionary({{"0A0B0C0D-0102-0304-0506-A7A8A9AAABAC", Value::dictionary({{net::kProxiesHTTPProxy, Value("app")}})}})}});
    struct Case {
        std::vector<plist::Entry> options;
        std::vector<std::string> hosts;
    } cases[] = {
        {{{net::kProxiesOptionServer, Value("mail.corp.lan")}}, {"corp", "general"}},
        {{{net::kProxiesOptionServer, Value("CORP.LAN")}}, {"corp", "general"}},
        {{{net::kProxiesOptionServer, Value("xcorp.lan")}}, {"general"}},
        {{{net::kProxiesOptionServer, Value("mail.corp.lan")}, {net::kProxiesOptionInterface, Value("en0")}}, {"wifi"}},
        {{{net::kProxiesOptionInterface, Value("en1")}}, {"general"}},
        {{{net::kProxiesOptionUUID, Value("0a0b0c0d-0102-0304-0506-a7a8a9aaabac")}, {net::kProxiesOptionInterface, Value("en0")}},
         {"app"}},
    };
    for (auto& c : cases) {
        auto list = net::copyMatchingProxySettings(settings, Value::dictionary(c.options));
        ASSERT_TRUE(list);
        std::vector<std::string> hosts;
        for (auto& d : list->elements()) hosts.push_back(d.getString(net::kProxiesHTTPProxy).value_or("?"));
        EXPECT_EQ(hosts, c.hosts);
    }
    EXPECT_FALSE(net::copyMatchingProxySettings(Value("x"), Value::dictionary({})));
}

TEST_F(ProxySettingsTest, PortsAreNamedByTheDevicesTableOrTheBuiltInOne) {
    EXPECT_EQ(net::serviceNameForPort(443), "https");
    EXPECT_EQ(net::serviceNameForPort(21), "ftp");
    EXPECT_FALSE(net::serviceNameForPort(4711));
    const auto file = root::path("/etc/services");
    ASSERT_TRUE(root::createDirectories(file.parent_path(), 0755).ok());
    std::ofstream(file) << "# local table\nwebcache 8080/tcp http-alt\nodd 99999/tcp\nquake 26000/udp\n  \nhttps 443/tcp # secure\n";
    EXPECT_EQ(net::serviceNameForPort(8080), "webcache");
    EXPECT_EQ(net::serviceNameForPort(443), "https");
    EXPECT_FALSE(net::serviceNameForPort(21)) << "the device's table replaces the built-in one";
    EXPECT_FALSE(net::serviceNameForPort(26000)) << "TCP names only";
}

}  // namespace
