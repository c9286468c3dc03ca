// Whatever the configuration store and the proxy settings hold (another process writes them),
// building the interface list, its signatures and hashes, the proxy count and the state text
// never crashes. The input is a property list: a dictionary of store keys to values, with the
// proxy settings under "proxies".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/net/PlatformAddress.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/plist/Serialization.h"
#include "meshold/Pvn/pvn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestros;
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto decoded = plist::decode(std::span(data, size));
    if (!decoded.ok() || !decoded.value().isDictionary()) return 0;
    std::vector<std::string> keys;
    for (auto& [key, value] : decoded.value().entries()) {
        if (key == "proxies") {
            net::setSimulatedSystemProxies(value);
            continue;
        }
        keys.push_back(key);
        net::DynamicStore::setValue(key, value);
    }
    time::manualClock()->advance(std::chrono::milliseconds(1));
    pvn_callback();
    for (auto* r = pvn_get_interface_list(); r; r = r->next) {
        (void)pvn_copy_network_signature_for_family(r->index, PVN_FAMILY_IPV4);
        (void)pvn_interface_signature_string(r->index);
    }
    net::kernel::sockaddr_storage address;
    if (net::kernel::numericHostAddress("192.168.4.20", &address)) (void)pvn_copy_network_signature_for_address(0, &address);
    (void)pvn_get_proxy_count();
    (void)pvn_copy_matching_proxies(nullptr, "mail.example", 0, nullptr);
    char* text = pvn_copy_state_description();
    if (!text) abort();
    free(text);
    for (auto& key : keys) net::DynamicStore::removeValue(key);
    while (dispatch::mainqueue::drain()) {
    }
    return 0;
}
