#pragma once

// Who may publish the device-wide scene state (the process table, the display layout): the
// shell's process. Monitors take a publication only from a process whose program holds this
// entitlement (as the installed entitlement table grants it, the same judgement a connection
// from it gets), or from their own process; anything else is dropped with a log line.
//
// The files are written into a folder only the publisher writes (0755, its own), mode 0644.
// Readers take a file only when it and its folder belong to the publishing process's user and no
// one else may write either.

namespace kestros::scene {

inline constexpr char kScenePublisherEntitlement[] = "com.quillon.scene.publisher";

}  // namespace kestros::scene
