// Answer texts of proxy auto-configuration evaluations: whatever a configuration answers must
// read as a list of well-formed proxy dictionaries or be refused.
#include <cstdlib>
#include <string_view>

#include "FuzzSupport.h"
#include "kestros/net/PacEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    auto list = kestros::net::pacParseAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!list) return 0;
    if (!list->isArray() || list->size() == 0) kestros::fuzz::fail("malformed proxy kept");
    for (auto& d : list->elements()) {
        auto type = d.getString(kestros::net::kPacProxyTypeKey);
        if (!type) kestros::fuzz::fail("malformed proxy kept");
        if (*type == kestros::net::kPacProxyTypeNone) continue;
        auto host = d.getString(kestros::net::kPacProxyHostKey);
        auto port = d.getInt(kestros::net::kPacProxyPortKey);
        if (!host || host->empty() || !port || *port < 0 || *port > 65535) kestros::fuzz::fail("malformed proxy kept");
    }
    return 0;
}
