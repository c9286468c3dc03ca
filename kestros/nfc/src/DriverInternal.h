#pragma once

// Shared by the simulator and its control socket.

namespace kestros::nfc::detail {

// Starts the control socket of this process's controller for the current device root, once per
// root; a failure is logged and leaves the controller usable without it.
void ensureDriverControl();
void stopDriverControl();

}  // namespace kestros::nfc::detail
