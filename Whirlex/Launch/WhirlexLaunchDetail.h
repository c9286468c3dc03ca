#pragma once

// Shared between the files of the application object; not for other users.

#include <cstdint>

namespace whirlex::detail {

// The store-demo program the device is set to (kWLXNoDemoProgram when none).
int32_t storeDemoProgramNumber();

}  // namespace whirlex::detail
