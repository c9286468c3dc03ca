// The website key is cut from a page address an application reports: whatever the address, the
// key is "scheme://host" taken from it, with nothing of its path, query or fragment.
//
// Input: the address, as bytes.
#include <string>

#include "FuzzSupport.h"
#include "SpokelTouch/ElementManager/SPTWebsiteOrigin.h"

using namespace spokeltouch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    const std::string url(reinterpret_cast<const char*>(data), size);
    const auto origin = SPTWebsiteOriginOfURL(url);
    if (!origin) return 0;
    if (origin->size() > url.size()) kestros::fuzz::fail("key longer than the address");
    const size_t sep = origin->find("://");
    if (sep == std::string::npos || sep == 0) kestros::fuzz::fail("key without a scheme");
    const std::string host = origin->substr(sep + 3);
    if (host.empty()) kestros::fuzz::fail("key without a host");
    if (host.find_first_of("/?#@") != std::string::npos) kestros::fuzz::fail("path, query or user in the key");
    return 0;
}
