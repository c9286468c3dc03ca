#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "kestros/net/PlatformAddress.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Pvn/NETIMUnscopedDNSResolver.h"
#include "meshold/Pvn/NETUnscopedDNSChange.h"

namespace {

namespace kernel = kestros::net::kernel;
using kestros::net::dns_resolver_t;

class ChangeRecordTest : public kestros::testing::DeviceTest {
protected:
    // A resolver record pointing into this fixture's storage.
    dns_resolver_t record(const char* domain, uint32_t ifIndex, std::vector<const char*> servers) {
        auto& addresses = storage_.emplace_back();
        auto& pointers = pointers_.emplace_back();
        addresses.reserve(servers.size());
        for (auto* s : servers) {
            kernel::sockaddr_storage a{};
            if (!kernel::numericHostAddress(s, &a)) {
                auto dl = kernel::linkAddress(1, 6, "en0");  // no endpoint can be made of it
                std::memcpy(&a, &dl, sizeof dl);
            }
            addresses.push_back(a);
        }
        for (auto& a : addresses) pointers.push_back(reinterpret_cast<kernel::sockaddr*>(&a));
        dns_resolver_t r{};
        r.domain = domain;
        r.if_index = ifIndex;
        r.n_nameserver = int32_t(pointers.size());
        r.nameserver = pointers.empty() ? nullptr : pointers.data();
        return r;
    }
    std::shared_ptr<NETIMUnscopedDNSResolver> make(const char* domain, uint32_t ifIndex, std::vector<const char*> servers) {
        auto r = record(domain, ifIndex, std::move(servers));
        return NETIMUnscopedDNSResolver::initWithCResolver(&r);
    }
    std::deque<std::vector<kernel::sockaddr_storage>> storage_;
    std::deque<std::vector<kernel::sockaddr*>> pointers_;
};

TEST_F(ChangeRecordTest, ResolversPairByDomainAndDifferByIndexOrServers) {
    auto a = make("corp.example", 4, {"10.0.0.53", "fd00::53"});
    auto sameServersOtherIndex = make("corp.example", 5, {"10.0.0.53", "fd00::53"});
    auto otherOrder = make("corp.example", 4, {"fd00::53", "10.0.0.53"});
    auto same = make("corp.example", 4, {"10.0.0.53", "fd00::53"});
    auto otherDomain = make("lan.test", 4, {"10.0.0.53", "fd00::53"});
    EXPECT_TRUE(a->isShallowEqual(sameServersOtherIndex.get()));
    EXPECT_FALSE(a->isEqual(sameServersOtherIndex.get()));
    EXPECT_FALSE(a->isEqual(otherOrder.get()));
    EXPECT_TRUE(a->isEqual(same.get()));
    EXPECT_FALSE(a->isShallowEqual(otherDomain.get()));
    EXPECT_FALSE(a->isShallowEqual(nullptr));

    auto bare = make("corp.example", 4, {});
    EXPECT_FALSE(bare->servers()) << "no name servers: none";
    EXPECT_TRUE(bare->isEqual(make("corp.example", 4, {}).get()));
    EXPECT_FALSE(bare->isEqual(a.get()));
}

TEST_F(ChangeRecordTest, DescriptionsAndTheDefaultResolver) {
    auto defaultResolver = make(nullptr, 0, {});
    EXPECT_EQ(defaultResolver->domain(), "");
    EXPECT_EQ(defaultResolver->description(), "[domain=, interfaceIndex=0]");
    auto scoped = make("corp.example", 4, {"10.0.0.53", "link-layer", "fd00::53"});
    ASSERT_TRUE(scoped->servers());
    EXPECT_EQ(scoped->servers()->size(), 2u) << "an address that is no endpoint is left out";
    EXPECT_EQ(scoped->description(), "[domain=corp.example, interfaceIndex=4, servers=10.0.0.53, fd00::53]");
    auto unconverted = make("corp.example", 4, {"link-layer"});
    ASSERT_TRUE(unconverted->servers());
    EXPECT_TRUE(unconverted->servers()->empty());
    EXPECT_EQ(unconverted->description(), "[domain=corp.example, interfaceIndex=4]") << "no servers to list";
    NETUnscopedDNSChange change(defaultResolver, NETChangeTypeRemoved);
    EXPECT_EQ(change.domain(), "");
    EXPECT_EQ(change.changeType(), NETChangeTypeRemoved);
}

TEST_F(ChangeRecordTest, ANullRecordGivesNoResolver) {
    EXPECT_EQ(NETIMUnscopedDNSResolver::initWithCResolver(nullptr), nullptr);
    EXPECT_TRUE(logs().contains("called with null cResolver"));
}

}  // namespace
