#pragma once
// What the token and response readers take from an HTTP answer: its status and its header fields.
// Values are normally text, but a response that a client built and handed in may carry other
// property-list types, which the readers check. Lookups ignore the case of the field name.
#include <string_view>

#include "kestros/plist/Value.h"

namespace kestros::account {
class VRLHTTPURLResponse;
}

namespace keyvard {

struct VRLHTTPResponseFields {
    int statusCode = 0;
    kestros::plist::Value headerFields;  // dictionary: field name -> value

    // The status and the fields of a framework response (text values).
    static VRLHTTPResponseFields from(const kestros::account::VRLHTTPURLResponse& response);

    // The field's value, or nullptr when absent.
    const kestros::plist::Value* field(std::string_view name) const;
};

}  // namespace keyvard
