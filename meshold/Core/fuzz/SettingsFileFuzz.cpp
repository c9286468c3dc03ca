// The local settings file, read directly before the helper answers: any bytes give a dictionary
// or nothing, never a crash, and every accessor answers.
#include "FuzzSupport.h"
#include "kestros/base/Singleton.h"
#include "kestros/root/Root.h"
#include "meshold/Core/meshold_settings.h"

#include <filesystem>
#include <fstream>

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    resetSingletonsForTests();
    auto path = root::path(kMesholdSettingsPath);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    (void)meshold_settings_get_int64("meshold_log_level");
    (void)meshold_settings_get_bool("pipenel");
    (void)meshold_settings_copy_value_of_type("power_policy", qpc::QPC_TYPE_ARRAY);
    uint64_t hash = 1;
    auto all = meshold_settings_copy_all(&hash);
    if (all && hash != 0) fuzz::fail("a direct read carries a hash");
    if (all && !all->is(qpc::QPC_TYPE_DICTIONARY)) fuzz::fail("settings that are no dictionary");
    resetSingletonsForTests();
    return 0;
}
