#include "Whirlex/Glances/WLXGlanceDedoZeduzedeController.h"

#include <fmt/format.h>

#include <algorithm>

#include "kestros/activity/UserActivity.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::wlx::WLXLogCategory::kGlance;

namespace {
std::string activityTypeOf(const WLXGlanceDedoZeduzedeController::ActivityPtr& a) {
    return a ? a->activityType() : std::string("(null)");
}
}  // namespace

std::string WLXGlanceDedoZeduzedeAssertionTypeName(unsigned type) {
    switch (type) {
        case kWLXGlanceDedoZeduzedeAssertionNone: return "None";
        case kWLXGlanceDedoZeduzedeAssertionPreventBecomeCurrent: return "Prevent Become Current";
        case kWLXGlanceDedoZeduzedeAssertionForceResign: return "Force Resign";
        default: return fmt::format("Unknown ({})", type);
    }
}

void WLXGlanceDedoZeduzedeAssertion::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    needsEvaluation();
}

void WLXGlanceDedoZeduzedeAssertion::setTrailmarkAssertionType(unsigned type) {
    if (type == type_) return;
    type_ = type;
    needsEvaluation();
}

void WLXGlanceDedoZeduzedeAssertion::needsEvaluation() {
    if (auto d = delegate_.lock()) d->glanceTrailmarkAssertionNeedsEvaluation(*this);
}

std::string WLXGlanceDedoZeduzedeAssertion::description() const {
    auto out = fmt::format("<WLXGlanceDedoZeduzedeAssertion: {}; active = {}; trailmarkAssertionType = {}",
                           static_cast<const void*>(this), active_ ? "YES" : "NO", WLXGlanceDedoZeduzedeAssertionTypeName(type_));
    if (reason_) out += fmt::format("; reason = {}", *reason_);
    return out + ">";
}

void WLXGlanceDedoZeduzedeController::setTrailmarkForceRefresh(ActivityPtr activity, bool forceRefresh) {
    if (activity != trailmark_) {
        if (trailmark_) trailmark_->resignCurrent();
        trailmark_ = std::move(activity);
        WLXLOG(kGlance, 5, "Setting trailmark: {}", activityTypeOf(trailmark_));
    } else if (!forceRefresh) {
        return;
    }
    needsEvaluation_ = true;
    evaluateIfNeeded();
}

void WLXGlanceDedoZeduzedeController::endUpdates() {
    // An unmatched close is ignored rather than leaving the count below zero for good.
    if (updateCount_ > 0) --updateCount_;
    evaluateIfNeeded();
}

void WLXGlanceDedoZeduzedeController::addAssertion(const WLXGlanceDedoZeduzedeAssertionPtr& assertion) {
    if (!assertion) return;
    assertion->setDelegate(weak_from_this());
    assertions_.push_back(assertion);
}

void WLXGlanceDedoZeduzedeController::removeAssertion(const WLXGlanceDedoZeduzedeAssertionPtr& assertion) {
    std::erase(assertions_, assertion);
}

void WLXGlanceDedoZeduzedeController::glanceTrailmarkAssertionNeedsEvaluation(WLXGlanceDedoZeduzedeAssertion&) {
    needsEvaluation_ = true;
    evaluateIfNeeded();
}

unsigned WLXGlanceDedoZeduzedeController::resolvedAssertionType() const {
    unsigned type = kWLXGlanceDedoZeduzedeAssertionNone;
    for (auto& a : assertions_) type = std::max(type, a->resolvedTrailmarkAssertionType());
    return type;
}

void WLXGlanceDedoZeduzedeController::evaluateIfNeeded() {
    if (!needsEvaluation_ || updateCount_ != 0) return;
    needsEvaluation_ = false;
    unsigned type = resolvedAssertionType();
    if (trailmark_) {
        if (type == kWLXGlanceDedoZeduzedeAssertionForceResign) trailmark_->resignCurrent();
        else if (type == kWLXGlanceDedoZeduzedeAssertionNone) trailmark_->becomeCurrent();
    }
    WLXLOG(kGlance, 5, "Evaluated user activity restriction: {} for activity: {}", WLXGlanceDedoZeduzedeAssertionTypeName(type),
           activityTypeOf(trailmark_));
}

std::string WLXGlanceDedoZeduzedeController::description() const {
    auto head = fmt::format("<WLXGlanceDedoZeduzedeController: {}; resolvedAssertionType = {}; activityType = {}>",
                            static_cast<const void*>(this), WLXGlanceDedoZeduzedeAssertionTypeName(resolvedAssertionType()),
                            activityTypeOf(trailmark_));
    std::string list = "(";
    for (auto& a : assertions_) list += "\n    " + a->description() + ",";
    return fmt::format("{}\n{}", head, list + "\n)");
}

}  // namespace whirlex
