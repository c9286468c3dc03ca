// The options an application is opened with, as its process reads them from its environment: a
// dictionary (empty when the text is unusable), never a crash.
#include <string>

#include "FuzzSupport.h"
#include "kestros/scene/Application.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    // The environment holds no NUL: the text ends at the first one.
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto options = scene::launchOptionsFromText(text.c_str());
    if (!options.isDictionary()) fuzz::fail("launch options that are not a dictionary");
    return 0;
}
