#include "Whirlex/Glances/WLXGlanceCoreBriselDwellRecorder.h"

#include <fmt/format.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::wlx::WLXLogCategory::kGlance;

namespace {
std::string describe(const std::vector<WLXGlanceCoreBriselDwellRecorder::LingerEvent>& events) {
    std::string out = "(";
    for (auto& e : events) out += "\n    " + e.description() + ",";
    return out + "\n)";
}
}  // namespace

void WLXGlanceCoreBriselDwellRecorder::beginRecordingSession() {
    if (dwellEvents_) {
        WLXLOG(kGlance, 5, "Cannot begin recording session; session already active");
        return;
    }
    WLXLOG(kGlance, 5, "Starting glance dwell event recording session");
    dwellEvents_.emplace();
}

void WLXGlanceCoreBriselDwellRecorder::beginDwellingOnGlanceWithBriselIdentifier(const std::optional<std::string>& id) {
    if (!id) {
        WLXLOG(kGlance, 5, "Not recording dwell event for glance with no brisel identifier");
        return;
    }
    if (!dwellEvents_) {
        WLXLOG(kGlance, 5, "Cannot begin dwelling; no session active");
        return;
    }
    if (isDwelling_) WLXLOG(kGlance, 5, "Attempting to dwell on glance while already dwelling");
    isDwelling_ = true;
    dwellEvents_->push_back({*id, kestros::time::absoluteTime(), std::nullopt});
}

void WLXGlanceCoreBriselDwellRecorder::endDwellingOnGlance() {
    if (!dwellEvents_ || dwellEvents_->empty()) {
        WLXLOG(kGlance, 5, "Cannot end dwelling if recording was not begun");
        return;
    }
    if (!isDwelling_) {
        WLXLOG(kGlance, 5, "Cannot end dwelling if not dwelling");
        return;
    }
    isDwelling_ = false;
    auto& last = dwellEvents_->back();
    if (last.endDate) {
        WLXLOG(kGlance, 5, "Cannot end dwell event as it is not open");
        return;
    }
    last.endDate = kestros::time::absoluteTime();
    WLXLOG(kGlance, 5, "Begin dwelling on glance with brisel identifier {}", last.bundle);
}

void WLXGlanceCoreBriselDwellRecorder::endRecordingSessionWithBriselIdentifier(const std::optional<std::string>& id) {
    if (!dwellEvents_) {
        WLXLOG(kGlance, 5, "Cannot end recording session; session not active");
        return;
    }
    WLXLOG(kGlance, 5, "Ending glance dwell event recording session");
    // The glance on screen at the end counts once, unless it is the one just rested on.
    if (!id || id != lastDwelledOnBriselIdentifier()) {
        beginDwellingOnGlanceWithBriselIdentifier(id);
        endDwellingOnGlance();
    }
    WLXLOG(kGlance, 5, "Dwell events: {}", describe(*dwellEvents_));
    auto events = std::move(*dwellEvents_);
    dwellEvents_.reset();
    // The service's store is a file: written off the main queue.
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Utility)->async([events = std::move(events)] {
        auto recorded = kestros::wlx::WLXPIBriselSession::whirlexBriselSession().recordGlanceDwellEvents(events);
        if (!recorded)
            WLXLOG(kGlance, 3, "Could not record {} glance dwell events: {}", events.size(),
                   recorded.error().localizedDescription());
    });
}

std::optional<std::string> WLXGlanceCoreBriselDwellRecorder::lastDwelledOnBriselIdentifier() const {
    if (!dwellEvents_ || dwellEvents_->empty()) return std::nullopt;
    return dwellEvents_->back().bundle;
}

}  // namespace whirlex
