#pragma once

// How long each glance stayed on screen: the time between the begin and the end of its
// presentation goes to the statistics service's glance display-time distribution. Main queue.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace whirlex {

inline constexpr const char* kWLXGlanceDisplayTimeDistributionKey = "com.quillon.whirlex.glances.glanceDisplayTime";

class WLXGlanceTallyDPresentationRecorder {
public:
    // A later begin for the same glance replaces its start.
    void recordBeginPresentingGlanceWithGlanceID(const std::optional<std::string>& glanceID);
    void recordEndPresentingGlanceWithGlanceID(const std::optional<std::string>& glanceID);
    // Ends the one glance still presented; with more than one nothing is recorded.
    void endRecordingSession();

    // Monotonic start times of the statistics service; nil while no session is open.
    const std::optional<std::map<std::string, uint64_t>>& glanceAppearTimesByGlanceID() const {
        return glanceAppearTimesByGlanceID_;
    }

private:
    void beginRecordingSessionIfNecessary();
    std::optional<std::map<std::string, uint64_t>> glanceAppearTimesByGlanceID_;
};

}  // namespace whirlex
