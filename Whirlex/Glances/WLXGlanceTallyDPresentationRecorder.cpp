/*
 * Keeps a start time for each glance ID in an optional map and turns it into a duration when the
 * presentation ends. The first begin opens the session, and an end takes its own entry out.
 * Closing the session times a single leftover glance and then drops the map.
 */
#include "Whirlex/Glances/WLXGlanceTallyDPresentationRecorder.h"

#include "kestros/metrics/Metrics.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::wlx::WLXLogCategory::kGlance;

void WLXGlanceTallyDPresentationRecorder::beginRecordingSessionIfNecessary() {
    if (!glanceAppearTimesByGlanceID_) glanceAppearTimesByGlanceID_.emplace();
}

void WLXGlanceTallyDPresentationRecorder::recordBeginPresentingGlanceWithGlanceID(const std::optional<std::string>& glanceID) {
    if (!glanceID) return;
    beginRecordingSessionIfNecessary();
    (*glanceAppearTimesByGlanceID_)[*glanceID] = kestros::metrics::getMonotonicTime();
}

void WLXGlanceTallyDPresentationRecorder::recordEndPresentingGlanceWithGlanceID(const std::optional<std::string>& glanceID) {
    if (!glanceID) return;
    // Without a session the iterator is a mere placeholder; the next test checks the map first, so
    // it is never compared.
    auto it = glanceAppearTimesByGlanceID_ ? glanceAppearTimesByGlanceID_->find(*glanceID)
                                           : std::map<std::string, uint64_t>::iterator();
    if (!glanceAppearTimesByGlanceID_ || it == glanceAppearTimesByGlanceID_->end()) {
        WLXLOG(kGlance, 5, "Cannot record end presentation time for glance that did not start presenting: {}", *glanceID);
        return;
    }
    double seconds =
        kestros::metrics::pushTimeIntervalForDistributionKeySinceStartTime(kWLXGlanceDisplayTimeDistributionKey, it->second);
    // Comes after the push, which reads it->second. A second end for this ID then finds no start.
    glanceAppearTimesByGlanceID_->erase(it);
    WLXLOG(kGlance, 5, "Glance {} was displayed for {:f} seconds", *glanceID, seconds);
}

void WLXGlanceTallyDPresentationRecorder::endRecordingSession() {
    if (!glanceAppearTimesByGlanceID_) return;
    if (glanceAppearTimesByGlanceID_->size() == 1) {
        // The ID is copied into a temporary optional, so it outlives the erase and can still be
        // logged.
        recordEndPresentingGlanceWithGlanceID(glanceAppearTimesByGlanceID_->begin()->first);
    } else if (glanceAppearTimesByGlanceID_->size() >= 2) {
        WLXLOG(kGlance, 5, "Unexpected number of glances in presentation recording session: {}",
               glanceAppearTimesByGlanceID_->size());
    }
    glanceAppearTimesByGlanceID_.reset();
}

}  // namespace whirlex
