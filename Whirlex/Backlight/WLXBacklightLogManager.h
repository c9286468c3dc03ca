#pragma once

// Statistics of every turn-on and turn-off of the backlight: a power-log event, a structured
// record, counts per change reason, on-durations per reason and per duration bucket, and the
// notification sound that woke the screen.

#include <cstdint>
#include <optional>
#include <string>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertNotifications.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

// The structured-data record of a backlight change.
inline constexpr uint32_t kWLXBacklightStructuredRecordType = 168;

// The number reported for a notification's section (1000 for any other).
int64_t WLXBacklightLogSectionNumber(const std::string& sectionIdentifier);
// The duration bucket key of an on-period of d seconds.
std::string WLXBacklightLogDurationBucketKey(double seconds);

class WLXBacklightLogManager : public WLXSharedComponent<WLXBacklightLogManager>,
                               public HDRSHLBacklightObserver,
                               public std::enable_shared_from_this<WLXBacklightLogManager> {
public:
    static constexpr const char* kComponentName = "WLXBacklightLogManager";
    ~WLXBacklightLogManager() override;

    void backlightWillBeOnForReason(HDRSHLBacklight&, bool, uint32_t) override {}
    void backlightDidTurnOnForReason(HDRSHLBacklight& backlight, bool didTurnOn, uint32_t reason) override;

private:
    friend class WLXSharedComponent<WLXBacklightLogManager>;
    WLXBacklightLogManager() = default;
    void didCreate();
    void noteBulletinDidPlaySound(const kestros::notify::Notification& n);
    void logBacklightOnForReason(uint32_t reason);
    void logBacklightOffForReason(uint32_t reason);
    void logBacklightOnDuration(uint32_t reason, double seconds);

    double lastBacklightOnTime_ = 0;
    std::optional<uint32_t> lastBacklightOnReason_;
    double lastBulletinTime_ = 0;
    bool logBulletin_ = false;
    std::optional<std::string> lastBulletinSectionID_;
    kestros::notify::ObserverToken soundObserver_;
};

}  // namespace whirlex
