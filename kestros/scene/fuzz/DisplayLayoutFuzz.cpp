// The display layout another program published, as a monitor reads it: any file gives a layout
// (empty when unreadable), never a crash; every element it yields has an identifier and a role
// of 0-5, and there are never more than the limit.
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "kestros/root/Root.h"
#include "kestros/scene/DisplayLayoutMonitor.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto path = root::path(scene::kDisplayLayoutFile);
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto layout = scene::currentDisplayLayout();
    if (layout.elements.size() > scene::kDisplayLayoutMaxElements) fuzz::fail("more elements than the limit");
    for (const auto& e : layout.elements) {
        if (e.identifier.empty()) fuzz::fail("an element without an identifier");
        if (e.layoutRole < 0 || e.layoutRole > 5) fuzz::fail("a role outside 0-5");
    }
    // What was read writes back to the same layout.
    auto again = scene::displayLayoutFromValue(scene::displayLayoutToValue(layout));
    if (!again || !(*again == layout)) fuzz::fail("a layout does not survive its own property-list form");
    return 0;
}
