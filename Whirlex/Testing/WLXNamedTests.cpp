#include "Whirlex/Testing/WLXNamedTests.h"

#include <utility>

#include "Whirlex/Testing/WLXNextActivationIsForTesting.h"
#include "kestros/log/Log.h"

namespace whirlex {

using namespace kestros;

namespace {

struct Row {
    bool exact;
    const char* name;
    WLXNamedTest test;
};

// In the order of the table: overlapping names ("zoomOutAndInToFaceWithPauses", then
// "zoomOutAndInToFaceCurrent", then "zoomOutAndInToFace") need it.
constexpr Row kRows[] = {
    {true, "unlock", WLXNamedTest::Unlock},
    {false, "panAround", WLXNamedTest::PanAround},
    {false, "idleOnFace", WLXNamedTest::IdleOnFace},
    {false, "exitTimeTravelOnFace", WLXNamedTest::ExitTimeTravel},
    {false, "enterTimeTravelOnFace", WLXNamedTest::EnterTimeTravel},
    {false, "scrubTimeTravelOnFace", WLXNamedTest::ScrubTimeTravel},
    {false, "createFace", WLXNamedTest::CreateFace},
    {false, "orbToFaceLibraryFromFace", WLXNamedTest::OrbToFaceLibrary},
    {true, "toggleClockSwitcher", WLXNamedTest::ToggleClockSwitcher},
    {false, "switchToFace", WLXNamedTest::SwitchToFace},
    {false, "zoomOutAndInToFaceWithPauses", WLXNamedTest::ZoomOutAndInWithPauses},
    {true, "zoomOutAndInToFaceCurrent", WLXNamedTest::ZoomOutAndInCurrent},
    {false, "zoomOutAndInToFace", WLXNamedTest::ZoomOutAndIn},
    {false, "zoomOutFromFace", WLXNamedTest::ZoomOutFromFace},
    {false, "zoomInToFace", WLXNamedTest::ZoomInToFace},
    {false, "offsetZoomInToFace", WLXNamedTest::OffsetZoomInToFace},
    {false, "offsetThenCenterZoomInToFace", WLXNamedTest::OffsetThenCenterZoomInToFace},
    {false, "createComplicationsOnFace", WLXNamedTest::CreateComplications},
    {false, "createComplicationsSynchronouslyOnFace", WLXNamedTest::CreateComplicationsSynchronously},
    {false, "scrollGlances", WLXNamedTest::ScrollGlances},
    {false, "scrollNotificationCenterTest", WLXNamedTest::ScrollNotificationCenter},
};

const Row* rowFor(const std::string& name) {
    for (const Row& r : kRows)
        if (r.exact ? name == r.name : name.starts_with(r.name)) return &r;
    return nullptr;
}

}  // namespace

WLXNamedTest WLXClassifyNamedTest(const std::string& name, const plist::Value& options) {
    if (options.get("launch") || options.get("resume")) return WLXNamedTest::Application;
    const Row* r = rowFor(name);
    return r ? r->test : WLXNamedTest::Unknown;
}

std::string WLXNamedTestSubject(const std::string& name, WLXNamedTest test) {
    for (const Row& r : kRows)
        if (r.test == test && !r.exact && name.starts_with(r.name)) return name.substr(std::string(r.name).size());
    return {};
}

bool WLXRunNamedTest(const std::string& name, const plist::Value& options, bool internalInstall,
                     const std::function<void(const std::string&)>& report) {
    // The harness drives the interface like a user (it can unlock the device): internal installs only.
    if (!internalInstall) {
        KESTROS_LOG(log::kNotice, "Named test {} refused: not an internal install", name);
        return false;
    }
    WLXSetNextActivationIsForTesting(true);
    auto test = WLXClassifyNamedTest(name, options);
    if (test == WLXNamedTest::Unknown) return false;
    // The components the tests drive (clock-face kit, glance switcher, icon field) report the
    // measured interval themselves; without them a started test fails at once.
    if (report) {
        report("started " + name);
        report("failed " + name);
    }
    return true;
}

}  // namespace whirlex
