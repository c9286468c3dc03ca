#pragma once

// An application's own way out: it asks to be put into the background (the delegate hears
// applicationDidEnterBackground, on the main queue after the caller returns) and to end with
// success (the run of applicationMain stops as for a stop signal: the delegate hears
// applicationWillTerminate and the process ends with status 0).

#include <functional>

namespace kestros::scene {

class Application;

void suspendApplication(Application& app);
void terminateApplicationWithSuccess(Application& app);

// Replaces what terminateApplicationWithSuccess does (tests, where no applicationMain runs); none
// restores the stop signal.
void setApplicationTerminationHandlerForTesting(std::function<void()> handler);

}  // namespace kestros::scene
