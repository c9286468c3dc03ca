// The saved-workouts file under the device root: any bytes give workouts or an error, and the
// service reads a damaged file as no workouts, never a crash.
#include <filesystem>
#include <fstream>
#include <span>

#include "FuzzSupport.h"
#include "kestros/health/HealthService.h"
#include "kestros/root/Root.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto workouts = health::decodeSavedWorkouts(std::span(data, size));
    if (workouts) {
        for (const auto& w : *workouts) {
            if (!w) fuzz::fail("a nil workout was kept");
            (void)w->duration();
            (void)w->description();
        }
    }
    const auto path = root::path(health::kSavedWorkoutsPath);
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto read = health::HealthService::shared().savedWorkouts();
    if (!workouts && !read.empty()) fuzz::fail("a damaged file gave workouts");
    return 0;
}
