// The URL of a photo or video comes from an application: any text resolves to a regular file
// inside the media folder or gives an error, never a crash and never a file elsewhere.

#include <fstream>

#include "FuzzSupport.h"
#include "kestros/media/MetadataWriter.h"
#include "kestros/root/Root.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    static const std::filesystem::path folder = [] {
        fuzz::temporaryRoot();
        auto media = media::mediaFolder();
        std::filesystem::create_directories(media / "DCIM");
        std::filesystem::create_directories(root::path("/var/mobile/Library"));
        std::ofstream(media / "DCIM" / "IMG_0001.JPG") << "x";
        std::ofstream(root::path("/var/mobile/Library/outside.png")) << "x";
        std::error_code ec;
        std::filesystem::create_symlink(root::path("/var/mobile/Library/outside.png"), media / "DCIM" / "out.png", ec);
        return std::filesystem::canonical(media);
    }();
    auto file = media::resolveMediaFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!file) return 0;
    auto rel = file->lexically_relative(folder);
    if (rel.empty() || *rel.begin() == "..") fuzz::fail("resolved outside the media folder", file->string());
    if (!std::filesystem::is_regular_file(*file)) fuzz::fail("resolved to no file", file->string());
    return 0;
}
