#pragma once

// The diagnostics program's start-up around applicationMain: its bundle and preferences, then the
// app's services for whoever drives it (its screen and its events, named after its bundle
// identifier).

#include <string>

namespace diagnostics {

inline constexpr char kPLGBundleIdentifier[] = "com.quillon.PeltoDiagnostics";

// KESTROS_BUNDLE_IDENTIFIER, else the app's own.
std::string PLGBundleIdentifier();
// The application classes, the preferences' application and the bundle folder around the program.
void PLGProgramSetUp();
int PLGProgramMain(int argc, char** argv);

}  // namespace diagnostics
