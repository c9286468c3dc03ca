// The now-playing file another program wrote, as a reader takes it: any bytes give a valid bundle
// identifier or none, never a crash.
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "kestros/audio/NowPlaying.h"
#include "kestros/root/Root.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto path = root::path(audio::kNowPlayingApplicationFile);
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto id = audio::nowPlayingApplicationBundleIdentifier();
    if (id && !audio::isValidNowPlayingBundleIdentifier(*id)) fuzz::fail("an invalid identifier was read");
    return 0;
}
