#include "keyvard/Accounts/VRLHTTPResponseFields.h"

#include <strings.h>

#include <cctype>
#include <set>
#include <string>

#include "kestros/account/VRLURLSession.h"

namespace keyvard {

VRLHTTPResponseFields VRLHTTPResponseFields::from(const kestros::account::VRLHTTPURLResponse& response) {
    kestros::plist::Dictionary fields;
    std::set<std::string> seen;
    // The first field of a name, in any case, counts: as the response's own lookup has it.
    for (const auto& [name, value] : response.allHeaderFields()) {
        std::string lower(name);
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (seen.insert(lower).second) fields.set(name, kestros::plist::Value(value));
    }
    return {response.statusCode(), std::move(fields).freeze()};
}

const kestros::plist::Value* VRLHTTPResponseFields::field(std::string_view name) const {
    if (const auto* exact = headerFields.get(name)) return exact;
    for (const auto& [key, value] : headerFields.entries())
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return &value;
    return nullptr;
}

}  // namespace keyvard
