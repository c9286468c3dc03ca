// Announcement and page-scroll data comes from applications: any property list gives a posted
// text within the attributed-text bounds or none, never a crash; its plain text is the attributed
// text's, and the attributes at its start are those of a run that starts at 0. The priority read
// from them is defined for any number (a real one far outside the integer range included).
//
// Input: a property list in any of its forms (XML, binary, JSON).
#include <any>
#include <string_view>

#include <kestros/accessibility/AXConstants.h>

#include "FuzzSupport.h"
#include "SpokelTouch/ElementManager/SPTPostedText.h"
#include "kestros/plist/Serialization.h"

using namespace spokeltouch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    auto value = kestros::plist::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    auto posted = SPTPostedTextFromNotificationData(*value);
    if (!posted) return 0;
    if (!posted->attributed) {
        if (!value->isString()) kestros::fuzz::fail("a plain text from no string");
        return 0;
    }
    if (posted->attributed->string() != posted->plain) kestros::fuzz::fail("plain and attributed texts differ");
    const SPTAttributes start = SPTPostedTextAttributesAtStart(*posted->attributed);
    if (!start.empty() && (posted->attributed->runs().empty() || posted->attributed->runs().front().range.location != 0))
        kestros::fuzz::fail("start attributes without a run at 0");
    const int64_t priority = SPTPostedTextIntegerAttribute(start, kestros::accessibility::kAXAnnouncementPriorityKey);
    const std::any raw = SPTAttributedString::attribute(start, kestros::accessibility::kAXAnnouncementPriorityKey);
    if (auto* d = std::any_cast<double>(&raw); d && *d >= 10 && priority < 10) kestros::fuzz::fail("a high real priority read as low");
    return 0;
}
