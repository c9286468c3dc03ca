#pragma once

// The low-disk-space alert: shown when the system reports the condition, at most one at a time and
// not again within 300 s of the last one being shown or dismissed. The condition arrives as the
// platform's named notification "com.quillon.kestros.lowdiskspace".
// The alert is put up by the system notice service (caution level, no time-out); the wearer's
// answer dismisses it.

#include <optional>
#include <string>

#include "Whirlex/Launch/WLXSharedComponent.h"

namespace whirlex {

inline constexpr const char* kWLXLowDiskSpaceNotification = "com.quillon.kestros.lowdiskspace";

struct WLXSystemAlert {
    std::string header, message, defaultButton;
};

class WLXDiskSpaceMonitor : public WLXSharedComponent<WLXDiskSpaceMonitor> {
public:
    static constexpr const char* kComponentName = "WLXDiskSpaceMonitor";
    static constexpr double kQuietSeconds = 300;
    ~WLXDiskSpaceMonitor();

    void lowDiskSpaceEvent();
    // The wearer answered the alert.
    void alertDismissed();
    const std::optional<WLXSystemAlert>& alert() const { return alert_; }
    int alertsShown() const { return shown_; }

private:
    friend class WLXSharedComponent<WLXDiskSpaceMonitor>;
    WLXDiskSpaceMonitor() = default;
    void didCreate();
    std::optional<WLXSystemAlert> alert_;
    std::optional<double> lastChange_;
    int shown_ = 0;
    int token_ = -1;
};

}  // namespace whirlex
