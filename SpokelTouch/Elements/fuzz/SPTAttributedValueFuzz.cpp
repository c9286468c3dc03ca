// Attributed text comes from applications (an element's label, the value of a range): any
// property list gives attributed text within the bounds or none, never a crash, and the runs
// cover the text exactly, in order.
//
// Input: a property list in any of its forms (XML, binary, JSON).
#include <string_view>

#include "FuzzSupport.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "kestros/plist/Serialization.h"

using namespace spokeltouch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    auto value = kestros::plist::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    auto text = SPTElement::attributedStringFromValue(*value);
    if (!text) return 0;
    if (text->string().size() > (1u << 20)) kestros::fuzz::fail("text past the bound");
    uint64_t at = 0;
    for (const auto& run : text->runs()) {
        if (run.range.location != at) kestros::fuzz::fail("runs leave a gap or overlap");
        at += run.range.length;
    }
    if (!text->runs().empty() && at != text->length()) kestros::fuzz::fail("runs do not cover the text");
    return 0;
}
