#pragma once

// The app's bundle in a test's device root: the app's real resources (string tables, images and
// Info.plist) copied to /Applications/Stridelo.app, as root install lays it out, and made the
// process's main bundle.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef STRIDELO_RESOURCES_DIR
#error "the test target defines STRIDELO_RESOURCES_DIR"
#endif

namespace stridelo::testing {

// Lays the bundle out under root and returns its path; the caller makes it the main bundle
// (KESTROS_BUNDLE_PATH, set through its fixture's setEnvironment).
inline std::filesystem::path layOutStrideloBundle(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const fs::path bundle = root / "Applications" / "Stridelo.app";
    fs::create_directories(bundle);
    fs::copy(STRIDELO_RESOURCES_DIR, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (!fs::exists(bundle / "Info.plist"))
        std::ofstream(bundle / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.quillon.Stridelo</string>"
               "<key>CFBundleDevelopmentRegion</key><string>en</string></dict></plist>\n";
    return bundle;
}

}  // namespace stridelo::testing
