#include "kestros/net/PathInterfaceType.h"

#include <cctype>
#include <string>

#include "kestros/net/Interfaces.h"

namespace kestros::net {

namespace {
bool isPacketDataName(const std::string& name) {
    static constexpr std::string_view kPrefix = "pdp_ip";
    if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    for (size_t i = kPrefix.size(); i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}
}  // namespace

int32_t nw_path_get_interface_type(const nw_path_t& path) {
    if (!path) return kPathInterfaceOther;
    uint32_t index = path->scopedInterfaceIndex ? path->scopedInterfaceIndex : path->interfaceIndex;
    if (index == 0) return kPathInterfaceOther;
    auto interfaces = copyInterfaces();
    if (!interfaces.ok()) return kPathInterfaceOther;
    for (auto& i : *interfaces) {
        if (i.index != index) continue;
        if (i.flags & kInterfaceLoopback) return kPathInterfaceLoopback;
        if (isPacketDataName(i.name)) return kPathInterfaceCellular;
        auto media = interfaceMediaStatus(i.name);
        if (media.ok() && (*media & kMediaTypeMask) == kMediaTypeIEEE80211) return kPathInterfaceWiFi;
        if (media.ok() && (*media & kMediaTypeMask) == kMediaTypeEthernet) return kPathInterfaceWired;
        return kPathInterfaceOther;
    }
    return kPathInterfaceOther;
}

bool nw_path_uses_interface_type(const nw_path_t& path, int32_t interfaceType) {
    return nw_path_get_interface_type(path) == interfaceType;
}

}  // namespace kestros::net
