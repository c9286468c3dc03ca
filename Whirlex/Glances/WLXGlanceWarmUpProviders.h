#pragma once

// The prelaunch manager's providers that work through the glance manager: the glance-changed
// preheat provider (runs as soon as the glance manager says some glance needs preheating) and the
// glance prelaunch provider (prelaunches one glance's app per run until none is left).

#include <memory>
#include <vector>

#include "Whirlex/Glances/WLXPrelaunchScheduleProvider.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

class WLXGlanceChangedPreheatScheduleProvider : public WLXPrelaunchScheduleProvider,
                                                public std::enable_shared_from_this<WLXGlanceChangedPreheatScheduleProvider> {
public:
    ~WLXGlanceChangedPreheatScheduleProvider() override;
    const char* providerName() const override { return "WLXGlanceChangedPreheatScheduleProvider"; }
    std::optional<double> nextScheduledDate() override;
    void execute() override;
    void resume() override;
    bool needsPreheat() const { return needsPreheat_; }

private:
    std::atomic<bool> needsPreheat_{false};
    kestros::notify::ObserverToken observer_;
};

class WLXGlancePrelaunchScheduleProvider : public WLXPrelaunchScheduleProvider,
                                           public std::enable_shared_from_this<WLXGlancePrelaunchScheduleProvider> {
public:
    const char* providerName() const override { return "WLXGlancePrelaunchScheduleProvider"; }
    std::optional<double> nextScheduledDate() override;
    void execute() override;
    bool needsPrelaunch() const { return needsPrelaunch_; }

private:
    // Busy from start-up until the glance manager has nothing left to prelaunch.
    std::atomic<bool> needsPrelaunch_{true};
};

}  // namespace whirlex
