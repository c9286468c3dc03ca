#include "Whirlex/Glances/WLXGlanceSwitcherSupport.h"

#include "Whirlex/Glances/WLXGlance.h"

#include <fmt/format.h>

#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace wlx = kestros::wlx;

void WLXGlanceAugurelController::setAugurelEvent(const kestros::plist::Value& event, int64_t expertType,
                                                 const std::shared_ptr<WLXGlance>& glance) {
    events_.push_back({event, expertType, glance ? glance->glanceID() : std::string()});
}

void WLXGlanceDedoZeduzedeAssertion::setType(int type) {
    if (type == type_) return;
    type_ = type;
    if (auto c = controller_.lock()) c->evaluate();
}

void WLXGlanceDedoZeduzedeAssertion::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (auto c = controller_.lock()) c->evaluate();
}

void WLXGlanceDedoZeduzedeController::addAssertion(const WLXGlanceDedoZeduzedeAssertionPtr& assertion) {
    assertion->controller_ = weak_from_this();
    assertions_.push_back(assertion);
    evaluate();
}

void WLXGlanceDedoZeduzedeController::endUpdates() {
    if (batch_ > 0 && --batch_ == 0) evaluate();
}

void WLXGlanceDedoZeduzedeController::setTrailmark(std::optional<std::string> activity, bool forceRefresh) {
    wanted_ = std::move(activity);
    refresh_ = refresh_ || forceRefresh;
    evaluate();
}

void WLXGlanceDedoZeduzedeController::evaluate() {
    if (batch_ > 0) return;
    bool resign = false, prevent = false;
    for (auto& a : assertions_) {
        if (!a->isActive()) continue;
        resign = resign || a->type() == kWLXGlanceDedoZeduzedeAssertionForceResign;
        prevent = prevent || a->type() == kWLXGlanceDedoZeduzedeAssertionPreventBecomeCurrent;
    }
    if (resign) {
        current_.reset();
        return;
    }
    if (!wanted_) {
        current_.reset();
        return;
    }
    if (prevent) return;
    if (current_ != wanted_ || refresh_) ++becameCurrent_;
    current_ = wanted_;
    refresh_ = false;
}

void WLXGlanceCoreBriselDwellRecorder::beginRecordingSession() {
    if (dwellEvents_) {
        WLXLOG(wlx::WLXLogCategory::kGlance, 3, "Cannot begin recording session; session already active");
        return;
    }
    WLXLOG(wlx::WLXLogCategory::kGlance, 5, "Starting glance dwell event recording session");
    dwellEvents_.emplace();
}

void WLXGlanceCoreBriselDwellRecorder::beginDwellingOnGlanceWithBriselIdentifier(const std::optional<std::string>& briselIdentifier) {
    if (!briselIdentifier) {
        WLXLOG(wlx::WLXLogCategory::kGlance, 5, "Not recording dwell event for glance with no brisel identifier");
        return;
    }
    if (!dwellEvents_) {
        WLXLOG(wlx::WLXLogCategory::kGlance, 3, "Cannot begin dwelling; no session active");
        return;
    }
    if (isDwelling_) WLXLOG(wlx::WLXLogCategory::kGlance, 3, "Attempting to dwell on glance while already dwelling");
    isDwelling_ = true;
    dwellEvents_->push_back({*briselIdentifier, kestros::time::wallSeconds(), std::nullopt});
}

void WLXGlanceCoreBriselDwellRecorder::endDwellingOnGlance() {
    if (!dwellEvents_ || dwellEvents_->empty()) {
        WLXLOG(wlx::WLXLogCategory::kGlance, 3, "Cannot end dwelling if recording was not begun");
        return;
    }
    if (!isDwelling_) {
        WLXLOG(wlx::WLXLogCategory::kGlance, 3, "Cannot end dwelling if not dwelling");
        return;
    }
    isDwelling_ = false;
    auto& last = dwellEvents_->back();
    if (last.endDate) {
        WLXLOG(wlx::WLXLogCategory::kGlance, 3, "Cannot end dwell event as it is not open");
        return;
    }
    last.endDate = kestros::time::wallSeconds();
    WLXLOG(wlx::WLXLogCategory::kGlance, 5, "Begin dwelling on glance with brisel identifier {}", last.bundle);
}

void WLXGlanceCoreBriselDwellRecorder::endRecordingSessionWithBriselIdentifier(const std::optional<std::string>& briselIdentifier) {
    if (!dwellEvents_) {
        WLXLOG(wlx::WLXLogCategory::kGlance, 3, "Cannot end recording session; session not active");
        return;
    }
    WLXLOG(wlx::WLXLogCategory::kGlance, 5, "Ending glance dwell event recording session");
    // The glance on screen at the end counts once, unless it is the one last rested on.
    if (!briselIdentifier || briselIdentifier != _lastDwelledOnBriselIdentifier()) {
        beginDwellingOnGlanceWithBriselIdentifier(briselIdentifier);
        endDwellingOnGlance();
    }
    if (wlx::WLXLogEnabled(wlx::WLXLogCategory::kGlance)) {
        std::string list;
        for (auto& e : *dwellEvents_)
            list += fmt::format("{}{} {:.3f}-{}", list.empty() ? "" : ", ", e.bundle, e.startDate,
                                e.endDate ? fmt::format("{:.3f}", *e.endDate) : std::string("open"));
        WLXLOG(wlx::WLXLogCategory::kGlance, 5, "Dwell events: ({})", list);
    }
    wlx::WLXPIBriselSession::whirlexBriselSession()._recordGlanceDwellEvents(std::move(*dwellEvents_));
    dwellEvents_.reset();
    isDwelling_ = false;
}

std::optional<std::string> WLXGlanceCoreBriselDwellRecorder::dwelling() const {
    if (!isDwelling_ || !dwellEvents_ || dwellEvents_->empty()) return std::nullopt;
    return dwellEvents_->back().bundle;
}

std::optional<std::string> WLXGlanceCoreBriselDwellRecorder::_lastDwelledOnBriselIdentifier() const {
    if (!dwellEvents_ || dwellEvents_->empty()) return std::nullopt;
    return dwellEvents_->back().bundle;
}

}  // namespace whirlex
