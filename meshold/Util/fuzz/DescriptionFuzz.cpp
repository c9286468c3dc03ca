// Proxy settings and multipath interface details come from the configuration and the connection
// library, connection information from the library's reports: any property list in their place
// prints as a description (or none), and nothing a user or password holds is shown.
#include "FuzzSupport.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Convert.h"
#include "meshold/Util/trelvo_description.h"

#include <cstdlib>
#include <memory>
#include <string>

using namespace kestros;

namespace {
std::string take(char* text) {
    std::string out = text ? text : "";
    free(text);
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto decoded = plist::decode(std::span(data, size));
    if (!decoded.ok()) return 0;
    auto value = std::make_shared<plist::Value>(decoded.value());

    auto path = net::nw_path_create(nullptr);
    path->proxySettings = value;
    path->fallbackInterfaceIndex = 2;
    std::string text = take(trelvo_copy_path_description(path, nullptr));
    if (text.empty()) fuzz::fail("a path without its text");
    if (value->isArray())
        for (const auto& element : value->elements()) {
            const auto* secret = element.isDictionary() ? element.get("proxy_password") : nullptr;
            if (secret && secret->isString() && secret->stringValue().size() >= 8 &&
                text.find(secret->stringValue()) != std::string::npos)
                fuzz::fail("a proxy password in the path text");
        }

    auto connection = std::make_shared<net::ConnectionObject>();
    connection->multipathInterfaceDetails = value;
    text = take(trelvo_copy_path_description(path, connection));
    const auto start = text.find(", available: [");
    if (start != std::string::npos && text.find(", fallback", start) - start > 127)
        fuzz::fail("an available list over its bound");

    (void)take(trelvo_copy_connected_info_description(qpc::fromPlist(*value)));
    return 0;
}
