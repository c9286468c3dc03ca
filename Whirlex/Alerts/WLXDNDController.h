#pragma once

// Do not disturb as the alerts see it: the stored flag (the bulletin board's quiet mode as last
// reported) and the sound-policy source that silences alerts while it is on. A bulletin alert
// whose item overrides do not disturb still sounds.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Whirlex/Alerts/WLXAlertSoundPolicy.h"
#include "Whirlex/Launch/WLXSharedComponent.h"

namespace whirlex {

class WLXDNDController : public WLXSharedComponent<WLXDNDController>,
                         public WLXAlertSoundPolicySource,
                         public std::enable_shared_from_this<WLXDNDController> {
public:
    static constexpr const char* kComponentName = "WLXDNDController";

    bool doNotDisturbActive() const;
    // What the bulletin board's quiet-mode report calls.
    void setDoNotDisturbActive(bool active);

    unsigned allowedAudioFeedbackForAlertName(const std::string& alertName) override;
    bool implementsBulletinItemQuery() const override { return true; }
    unsigned allowedAudioFeedbackForAlertName(const std::string& alertName, const WLXBulletinAlertItem* item) override;

    // The bulletin alert item's answer to whether it overrides do not disturb; installed by the
    // bulletin alerts (none: no bulletin overrides it).
    using OverrideQuery = std::function<bool(const WLXBulletinAlertItem&)>;
    static void setBulletinOverrideQuery(OverrideQuery query);

    void didCreate();

private:
    friend class WLXSharedComponent<WLXDNDController>;
    WLXDNDController() = default;
    mutable std::mutex m_;
    bool active_ = false;
};

}  // namespace whirlex
