// A system-information delivery file as any program of the device may have written it: parsing
// never crashes, and what it reads posts and parses back to the same counters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "FuzzSupport.h"
#include "kestros/net/NetworkStatistics.h"
#include "kestros/root/Root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestros;
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    auto counters = net::parseSystemInformation(std::vector<uint8_t>(data, data + size));
    if (!counters) return 0;
    if (!net::postSystemInformation(*counters)) abort();
    std::ifstream in(root::path("/tmp/net/system-information.plist"), std::ios::binary);
    std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto again = net::parseSystemInformation(written);
    if (!again || *again != *counters) abort();
    return 0;
}
