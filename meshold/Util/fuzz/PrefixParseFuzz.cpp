// Proxy exception patterns and address texts come from the proxy settings: any text is an
// address, a prefix or refused, and whatever was parsed prints through %N.
#include "FuzzSupport.h"
#include "meshold/Util/trelvo_log.h"
#include "kestros/net/PlatformAddress.h"
#include "meshold/Util/trelvo_utilities.h"

#include <string>

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    std::string text(fuzz::text(data, size));
    uint8_t address[28];
    uint8_t mask[28];
    if (proxy_exception_parse_prefix(text.c_str(), address, mask)) {
        if (address[1] != kestros::net::kernel::kFamilyInet && address[1] != kestros::net::kernel::kFamilyInet6) fuzz::fail("prefix of no family");
        (void)trelvo_format("%N %N", address, mask);
    }
    uint8_t plain[28];
    if (trelvo_sockaddr_from_string(text.c_str(), plain, sizeof plain)) (void)trelvo_format("%N", plain);
    // The same bytes taken as a socket address of their own.
    if (size >= 2 && size <= 255) {
        std::string raw(reinterpret_cast<const char*>(data), size);
        raw.resize(std::max<size_t>(size, 28));
        raw[0] = char(std::min<size_t>(uint8_t(raw[0]), size));
        (void)trelvo_format("%N", raw.data());
    }
    return 0;
}
