#include "PeltoDiagnostics/Sensors/DAHIDSensorData.h"

#include <string>
#include <utility>
#include <vector>

namespace diagnostics {

using kestros::plist::Value;

namespace {

using Fields = std::vector<std::pair<const char*, float>>;

Value floats(const Fields& fields) {
    std::vector<std::pair<std::string, Value>> entries;
    for (auto& [name, value] : fields) entries.emplace_back(name, Value(value));
    return Value::dictionary(std::move(entries));
}

// Key-path assignment of the named float properties.
void assign(const Value& dictionary, std::initializer_list<std::pair<const char*, float*>> properties) {
    if (!dictionary.isDictionary()) return;
    for (auto& [name, target] : properties)
        if (const Value* v = dictionary.get(name); v && v->isNumber()) *target = float(v->asDouble());
}

}  // namespace

Value DAAccelerometerData::filterData() const { return floats({{"x", x}, {"y", y}, {"z", z}}); }
Value DAAccelerometerData::scalarData() const { return floats({{"x", x}, {"y", y}, {"z", z}}); }
Value DAAccelerometerData::vectorData() const { return floats({{"x", x}, {"y", y}, {"z", z}}); }
std::shared_ptr<DAAccelerometerData> DAAccelerometerData::dataWithVectorDictionary(const Value& dictionary) {
    auto d = std::make_shared<DAAccelerometerData>();
    assign(dictionary, {{"x", &d->x}, {"y", &d->y}, {"z", &d->z}});
    return d;
}

Value DAGyroData::filterData() const { return floats({{"x", x}, {"y", y}, {"z", z}}); }
Value DAGyroData::scalarData() const { return floats({{"x", x}, {"y", y}, {"z", z}}); }
Value DAGyroData::vectorData() const { return floats({{"x", x}, {"y", y}, {"z", z}, {"temperature", temperature}}); }
std::shared_ptr<DAGyroData> DAGyroData::dataWithVectorDictionary(const Value& dictionary) {
    auto d = std::make_shared<DAGyroData>();
    assign(dictionary, {{"x", &d->x}, {"y", &d->y}, {"z", &d->z}, {"temperature", &d->temperature}});
    return d;
}

Value DACompassData::filterData() const { return floats({{"x", x}, {"y", y}, {"z", z}}); }
Value DACompassData::scalarData() const { return floats({{"x", x}, {"y", y}, {"z", z}}); }
Value DACompassData::vectorData() const { return floats({{"x", x}, {"y", y}, {"z", z}}); }
std::shared_ptr<DACompassData> DACompassData::dataWithVectorDictionary(const Value& dictionary) {
    auto d = std::make_shared<DACompassData>();
    assign(dictionary, {{"x", &d->x}, {"y", &d->y}, {"z", &d->z}});
    return d;
}

Value DAAmbientLightData::filterData() const { return floats({{"lux", lux}}); }
Value DAAmbientLightData::vectorData() const {
    return floats({{"lux", lux}, {"ch0", ch0}, {"ch1", ch1}, {"ch2", ch2}, {"ch3", ch3}});
}
std::shared_ptr<DAAmbientLightData> DAAmbientLightData::dataWithVectorDictionary(const Value& dictionary) {
    auto d = std::make_shared<DAAmbientLightData>();
    assign(dictionary, {{"lux", &d->lux}, {"ch0", &d->ch0}, {"ch1", &d->ch1}, {"ch2", &d->ch2}, {"ch3", &d->ch3}});
    return d;
}

}  // namespace diagnostics
