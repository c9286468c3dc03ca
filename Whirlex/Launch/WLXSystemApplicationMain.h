#pragma once

// The platform's system-application main as the shell runs it headless: device root from
// "--root DIR" (or KESTROS_ROOT), the shell's log, the class hooks around the scene-server
// connection, the application object and its launch, then the main run loop until SIGTERM or
// SIGINT.

namespace whirlex {

int WLXSystemApplicationMain(int argc, char* argv[]);

// One pass of the shell's entry before the system-application main: the launch metric and the
// language watch.
void WLXMainEntry();

}  // namespace whirlex
