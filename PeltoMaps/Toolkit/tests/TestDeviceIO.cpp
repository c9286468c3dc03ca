// A device I/O framework for tests: a HID event here is the address of its type number.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t DeviceIOHIDEventGetType(const void* event) {
    return *static_cast<const int32_t*>(event);
}
