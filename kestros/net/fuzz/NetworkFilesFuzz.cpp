// The device's network files as a person or another program may have left them: whatever the
// resolver file, the DNS configuration, the configuration store or the proxy settings hold,
// reading them never crashes, and a write afterwards reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "FuzzSupport.h"
#include "kestros/net/DnsConfiguration.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/root/Root.h"

namespace {

void place(const char* devicePath, const uint8_t* data, size_t size) {
    const auto path = kestros::root::path(devicePath);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestros;
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto parsed = net::parseResolverFile(text);
    if (parsed.resolvers.size() > 1 || !parsed.scopedResolvers.empty()) abort();

    // The resolver file alone, then the DNS configuration file over it.
    place(net::kResolverFile, data, size);
    net::dns_configuration_free(net::dns_configuration_copy());
    place("/tmp/net/dns.plist", data, size);
    if (net::dns_config_t* c = net::dns_configuration_copy()) {
        for (int32_t i = 0; i < c->n_resolver; ++i)
            for (int32_t k = 0; k < c->resolver[i]->n_nameserver; ++k)
                if (!c->resolver[i]->nameserver[k]) abort();
        net::dns_configuration_free(c);
    }

    place("/tmp/net/store.plist", data, size);
    (void)net::DynamicStore::copyAll();
    if (!net::DynamicStore::setValue("State:/Fuzz", plist::Value(true))) abort();
    if (net::DynamicStore::copyAll().get("State:/Fuzz") == nullptr) abort();

    place("/tmp/net/proxies.plist", data, size);
    if (auto proxies = net::copySystemProxies()) (void)net::copyMatchingProxies(*proxies, plist::Value::dictionary({}));
    return 0;
}
