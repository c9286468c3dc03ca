// The launch options a workout app is opened with for an assistant task (any plist form, any
// content): they give a task or none, its request reads as a start-workout or set-workout-state
// request or as an error, never a crash, and a request read writes back into one that reads the same.
#include "FuzzSupport.h"
#include "kestros/af/AFWorkoutTasks.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (!value) return 0;
    auto task = af::AFVeloraTask::fromLaunchOptions(*value);
    if (!task) return 0;
    if (auto start = task->startWorkoutRequest()) {
        auto again = af::AFStartWorkoutRequest::fromDictionary(start->dictionary());
        if (!again || !(*again == *start)) fuzz::fail("a start-workout request does not read back");
    } else {
        (void)start.error().description();
    }
    if (auto state = task->setWorkoutStateRequest()) {
        auto again = af::AFSetWorkoutStateRequest::fromDictionary(state->dictionary());
        if (!again || again->workoutState() != state->workoutState()) fuzz::fail("a set-workout-state request does not read back");
    }
    task->fail(af::AFStartWorkoutError(af::kAFStartWorkoutErrorCodeUnknown));
    return 0;
}
