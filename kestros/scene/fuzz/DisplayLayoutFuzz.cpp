// A display layout another program published, as a monitor reads it (the file's bytes, or the
// value a post carries): a layout or a clear refusal, never a crash; what is read has identified
// elements within the limit and writes back to the same layout.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/scene/DisplayLayoutMonitor.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto layout = scene::displayLayoutFromBytes(std::span<const uint8_t>(data, size));
    if (!layout) {
        if (layout.error().description().find("display layout") == std::string::npos)
            fuzz::fail("a refusal without its reason");
        return 0;
    }
    if (layout->elements.size() > scene::kDisplayLayoutMaxElements) fuzz::fail("more elements than the limit");
    for (const auto& e : layout->elements)
        if (e.identifier.empty()) fuzz::fail("an element without an identifier");
    auto again = scene::displayLayoutFromValue(scene::displayLayoutToValue(*layout));
    if (!again || !(*again == *layout)) fuzz::fail("a layout does not survive its own property-list form");
    return 0;
}
