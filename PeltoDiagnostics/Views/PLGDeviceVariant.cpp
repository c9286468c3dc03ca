/*
 * Reads the screen's variant and holds the counter whose change makes each kept isDeviceCompact
 * answer stale at its next call.
 */
#include "PeltoDiagnostics/Views/PLGDeviceVariant.h"

#include "kestros/ui/Screen.h"

namespace diagnostics {

namespace detail {
std::atomic<uint64_t> deviceCompactGeneration{0};
}  // namespace detail

bool queryDeviceCompact() { return kestros::ui::Screen::main().variant() == kestros::ui::DeviceVariant::Compact; }

void resetDeviceCompactAnswers() { detail::deviceCompactGeneration.fetch_add(1); }

}  // namespace diagnostics
