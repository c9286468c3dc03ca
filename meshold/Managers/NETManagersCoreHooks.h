#pragma once

// What the managers of this area give the daemon's start-up: the quality manager among the
// manager singletons, the statistics manager as the late step, and the quality manager's section of
// the information text.

// Adds to the daemon's neighbours; start-up calls it once, before it creates the managers.
void meshold_managers_install_core_hooks();
