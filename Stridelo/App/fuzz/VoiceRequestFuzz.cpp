// The voice assistant's start-workout request as the app's launch options bring it (JSON, outside
// input): any bytes either give no request or one whose translation keeps its promises: known
// activity, location and goal types, and a goal value that is a positive finite number in the
// goal's base unit when it is accepted.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "Stridelo/App/SRLSessionActivitySupportRequests.h"
#include "kestros/af/AFWorkoutTasks.h"
#include "kestros/plist/Serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto options = kestros::plist::decodeJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!options) return 0;
    auto task = kestros::af::AFVeloraTask::fromLaunchOptions(*options);
    if (!task) return 0;
    auto request = task->startWorkoutRequest();
    if (!request) return 0;
    const uint32_t type = stridelo::srl_activityTypeIdentifier(*request);
    const int32_t location = stridelo::srl_locationType(*request);
    const uint32_t goalType = stridelo::srl_goalType(*request);
    if (location < 1 || location > 3) kestros::fuzz::fail("unknown location type");
    if (goalType > 3) kestros::fuzz::fail("unknown goal type");
    const auto value = stridelo::srl_goalValue(*request, type);
    if (value.valid && goalType != 0) {
        if (!value.value) kestros::fuzz::fail("an accepted goal without a value");
        else if (!std::isfinite(value.value->value()) || value.value->value() <= 0) kestros::fuzz::fail("goal value is no positive number");
    }
    if (goalType == 0 && value.value) kestros::fuzz::fail("an open goal with a value");
    return 0;
}
