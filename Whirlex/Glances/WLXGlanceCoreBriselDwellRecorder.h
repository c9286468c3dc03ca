#pragma once

// The glances the wearer rested on during one appearance of the switcher (a recording session),
// each with its start and end, handed to the usage-prediction service when the session ends.
// Calls out of order are logged and ignored. Main queue.

#include <optional>
#include <string>
#include <vector>

#include "kestros/wlx/WLXPIBriselSession.h"

namespace whirlex {

class WLXGlanceCoreBriselDwellRecorder {
public:
    using LingerEvent = kestros::wlx::BriselGlanceLingerEvent;

    void beginRecordingSession();
    void beginDwellingOnGlanceWithBriselIdentifier(const std::optional<std::string>& briselIdentifier);
    void endDwellingOnGlance();
    // The identifier is the glance on screen at the end (nil when it has none).
    void endRecordingSessionWithBriselIdentifier(const std::optional<std::string>& briselIdentifier);

    // Nil while no session is open.
    const std::optional<std::vector<LingerEvent>>& dwellEvents() const { return dwellEvents_; }
    bool isDwelling() const { return isDwelling_; }
    std::optional<std::string> lastDwelledOnBriselIdentifier() const;

private:
    std::optional<std::vector<LingerEvent>> dwellEvents_;
    bool isDwelling_ = false;
};

}  // namespace whirlex
