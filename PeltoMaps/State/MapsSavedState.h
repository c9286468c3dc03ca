#pragma once

// The saved app state: the serialized app state record (not compressed) in the standard user
// defaults under "MapsActivity". The application delegate archives the chrome's record when the
// app saves its state and hands the restored record to the chrome at launch.

#include "PeltoMaps/State/MapsActivity.h"
#include "kestros/base/Error.h"

namespace peltomaps::MapsSavedState {

inline constexpr char kMapsActivityDefaultsKey[] = "MapsActivity";

kestros::Status archiveActivity(const MapsActivity& activity);
// The saved record, with a camera heading of any real size turned back to north. Without a saved
// record (or with one that is no record, which is logged and dropped) a fresh one whose display
// options follow the wearer (tracking mode 1).
MapsActivity restoreActivity();

}  // namespace peltomaps::MapsSavedState
