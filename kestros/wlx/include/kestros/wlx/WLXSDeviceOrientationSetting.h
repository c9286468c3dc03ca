#pragma once

// The wearer's setting of the user interface's orientation ("invertUI" of "com.quillon.pelto",
// kept by the shell) as an application process sees it. Following it makes this process's
// WLXSDeviceOrientation report the setting now and again whenever the shell posts that it turned
// the interface or the settings tell a change made elsewhere (both as named notices, delivered on
// the main queue). The shell itself keeps the orientation from its own service and needs none of
// this.

namespace kestros::wlx {

// The setting as stored now (NO when unset).
bool WLXSDeviceOrientationPersistentSettingInverted();
// Reads the setting into WLXSDeviceOrientation and, on the first call, starts following its
// change notices. Later calls read it again. Any thread.
void WLXSDeviceOrientationFollowPersistentSetting();
// Stops following (the orientation keeps its last value).
void WLXSDeviceOrientationStopFollowingPersistentSetting();

}  // namespace kestros::wlx
