#include "PeltoDiagnostics/Drivers/ZRBBluetoothDevice.h"

#include <fmt/format.h>

namespace diagnostics {

std::string ZRBBluetoothDevice::description() const {
    return fmt::format("<ZRBBluetoothDevice: {}>: {} {} [{}]", static_cast<const void*>(this), name_, defaultName_,
                       address_);
}

}  // namespace diagnostics
