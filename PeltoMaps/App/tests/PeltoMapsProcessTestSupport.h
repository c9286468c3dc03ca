#pragma once

// What the maps app's process tests share: the device as the app finds it, and the root's
// installed kestrosctl run as another program would run it.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "kestros/location/SimulatedLocation.h"
#include "kestros/maps/ServiceFixture.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ProcessHarness.h"

namespace peltomaps::testing {

// The app's bundle in the Applications folder, the map service's places, and a first location
// fix among them.
inline void layOutMapsDevice(const std::filesystem::path& root, const std::filesystem::path& resources,
                             const std::filesystem::path& serviceFixture) {
    namespace fs = std::filesystem;
    using kestros::plist::Value;
    const fs::path bundle = root / "Applications/PeltoMaps.app";
    fs::create_directories(bundle);
    fs::copy(resources, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::path fixture = kestros::root::path(kestros::maps::kMapServiceFixturePath);
    fs::create_directories(fixture.parent_path());
    fs::copy_file(serviceFixture, fixture, fs::copy_options::overwrite_existing);
    const fs::path fix = kestros::root::path(kestros::location::kSimulatedFixPath);
    fs::create_directories(fix.parent_path());
    auto text = kestros::plist::encodeXml(
        Value::dictionary({{"Latitude", Value(62.112)}, {"Longitude", Value(25.022)}, {"HorizontalAccuracy", Value(10.0)}}));
    ASSERT_TRUE(text.ok());
    std::ofstream(fix) << *text;
}

// The root's installed copy of the kestrosctl at ctlPath, given the root: its exit status and
// output (standard error included).
inline std::pair<int, std::string> runInstalledCtl(const std::string& ctlPath, const std::filesystem::path& root,
                                                   const std::string& args) {
    const std::string command = "timeout 60 " + kestros::testing::installedProgram(ctlPath, root) + " --root '" +
                                root.string() + "' " + args + " 2>&1";
    std::pair<int, std::string> result{-1, ""};
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) result.second.append(buf, n);
        const int status = ::pclose(p);
        result.first = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

}  // namespace peltomaps::testing
