// A plug-in bundle's executable as found on disk: any bytes preflight to success or to one of the
// module's errors, and preflight never loads anything.
#include <filesystem>
#include <string_view>

#include "FuzzSupport.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"

using namespace kestros;

namespace {

std::filesystem::path bundleDir() { return fuzz::temporaryRoot() / "Preflight.bundle"; }

}  // namespace

// The bundle's Info.plist is valid and written once, so inputs vary only the bytes of the
// executable it names.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::filesystem::create_directories(bundleDir());
    plist::Dictionary info;
    info.set("CFBundleIdentifier", plist::Value("com.example.preflight"));
    info.set("CFBundleExecutable", plist::Value("Plugin"));
    if (!plist::writeFile(bundleDir() / "Info.plist", info.freeze(), plist::Format::Xml)) fuzz::fail("no Info.plist");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The file must be in place before preflight(), which reads it as it stands now. That matters
    // because open() gives the same object for the same path, so a bundle from an earlier input
    // can come back here.
    if (!root::writeFileAtomically(bundleDir() / "Plugin", bytes, 0755)) fuzz::fail("cannot write the executable");
    auto b = bundle::Bundle::open(bundleDir());
    if (!b) fuzz::fail("the bundle does not open:", b.error().description());
    auto checked = (*b)->preflight();
    // Success is accepted too, as the bytes may form a proper shared library; a failure has to
    // match in both domain and code.
    if (!checked && (checked.error().domain() != bundle::kErrorDomain ||
                     checked.error().code() != int64_t(bundle::ErrorCode::NotLoadable)))
        fuzz::fail("a preflight failed other than NotLoadable:", checked.error().description());
    // Asked after preflight(), so that a load made by the check itself would show.
    if ((*b)->isLoaded()) fuzz::fail("preflight loaded the bundle");
    return 0;
}
