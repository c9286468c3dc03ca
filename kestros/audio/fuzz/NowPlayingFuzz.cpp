// The now-playing files another program wrote, as a reader takes them: any bytes give a valid
// bundle identifier or none, and a now-playing record whose information is a dictionary, never a
// crash.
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
    auto infoPath = root::path(audio::kNowPlayingInfoFile);
    {
        std::ofstream out(infoPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    if (!audio::nowPlayingInfo().info.isDictionary()) fuzz::fail("the information is not a dictionary");
    return 0;
}
