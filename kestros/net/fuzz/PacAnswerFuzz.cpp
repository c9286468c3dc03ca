// Answer texts of proxy auto-configuration evaluations, entries of the device's answer file and
// the device's services table:
// whatever a configuration answers must read as a list of well-formed proxy dictionaries or be
// refused.
#include <cstdlib>
#include <string_view>

#include "FuzzSupport.h"
#include "kestros/net/PacEngine.h"
#include "kestros/net/ProxySettings.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

#include <filesystem>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    // The same bytes as the device's services table.
    {
        const auto table = kestros::root::path("/etc/services");
        std::filesystem::create_directories(table.parent_path());
        std::ofstream(table, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
        for (uint16_t port : {uint16_t(0), uint16_t(21), uint16_t(443), uint16_t(65535)})
            if (auto name = kestros::net::serviceNameForPort(port); name && name->empty()) kestros::fuzz::fail("an empty service name");
        std::filesystem::remove(table);
    }
    // The same bytes as an entry of the device's answer file.
    kestros::plist::Bytes bytes(data, data + size);
    if (auto format = kestros::plist::sniffFormat(bytes)) {
        auto value = *format == kestros::plist::Format::Binary ? kestros::plist::decodeBinary(bytes)
                   : *format == kestros::plist::Format::Json   ? kestros::plist::decodeJson(kestros::fuzz::text(data, size))
                                                               : kestros::plist::decodeXml(kestros::fuzz::text(data, size));
        if (value)
            if (auto answer = kestros::net::pacScriptedAnswerFromValue(*value); answer && answer->delay.count() < 0)
                kestros::fuzz::fail("a negative delay kept");
    }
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
