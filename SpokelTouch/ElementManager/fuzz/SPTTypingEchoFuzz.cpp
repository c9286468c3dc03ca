// The typing echo works on an application's texts and ranges: whatever they are, its answer
// indexes inside them and says a piece of them, never reads past either text.
//
// Input: a property list dictionary (any form): {"old": text, "new": text, "selection":
// [location, length], "oldSelection": [location, length], "type": string, "feedback": 0..3,
// "phone": bool, "paste": bool}; missing entries are empty, none or false.
#include <string_view>

#include "FuzzSupport.h"
#include "SpokelTouch/ElementManager/SPTTypingEcho.h"
#include "kestros/base/Strings.h"
#include "kestros/plist/Serialization.h"

using namespace spokeltouch;
using kestros::plist::Value;

namespace {

SPTRange rangeOf(const Value* v) {
    if (!v || !v->isArray() || v->size() != 2) return SPTRange{};
    const Value* location = v->get(size_t(0));
    const Value* length = v->get(size_t(1));
    if (!location || !length || !location->isNumber() || !length->isNumber()) return SPTRange{};
    return SPTRange{uint32_t(location->asUInt64()), uint32_t(length->asUInt64())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    auto value = kestros::plist::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value || !value->isDictionary()) return 0;
    SPTTypingEchoInput input;
    input.oldText = kestros::strings::toUtf16(value->getString("old").value_or(""));
    input.newText = kestros::strings::toUtf16(value->getString("new").value_or(""));
    input.selection = rangeOf(value->get("selection"));
    input.oldSelection = rangeOf(value->get("oldSelection"));
    input.type = value->getString("type");
    if (const Value* f = value->get("feedback"); f && f->isNumber()) input.feedback = int32_t(f->asInt64() & 3);
    if (const Value* p = value->get("phone")) input.phoneNumber = p->truthValue();
    if (const Value* p = value->get("paste")) input.textOperation = p->truthValue();

    const SPTTypingEcho echo = SPTComputeTypingEcho(input);
    if (echo.characterAt && *echo.characterAt >= input.newText.size()) kestros::fuzz::fail("echoed character past the new text");
    if (echo.wordRange && uint64_t(echo.wordRange->location) + echo.wordRange->length > input.newText.size())
        kestros::fuzz::fail("word past the new text");
    if (echo.text) {
        const std::u16string& t = *echo.text;
        const bool inOld = input.oldText.find(t) != std::u16string::npos;
        const bool inNew = input.newText.find(t) != std::u16string::npos;
        if (!input.phoneNumber && !inOld && !inNew) kestros::fuzz::fail("said text is in neither value");
        if (input.phoneNumber && t.size() > 1) kestros::fuzz::fail("phone echo longer than a digit");
    }
    return 0;
}
