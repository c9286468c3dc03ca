// What the probes parse from outside: button-name bytes from the registry, sensor location values
// and the power log's capacity answer. Any input gives names without zero bytes, four-character or
// number keys, and integer capacities; never a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/Components/DAComponentProbes.h"
#include "kestros/plist/Serialization.h"

using kestros::plist::Value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestros::fuzz::temporaryRoot();
    if (size > kestros::fuzz::kMaxInput) return 0;
    for (const auto& name : diagnostics::DAButtonComponent::parseStringToArray(data, size))
        if (name.find('\0') != std::string::npos || name.size() > size) kestros::fuzz::fail("button name");
    if (size >= 4) {
        int32_t location = 0;
        for (int i = 0; i < 4; ++i) location = static_cast<int32_t>((static_cast<uint32_t>(location) << 8) | data[i]);
        const std::string key = diagnostics::DATemperatureSensorComponent::parseHIDLocationID(location);
        if (key.size() < 4 || (key.size() > 4 && key.back() != ' ')) kestros::fuzz::fail("location key", key);
    }
    auto answer = kestros::plist::decode(std::string(reinterpret_cast<const char*>(data), size));
    if (!answer) return 0;
    diagnostics::DABatteryComponent::setPowerLogQuery(
        [&](const std::string&, int, const Value&) -> std::optional<Value> { return *answer; });
    diagnostics::DABatteryComponent battery;
    if (auto history = battery.getMaxMinAvgCapacityOfVoltrec()) {
        for (const char* key : {"fullChargeCapacityMax", "fullChargeCapacityMin", "fullChargeCapacityAvg"}) {
            Value n = diagnostics::DABatteryComponent::integerNumberWithNumber(history->get(key));
            if (!n.isNumber() || kestros::plist::isFloatKind(n.numberKind())) kestros::fuzz::fail("capacity not an integer");
        }
    }
    diagnostics::DABatteryComponent::setPowerLogQuery({});
    return 0;
}
