// An installed extension's "Info.plist": any bytes give no plug-in or one whose executable is a
// file of the extension's own bundle, with a dictionary of attributes.
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "kestros/bundle/ExtensionHost.h"
#include "kestros/bundle/PlugIn.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto appex = fuzz::temporaryRoot() / "Fuzz.appex";
    std::filesystem::create_directories(appex);
    std::ofstream(appex / "Ext") << "#!/bin/sh\n";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    const auto appex = fuzz::temporaryRoot() / "Fuzz.appex";
    std::ofstream(appex / "Info.plist", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    auto p = bundle::readInstalledPlugIn(appex);
    if (!p) return 0;
    std::error_code ec;
    if (p->executablePath().parent_path() != std::filesystem::weakly_canonical(appex, ec))
        fuzz::fail("an executable outside the extension:", p->executablePath().string());
    if (!p->attributes().isDictionary()) fuzz::fail("attributes that are no dictionary");
    if (p->identifier().empty()) fuzz::fail("an extension without an identifier");
    return 0;
}
