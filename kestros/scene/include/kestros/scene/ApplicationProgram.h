#pragma once

// What every app program does before and at launch: take its bundle from the folder around its
// executable, and follow the state the shell publishes for its process.

namespace kestros::scene {

class Application;

// Launched from its bundle (by the shell, or by its job from the device's Applications folder),
// the app's strings and information are the folder around the program: KESTROS_BUNDLE_PATH is set
// to it when the variable is not given and the executable sits in a ".app" folder.
void useBundleAroundExecutable();

// The app's own state as the shell publishes it: in front (active), in front but covered
// (inactive), or behind, running or suspended (background). Reports for other processes are
// ignored. One follower per process, on the main queue; a second call replaces the first.
void followPublishedApplicationState(Application& app);

}  // namespace kestros::scene
