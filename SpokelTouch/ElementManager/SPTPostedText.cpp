/*
 * Turns the payload of a posted notification into plain text plus optional attributes, and reads
 * attributes back out of the result. The shape of the payload picks the path: a string, a
 * dictionary with the announcement key, or a dictionary in attributed form.
 */
#include "SpokelTouch/ElementManager/SPTPostedText.h"

#include <any>

#include <kestros/accessibility/AXConstants.h>

#include "SpokelTouch/Elements/SPTElement.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

std::optional<SPTPostedText> SPTPostedTextFromNotificationData(const Value& data) {
    if (data.isString()) return SPTPostedText{data.stringValue(), std::nullopt};
    if (!data.isDictionary()) return std::nullopt;
    if (auto text = data.getString(ax::kAXAnnouncementStringKey)) {
        // The parsed result is only tested: text that it rejects makes the whole payload none.
        auto whole = SPTElement::attributedStringFromValue(Value(*text));
        if (!whole) return std::nullopt;
        SPTAttributes attributes;
        // Values of other kinds, such as nested dictionaries, are dropped. Numbers are stored as
        // 64-bit integers, the type that SPTPostedTextIntegerAttribute tries first.
        for (const auto& [key, value] : data.entries()) {
            if (key == ax::kAXAnnouncementStringKey) continue;
            if (value.isBool()) attributes[key] = value.boolValue();
            else if (value.isNumber()) attributes[key] = value.asInt64();
            else if (value.isString()) attributes[key] = value.stringValue();
        }
        return SPTPostedText{*text, SPTAttributedString(*text, std::move(attributes))};
    }
    auto attributed = SPTElement::attributedStringFromValue(data);
    if (!attributed) return std::nullopt;
    return SPTPostedText{attributed->string(), *attributed};
}

SPTAttributes SPTPostedTextAttributesAtStart(const SPTAttributedString& text) {
    if (text.runs().empty()) return {};
    const auto& first = text.runs().front();
    // A first run at 3, say, means that index 0 carries no attributes.
    if (first.range.location != 0 || first.range.length == 0) return {};
    return first.attributes;
}

int64_t SPTPostedTextIntegerAttribute(const SPTAttributes& attributes, const std::string& key) {
    const std::any v = SPTAttributedString::attribute(attributes, key);
    // any_cast matches the exact type only, so each numeric type needs its own test; a bool or a
    // string falls through to 0.
    if (auto* i = std::any_cast<int64_t>(&v)) return *i;
    if (auto* i = std::any_cast<int32_t>(&v)) return *i;
    // Through the property list's own read, which clamps: a plain cast of an out-of-range real
    // number is undefined.
    if (auto* d = std::any_cast<double>(&v)) return Value(*d).asInt64();
    return 0;
}

}  // namespace spokeltouch
