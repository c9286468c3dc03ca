#pragma once

// The named tests the platform's test runner asks the shell for: the dispatch by name (exact or
// prefix, first row wins) and the entry that runs only on internal installs.

#include <functional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace whirlex {

enum class WLXNamedTest {
    Application,  // options hold "launch" or "resume"
    Unlock,
    PanAround,
    IdleOnFace,
    ExitTimeTravel,
    EnterTimeTravel,
    ScrubTimeTravel,
    CreateFace,
    OrbToFaceLibrary,
    ToggleClockSwitcher,
    SwitchToFace,
    ZoomOutAndInWithPauses,
    ZoomOutAndInCurrent,
    ZoomOutAndIn,
    ZoomOutFromFace,
    ZoomInToFace,
    OffsetZoomInToFace,
    OffsetThenCenterZoomInToFace,
    CreateComplications,
    CreateComplicationsSynchronously,
    ScrollGlances,
    ScrollNotificationCenter,
    Unknown,
};

WLXNamedTest WLXClassifyNamedTest(const std::string& name, const kestros::plist::Value& options);
// The part of the name after its row's prefix (the clock face the test is about).
std::string WLXNamedTestSubject(const std::string& name, WLXNamedTest test);

// The entry: false on installs that are not internal and for names nobody takes. Sets the
// next-activation-for-test flag. `report` receives "started <name>", "failed <name>" and the like.
bool WLXRunNamedTest(const std::string& name, const kestros::plist::Value& options, bool internalInstall,
                     const std::function<void(const std::string&)>& report);

}  // namespace whirlex
