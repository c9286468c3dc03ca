// A scripted-test request comes from the test runner: any property list (read in any of its
// forms) as {"test": name, "options": {...}} gives a display set-up without a fault, and a capture
// file name that stays a plain name in the temporary folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "PeltoMaps/App/MapsApp.h"
#include "PeltoMaps/PerfTests/PeltoScriptedTests.h"
#include "kestros/plist/Serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    static const bool ready = [] {
        (void)kestros::fuzz::temporaryRoot();
        return true;
    }();
    (void)ready;
    auto value = kestros::plist::decode(std::span<const uint8_t>(data, size));
    if (!value || !value->isDictionary()) return 0;
    const auto name = value->getString("test");
    const auto options = value->getDictionary("options").value_or(kestros::plist::Value::dictionary({}));
    // Without a window the set-up reads every option and touches no map.
    auto tests = std::make_shared<peltomaps::PeltoScriptedTests>();
    tests->setupForRZTest(name.value_or(""), options);
    (void)peltomaps::_selectedWhat(options, "disable");
    const std::string file = peltomaps::captureFileName(name, 1772694489.0);
    if (file.find('/') != std::string::npos) kestros::fuzz::fail("separator in the capture name");
    if (file.empty() || file[0] == '.') kestros::fuzz::fail("hidden or empty capture name");
    if (file.size() < 4 || file.compare(file.size() - 4, 4, ".png") != 0) kestros::fuzz::fail("capture name without .png");
    return 0;
}
