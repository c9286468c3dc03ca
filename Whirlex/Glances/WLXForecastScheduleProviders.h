#pragma once

// The prelaunch manager's providers that work from the clock face and the usage forecasts:
// - the complication provider keeps the apps behind the current face's complications running;
// - the Brisel app provider prelaunches the apps forecast for the coming hours, one per run;
// - the cable preheat provider preheats glances around the forecast unplugging of the charger;
// - the Brisel glance provider preheats the glances forecast to be opened, hour by hour.
// The last two are complete providers that nothing in the shell registers.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAppPrelauncher.h"
#include "Whirlex/Glances/WLXBriselAppPrelaunchForecaster.h"
#include "Whirlex/Glances/WLXPrelaunchScheduleProvider.h"

namespace whirlex {

class WLXComplicationPrelaunchScheduleProvider : public WLXPrelaunchScheduleProvider,
                                                 public std::enable_shared_from_this<WLXComplicationPrelaunchScheduleProvider> {
public:
    static constexpr double kRepeatInterval = 120;
    const char* providerName() const override { return "WLXComplicationPrelaunchScheduleProvider"; }
    std::optional<double> nextScheduledDate() override;
    // The work runs on the main queue.
    void execute() override;

    bool needsPrelaunch() const;
    std::set<std::string> bundleIDsForPrelaunch() const;
    std::map<std::string, double> lastPrelaunchDateByBundleID() const;

private:
    void _evaluateComplications();
    mutable std::mutex m_;  // the tables are shared by the manager's queue and the main queue
    bool needsPrelaunch_ = false;
    std::set<std::string> bundleIDsForPrelaunch_;
    WLXAppPrelauncher appPrelauncher_;
    std::map<std::string, double> lastPrelaunchDateByBundleID_;
};

class WLXBriselAppPrelaunchScheduleProvider : public WLXPrelaunchScheduleProvider,
                                              public std::enable_shared_from_this<WLXBriselAppPrelaunchScheduleProvider> {
public:
    static constexpr const char* kAttribute = "com.quillon.corebrisel.attribute.bundleId";
    static constexpr const char* kIgnoredPrefix = "com.quillon.glances.";
    const char* providerName() const override { return "WLXBriselAppPrelaunchScheduleProvider"; }
    std::optional<double> nextScheduledDate() override;
    // The work runs on the main queue.
    void execute() override;
    WLXBriselForecastTable bundleIDsForPrelaunchByHour() const;

private:
    mutable std::mutex m_;
    WLXBriselAppPrelaunchForecaster forecaster_;
    WLXAppPrelauncher prelauncher_;
    WLXBriselForecastTable bundleIDsForPrelaunchByHour_;
    std::optional<double> lastForecastDate_;
};

class WLXGlanceCablePreheatScheduleProvider : public WLXPrelaunchScheduleProvider {
public:
    static constexpr const char* kAttribute = "com.quillon.corebrisel.attribute.cablePlugin";
    const char* providerName() const override { return "WLXGlanceCablePreheatScheduleProvider"; }
    std::optional<double> nextScheduledDate() override;
    void execute() override;
    const std::vector<double>& schedule() const { return schedule_; }

private:
    void _createSchedule();
    double _briselForecastedCableRemovalDate(bool* found);
    std::vector<double> schedule_;
};

class WLXGlanceBriselPreheatScheduleProvider : public WLXPrelaunchScheduleProvider {
public:
    static constexpr const char* kAttribute = "com.quillon.glances.launch";
    static constexpr size_t kGlancesPerHour = 5;
    const char* providerName() const override { return "WLXGlanceBriselPreheatScheduleProvider"; }
    std::optional<double> nextScheduledDate() override;
    void execute() override;
    const WLXBriselForecastTable& glanceBriselIDsForPreheatByDate() const { return table_; }

private:
    WLXBriselForecastTable _fetchBriselForecastedGlanceIDs();
    WLXBriselAppPrelaunchForecaster forecaster_;
    WLXBriselForecastTable table_;
    std::optional<double> lastForecastDate_;
};

}  // namespace whirlex
