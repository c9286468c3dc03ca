#pragma once
// The clean-shutdown marker "/tmp/fnk.shutdown" under the device root. It is created at start
// and removed only at the end of a clean shutdown, so a start that finds it knows the previous
// run died.

// The first call records whether the marker was absent and creates it (exclusively); later calls
// return the recorded answer without touching the file.
bool wasShutdownMarkerAbsent();
// Removes the marker; a missing marker is not an error.
void removeShutdownMarker();
