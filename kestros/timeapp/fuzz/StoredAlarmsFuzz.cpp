// The time app's stored alarm file as another program (or a damaged disk) may leave it: whatever
// loads is well formed and writes back to the same alarms.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/timeapp/TimeApp.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    auto alarms = timeapp::AlarmModel::alarmsFromStoredBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    if (alarms.size() > timeapp::kMaxStoredAlarms) fuzz::fail("more alarms than the cap", std::to_string(alarms.size()));
    std::vector<plist::Value> list;
    for (const auto& a : alarms) {
        if (!a->alarmId || a->alarmId->empty()) fuzz::fail("an alarm without identifier", "");
        if (a->hour < 0 || a->hour > 23 || a->minute < 0 || a->minute > 59) fuzz::fail("an alarm out of range", "");
        list.push_back(a->dictionary());
    }
    auto bytes = plist::encodeBinary(plist::Value::dictionary({{"alarms", plist::Value::array(std::move(list))}}));
    if (!bytes) fuzz::fail("loaded alarms do not encode", "");
    auto again = timeapp::AlarmModel::alarmsFromStoredBytes(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (again.size() != alarms.size()) fuzz::fail("loaded alarms do not read back", "");
    return 0;
}
