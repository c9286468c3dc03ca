/*
 * Drives a clock view controller on behalf of the clock-face tests, holding it only weakly, so
 * calls that need it lock it first and do without when it is gone. Faces have two numberings: an
 * index is a position in the library in use, which the blank-library flag switches, while a style
 * stays the same whichever library is in use. Operations with a completion act on the controller
 * at once and then queue the completion, even when there was nothing to act on, so a chain of test
 * steps keeps moving. Created faces and complications are only recorded by name.
 */
#include "Whirlex/Testing/WLXClockFaceTestKit.h"

#include <algorithm>

#include "Whirlex/Glances/PKCClockViewController.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"

namespace whirlex {

namespace {
constexpr const char* kBlankFaceName = "Blank";
// The blank face's style: apart from the standard faces' (their library positions).
constexpr int64_t kBlankFaceStyle = 100;
constexpr const char* kFaceSuffix = " Face";

int64_t positionIn(const std::vector<std::string>& names, const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : int64_t(it - names.begin());
}
}  // namespace

const std::vector<std::string>& WLXClockViewControllerTestKit::standardFaceNames() {
    static const std::vector<std::string> names = {"Utility", "Modular", "Simple", "Color", "Chronograph", "Motion"};
    return names;
}

const std::vector<std::string>& WLXClockViewControllerTestKit::library() const {
    static const std::vector<std::string> blank = {kBlankFaceName};
    return blankLibrary_ ? blank : standardFaceNames();
}

// The kit's completions come on a later turn of the main queue, as an animation's would.
void WLXClockViewControllerTestKit::later(std::function<void()> done) {
    if (done) kestros::dispatch::Queue::main()->async(std::move(done));
}

// The answer depends on the library in use: "Blank" is 0 in the blank library and -1 in the
// standard one, where "Modular" is 1.
int64_t WLXClockViewControllerTestKit::faceIndexForFaceName(const std::string& name) {
    return positionIn(library(), name);
}

int64_t WLXClockViewControllerTestKit::faceStyleForFaceName(const std::string& name) {
    if (name == kBlankFaceName) return kBlankFaceStyle;
    return positionIn(standardFaceNames(), name);
}

// Goes from style to name to index, so a valid style can still give -1: style 2 is "Simple", index
// 2 in the standard library but absent from the blank one.
int64_t WLXClockViewControllerTestKit::faceIndexForFaceStyle(int64_t style) {
    if (style == kBlankFaceStyle) return faceIndexForFaceName(kBlankFaceName);
    if (style < 0 || style >= int64_t(standardFaceNames().size())) return -1;
    return faceIndexForFaceName(standardFaceNames()[size_t(style)]);
}

int64_t WLXClockViewControllerTestKit::currentFaceStyle() {
    auto clock = clock_.lock();
    if (!clock) return -1;
    // The style is recovered from the description text: "Modular Face" loses its 5-character
    // suffix, and "Modular" gives 1. A description without the suffix, or with an unknown name,
    // gives -1.
    std::string d = clock->currentFaceDescription();
    if (!d.ends_with(kFaceSuffix)) return -1;
    return faceStyleForFaceName(d.substr(0, d.size() - std::string(kFaceSuffix).size()));
}

void WLXClockViewControllerTestKit::createFaceOfStyle(int64_t style) {
    if (style == kBlankFaceStyle) createdFaces_.push_back(kBlankFaceName);
    else if (style >= 0 && style < int64_t(standardFaceNames().size())) createdFaces_.push_back(standardFaceNames()[size_t(style)]);
}

// The face switcher is the face's editing mode.
void WLXClockViewControllerTestKit::showFaceSwitcher(std::function<void()> done) {
    if (auto clock = clock_.lock(); clock && !clock->isEditing()) clock->beginEditing();
    later(std::move(done));
}

void WLXClockViewControllerTestKit::hideFaceSwitcher(std::function<void()> done) {
    if (auto clock = clock_.lock(); clock && clock->isEditing()) clock->endEditing();
    later(std::move(done));
}

// Picking a face in the switcher closes it; an index the library lacks changes nothing.
void WLXClockViewControllerTestKit::switchToFaceAtIndex(int64_t index, std::function<void()> done) {
    auto clock = clock_.lock();
    if (clock && index >= 0 && index < int64_t(library().size())) {
        // The suffix added here is the one currentFaceStyle() strips, so the two must stay in
        // step.
        clock->setCurrentFaceDescription(library()[size_t(index)] + kFaceSuffix);
        if (clock->isEditing()) clock->endEditing();
    }
    later(std::move(done));
}

void WLXClockViewControllerTestKit::startScrubbing(bool, std::function<void()> done) {
    scrubbing_ = true;
    if (auto clock = clock_.lock()) clock->setTimeOffset(0);
    later(std::move(done));
}

void WLXClockViewControllerTestKit::endScrubbing(bool, std::function<void()> done) {
    // Clearing the flag makes a later scrubToDate() do nothing, so the offset stays at the zero
    // set next.
    scrubbing_ = false;
    if (auto clock = clock_.lock()) clock->setTimeOffset(0);
    later(std::move(done));
}

void WLXClockViewControllerTestKit::scrubToDate(double date) {
    auto clock = clock_.lock();
    if (!clock || !scrubbing_) return;
    const double now = double(kestros::time::clock().wallNanoseconds()) / 1e9;
    // The clock takes an offset, not a date: a date 60 s ahead of the wall clock gives 60.
    clock->setTimeOffset(date - now);
}

// The face's complications are those of its complication applications, one slot each.
std::vector<std::pair<std::string, std::string>> WLXClockViewControllerTestKit::uniqueComplicationsToSlotForCurrentFace() {
    std::vector<std::pair<std::string, std::string>> out;
    auto clock = clock_.lock();
    if (!clock) return out;
    // The number is raised before use, so the first slot is "slot1".
    int slot = 0;
    for (const auto& id : clock->complicationApplicationBundleIdentifiers())
        out.emplace_back(id, "slot" + std::to_string(++slot));
    return out;
}

void WLXClockViewControllerTestKit::createComplication(const std::string& complication, const std::string& slot, bool) {
    createdComplications_.push_back(complication + "@" + slot);
}

void WLXClockViewControllerTestKit::cleanupLastComplication() {
    // pop_back() on an empty vector is undefined, hence the check.
    if (!createdComplications_.empty()) createdComplications_.pop_back();
}

}  // namespace whirlex
