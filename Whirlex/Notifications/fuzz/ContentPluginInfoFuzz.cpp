// The information dictionary of a content plug-in as the bulletin UI builder reads it: whatever
// the bytes, the bindings hold only non-empty section identifiers and the coalescing window is
// none or short.
//
// Input: the bytes of the bundle's "Info.plist".
#include "FuzzSupport.h"
#include "Whirlex/Notifications/WLXBulletinUIBuilder.h"

using namespace whirlex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto info = kestros::bundle::parseInfoDictionary(std::string_view(reinterpret_cast<const char*>(data), size), "Info.plist");
    if (!info) return 0;
    auto binding = WLXBulletinContentBindingForInfoDictionary(*info);
    for (auto& id : binding.sectionIDs)
        if (id.empty()) kestros::fuzz::fail("bound an empty section identifier");
    if (binding.universalSectionID && binding.universalSectionID->empty()) kestros::fuzz::fail("bound an empty universal identifier");
    auto window = WLXBulletinUIBuilder::coalescingWindowForString(info->get(kWLXCoalescingWindowLengthKey));
    if (window != kWLXBulletinCoalescingWindowNone && window != kWLXBulletinCoalescingWindowShort)
        kestros::fuzz::fail("coalescing window out of range");
    (void)info->getBool(kWLXShouldCoelesceAllSectionSubtypesKey);
    return 0;
}
