// The route table under the device root, as a person or another program may have left it:
// whatever the file holds, reading the routes, adding one and setting the default route never
// crash, and what is written back reads as routes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "FuzzSupport.h"
#include "kestros/net/SimulatedNetwork.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestros;
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    const auto path = root::path("/tmp/net/routes.plist");
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto& network = net::SimulatedNetwork::shared();
    (void)network.defaultRouteInterfaces(net::AddressFamily::IPv4);
    (void)network.routesOf(net::AddressFamily::IPv6);
    (void)network.addRouteTraffic(1, 10, 20, 1, 0.01, 0.02, 0.001);
    if (!network.setDefaultRouteInterface(net::AddressFamily::IPv4, "en0").ok()) abort();
    const auto after = network.defaultRouteInterfaces(net::AddressFamily::IPv4);
    if (after.size() != 1 || after[0] != "en0") abort();
    return 0;
}
