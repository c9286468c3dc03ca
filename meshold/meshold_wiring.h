#pragma once

// Puts the daemon's areas in touch with each other: what start-up, the information text and the
// signal handlers call in the other areas, and the hooks one area offers another (the broker's
// client connections to the state watchers, the kernel area's interface names to the log, the
// interface manager's neighbours). main() calls it once, before it
// creates the managers.
void meshold_install_neighbours();
