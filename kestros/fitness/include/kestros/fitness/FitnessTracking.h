#pragma once

// The wearer's fitness-tracking switch (privacy settings): with it off, workout apps record
// nothing and show the fitness-tracking-disabled screen instead of their own. Kept in the fitness
// preference domain (kFitnessTrackingEnabledKey, default on); a change through the setter posts
// kWorkoutPreferencesChangedNotification. Also the hand-over activity type that workout apps
// make current while they are active.

#include <memory>
#include <string>

#include "kestros/ui/Label.h"
#include "kestros/ui/ViewController.h"

namespace kestros::fitness {

inline constexpr const char* kFitnessTrackingEnabledKey = "FitnessTrackingEnabled";
// The user-activity type of a workout app in use, for the paired phone to pick up.
inline constexpr const char* kWorkoutHandoffActivityType = "com.quillon.fitness.workout-in-progress";

bool isFitnessTrackingEnabled();
void setFitnessTrackingEnabled(bool enabled);
std::string handoffActivityType();

// The screen an app shows while fitness tracking is off: a title and a message that names the
// app and where to switch tracking back on (texts from the fitness bundle).
class FitnessTrackingDisabledViewController : public ui::ViewController {
public:
    static std::shared_ptr<FitnessTrackingDisabledViewController> create(std::string appName);
    const std::string& appName() const { return appName_; }
    // "FITNESS_TRACKING_DISABLED_TITLE"; "FITNESS_TRACKING_DISABLED_MESSAGE_%@" filled with the name.
    std::string titleText() const;
    std::string messageText() const;
    void loadView() override;
    std::shared_ptr<ui::Label> titleLabel() { view(); return titleLabel_; }
    std::shared_ptr<ui::Label> messageLabel() { view(); return messageLabel_; }
    std::string className() const override { return "FitnessTrackingDisabledViewController"; }

    explicit FitnessTrackingDisabledViewController(std::string appName) : appName_(std::move(appName)) {}

private:
    std::string appName_;
    std::shared_ptr<ui::Label> titleLabel_, messageLabel_;
};

}  // namespace kestros::fitness
