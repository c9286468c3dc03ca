// The weather app's preference file, which the assistant-data record reads its temperature unit
// from. Input: the file's bytes.
#include <filesystem>

#include "FuzzSupport.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "velorad/Domains/VLDDezuzuzuzAataManager.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    const auto path = root::path(kVLDWeatherPreferencesPath);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!root::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    const auto unit = VLDPreferredTemperatureUnit();
    if (unit != vco::VCOTemperatureUnitCelsiusValue && unit != vco::VCOTemperatureUnitFahrenheitValue) __builtin_trap();
    return 0;
}
