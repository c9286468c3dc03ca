#include "kestros/ui/Device.h"

#include "kestros/device/DeviceInfo.h"

namespace kestros::ui {

namespace {
std::string answer(const char* key, const char* fallback) {
    auto v = device::copyAnswer(key);
    return v && v->isString() ? v->stringValue() : std::string(fallback);
}
}  // namespace

const Device& Device::current() {
    static const Device d;
    return d;
}

std::string Device::systemName() const { return answer("ProductName", "Kestros"); }
std::string Device::systemVersion() const { return answer("ProductVersion", ""); }
std::string Device::name() const { return answer("UserAssignedDeviceName", ""); }

}  // namespace kestros::ui
