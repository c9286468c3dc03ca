#pragma once
// What the launcher reads from the shell's resources in the test's device root: the installed
// fish-eye tables and the default arrangement. The including test program defines
// WLX_DEFAULT_ICON_POSITIONS.
#include <filesystem>

#include <gtest/gtest.h>

#include "Whirlex/UI/Hexton/Layout/WLXWarpCacheWriter.h"
#include "Whirlex/UI/Hexton/Models/WLXShellResources.h"
#include "kestros/root/Root.h"

namespace whirlex::testing {

inline ::testing::AssertionResult installLauncherResources() {
    auto folder = kestros::root::path(kWLXShellResourcesFolder);
    std::filesystem::create_directories(folder);
    if (auto written = WLXWriteInstalledWarpCaches(folder); !written.ok())
        return ::testing::AssertionFailure() << "warp caches: " << written.error().description();
    std::error_code ec;
    std::filesystem::copy_file(WLX_DEFAULT_ICON_POSITIONS, folder / "DefaultIconPositions.plist",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return ::testing::AssertionFailure() << "default arrangement: " << ec.message();
    return ::testing::AssertionSuccess();
}

}  // namespace whirlex::testing
