#include "keyvard/Accounts/VRLHTTPResponseFields.h"

#include <strings.h>

namespace keyvard {

const kestros::plist::Value* VRLHTTPResponseFields::field(std::string_view name) const {
    if (const auto* exact = headerFields.get(name)) return exact;
    for (const auto& [key, value] : headerFields.entries())
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return &value;
    return nullptr;
}

}  // namespace keyvard
