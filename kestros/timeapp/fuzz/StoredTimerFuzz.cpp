// The time app's stored timer file as another program (or a damaged disk) may leave it: whatever
// loads is a known state with finite, non-negative times, and writes back to the same timer.
#include <cmath>

#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/timeapp/TimeApp.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    auto stored = timeapp::TimerModel::timerFromStoredBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!stored) return 0;
    auto state = static_cast<int64_t>(stored->state);
    if (state < 1 || state > 3) fuzz::fail("a timer in an unknown state", std::to_string(state));
    for (double v : {stored->duration, stored->fireDate, stored->remaining})
        if (!std::isfinite(v) || v < 0) fuzz::fail("a timer time that is not finite and non-negative", std::to_string(v));
    auto bytes = plist::encodeBinary(plist::Value::dictionary({{"state", plist::Value::integer(state)},
                                                               {"duration", plist::Value::real(stored->duration)},
                                                               {"fireDate", plist::Value::real(stored->fireDate)},
                                                               {"remaining", plist::Value::real(stored->remaining)}}));
    if (!bytes) fuzz::fail("a loaded timer does not encode", "");
    auto again = timeapp::TimerModel::timerFromStoredBytes(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!again || again->state != stored->state || again->duration != stored->duration || again->remaining != stored->remaining)
        fuzz::fail("a loaded timer does not read back", "");
    return 0;
}
