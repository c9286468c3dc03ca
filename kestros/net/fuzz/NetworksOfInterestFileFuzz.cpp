// The networks-of-interest file as any program of the device may have left it: parsing never
// crashes, a change writes it back, and what was written parses to what the change made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "FuzzSupport.h"
#include "kestros/net/NetworkOfInterest.h"
#include "kestros/root/Root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestros;
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    (void)net::parseNetworksOfInterest(std::vector<uint8_t>(data, data + size));
    const auto path = root::path("/tmp/net/networks-of-interest.plist");
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    net::DeviceNetworksOfInterest made;
    if (!net::changeNetworksOfInterest([&](net::DeviceNetworksOfInterest& n) {
            n[net::kNOIInterfaceCellular].considerAlternate = net::kNWAdviceLevelStrong;
            made = n;
        }))
        abort();
    if (net::readNetworksOfInterest() != made) abort();
    return 0;
}
