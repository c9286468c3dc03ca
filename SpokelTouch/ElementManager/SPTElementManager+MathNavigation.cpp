// Math navigation: the math granularity rotor types cut the current equation into segments, finer
// at each level, and the rotor's up and down step through them. Changing the level keeps the
// reader on the same part of the equation; the current segment's place in the equation tree is
// the rotor selection braille displays follow, and a braille display can set it.

#include <charconv>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/SRLog.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

constexpr uint32_t kNoMathPosition = 0x7FFFFFFF;
constexpr int32_t kFirstMathRotorType = 40;
constexpr int32_t kLastMathRotorType = 43;
constexpr const char* kBoundarySound = "Sounds/WrapBoundary.aiff";
// A tree position deeper than any equation the element model cuts is not one.
constexpr size_t kMaxTreeDepth = 128;

bool isMathRotorType(int32_t type) { return type >= kFirstMathRotorType && type <= kLastMathRotorType; }

std::string describePath(const std::vector<int64_t>& path) {
    std::string out;
    for (int64_t step : path) {
        if (!out.empty()) out += '.';
        out += std::to_string(step);
    }
    return out;
}

std::string describeSegments(const std::vector<SPTAttributedString>& segments) {
    std::string out = "[";
    for (const auto& segment : segments) {
        if (out.size() > 1) out += ", ";
        out += '"' + segment.string() + '"';
    }
    return out + "]";
}

// The wanted position of a braille routing: an index path as the event carries it.
std::optional<std::vector<int64_t>> indexPathFromEvent(const SPTEvent& event) {
    const SPTEventObject* object = event.objectForIndex(kSPTEventInfoKeyRotorSelection);
    if (!object) return std::nullopt;
    if (const auto* path = std::get_if<std::vector<uint32_t>>(object)) {
        if (path->size() > kMaxTreeDepth) return std::nullopt;
        return std::vector<int64_t>(path->begin(), path->end());
    }
    if (const auto* value = std::get_if<Value>(object); value && value->isArray() && value->size() <= kMaxTreeDepth) {
        std::vector<int64_t> out;
        for (const auto& step : value->elements()) {
            if (!step.isNumber()) return std::nullopt;
            out.push_back(step.asInt64());
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace

void SPTElementManager::resetMathGranularMovementState() {
    elementMathSegmentGranularity_ = 0;
    elementMathSegments_.clear();
    elementMathIndex_ = kNoMathPosition;
}

uint32_t SPTElementManager::currentMathGranularityLevel() const {
    const int32_t type = currentRotorType();
    return isMathRotorType(type) ? static_cast<uint32_t>(type - kFirstMathRotorType + 1) : 0;
}

std::optional<std::vector<int64_t>> SPTElementManager::treePositionForMathSegment(const SPTAttributedString& segment) {
    if (segment.runs().empty()) return std::nullopt;
    const std::any value = SPTAttributedString::attribute(segment.runs().front().attributes, SPTElement::kMathTreePositionAttribute);
    const auto* text = std::any_cast<std::string>(&value);
    if (!text || text->empty()) return std::nullopt;
    // "0.1.0": whole numbers separated by dots.
    std::vector<int64_t> path;
    const char* at = text->data();
    const char* end = at + text->size();
    while (at < end) {
        int64_t step = 0;
        auto [next, error] = std::from_chars(at, end, step);
        if (error != std::errc() || path.size() >= kMaxTreeDepth) return std::nullopt;
        path.push_back(step);
        at = next;
        if (at < end) {
            if (*at != '.') return std::nullopt;
            ++at;
            if (at == end) return std::nullopt;
        }
    }
    return path;
}

void SPTElementManager::refreshMathSegmentsIfNeededWithPreferredDirection(int32_t direction) {
    const uint32_t level = currentMathGranularityLevel();
    if (level == 0 || level == elementMathSegmentGranularity_) return;
    elementMathSegmentGranularity_ = level;

    std::optional<std::vector<int64_t>> oldPosition;
    if (elementMathIndex_ != kNoMathPosition && elementMathIndex_ < elementMathSegments_.size()) {
        oldPosition = treePositionForMathSegment(elementMathSegments_[elementMathIndex_]);
    }
    elementMathSegments_ = currentElement_ ? currentElement_->mathSegmentsWithGranularityLevel(level)
                                           : std::vector<SPTAttributedString>{};
    if (!oldPosition) return;

    // The first segment of the new cut that lies on the old one's branch of the tree.
    uint32_t index = 0;
    bool found = false;
    const size_t count = elementMathSegments_.size();
    for (size_t step = 0; step < count && !found; ++step) {
        const size_t i = direction == 2 ? count - 1 - step : step;
        const auto position = treePositionForMathSegment(elementMathSegments_[i]);
        if (position && SPTIndexPathsShareCommonPrefix(&*position, &*oldPosition)) {
            index = static_cast<uint32_t>(i);
            found = true;
        }
    }
    if (!found) {
        SR_LOG(ax::kSRLogElements, 0,
               "Ran into a case where we couldn't find a match in our new math granularity level.  Old tree position was "
               "{}, new segments are {}",
               describePath(*oldPosition), describeSegments(elementMathSegments_));
    }
    elementMathIndex_ = index;
}

void SPTElementManager::handleMathGranularMovement(int32_t direction, const EventPtr&) {
    bool refreshed = false;
    if (elementMathSegments_.empty()) {
        refreshMathSegmentsIfNeededWithPreferredDirection(direction);
        refreshed = true;
    }
    bool boundary = true;
    if (!elementMathSegments_.empty()) {
        const uint32_t last = static_cast<uint32_t>(elementMathSegments_.size() - 1);
        if (elementMathIndex_ == kNoMathPosition || elementMathIndex_ > last) {
            // No position yet (or one the list no longer has): start at the end the step points to.
            elementMathIndex_ = direction == 1 ? 0 : last;
            boundary = false;
        } else if ((direction == 1 && elementMathIndex_ == last) || (direction != 1 && elementMathIndex_ == 0)) {
            boundary = true;
        } else {
            elementMathIndex_ += direction == 1 ? 1 : -1;
            boundary = false;
        }
        if (!refreshed) refreshMathSegmentsIfNeededWithPreferredDirection(direction);
        if (!boundary && elementMathIndex_ < elementMathSegments_.size()) {
            handleUpdatedMathElementIndex();
            return;
        }
    }
    SPTOutputManager::outputManager().stopSpeakingAtBoundary(0);
    SPTOutputManager::outputManager().playSoundFast(kBoundarySound);
}

void SPTElementManager::handleUpdatedMathElementIndex() {
    if (elementMathIndex_ >= elementMathSegments_.size()) return;
    auto request = SPTOutputRequest::createRequest();
    request->addAttributedString(elementMathSegments_[elementMathIndex_],
                                 currentElement_ ? currentElement_->language() : std::nullopt);
    sendRequest(request);
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->refreshBraille(false, currentRotorSelection());
}

std::optional<Value> SPTElementManager::currentRotorSelection() {
    refreshMathSegmentsIfNeeded();
    if (!isMathRotorType(currentRotorType()) || !currentElement_ ||
        !currentElement_->doesHaveTraits(ax::kAXTraitMathEquation)) {
        return std::nullopt;
    }
    if (elementMathIndex_ == kNoMathPosition || elementMathIndex_ >= elementMathSegments_.size()) return std::nullopt;
    const auto position = treePositionForMathSegment(elementMathSegments_[elementMathIndex_]);
    if (!position) return std::nullopt;
    std::vector<Value> steps;
    for (int64_t step : *position) steps.emplace_back(step);
    return Value::array(std::move(steps));
}

void SPTElementManager::handleSearchRotorSetMathPosition(const EventPtr& event) {
    if (!isMathRotorType(currentRotorType())) setCurrentRotorType(kFirstMathRotorType);
    refreshMathSegmentsIfNeeded();
    const auto wanted = event ? indexPathFromEvent(*event) : std::nullopt;
    if (!wanted) return;
    for (size_t i = 0; i < elementMathSegments_.size(); ++i) {
        const auto position = treePositionForMathSegment(elementMathSegments_[i]);
        if (position && SPTIndexPathIsPrefix(&*position, &*wanted)) {
            elementMathIndex_ = static_cast<uint32_t>(i);
            handleUpdatedMathElementIndex();
            return;
        }
    }
    SR_LOG(ax::kSRLogElements, 2, "Could not find segment index for tree position {} with segments {}",
           describePath(*wanted), describeSegments(elementMathSegments_));
}

}  // namespace spokeltouch
