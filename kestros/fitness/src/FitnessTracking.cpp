/*
 * Stores the fitness tracking switch and builds the screen shown while it is off. The switch lives
 * in the fitness defaults, and a change is announced with a notification. The screen takes its two
 * texts from the localized string lookup, stacks them as centred labels and recomputes their
 * frames whenever its layout handler runs.
 */
#include "kestros/fitness/FitnessTracking.h"

#include <algorithm>

#include "Internal.h"
#include "kestros/fitness/FitnessBundle.h"
#include "kestros/fitness/Settings.h"
#include "kestros/notify/Notify.h"
#include "kestros/ui/Screen.h"

namespace kestros::fitness {

// A value that was never stored counts as on.
bool isFitnessTrackingEnabled() { return detail::readBool(kFitnessTrackingEnabledKey).value_or(true); }

void setFitnessTrackingEnabled(bool enabled) {
    auto stored = detail::readBool(kFitnessTrackingEnabledKey);
    // Skips the write and the notification only if the same value is already stored. Passing true
    // with nothing stored still writes it, although the effective value doesn't change.
    if (stored && *stored == enabled) return;
    (void)detail::fitnessDefaults().setBool(enabled, kFitnessTrackingEnabledKey);
    // Posted after the write, so a listener that reads the setting again finds the new value.
    notify::notify_post(kWorkoutPreferencesChangedNotification);
}

std::string handoffActivityType() { return kWorkoutHandoffActivityType; }

std::shared_ptr<FitnessTrackingDisabledViewController> FitnessTrackingDisabledViewController::create(
    std::string appName) {
    return ui::makeViewController<FitnessTrackingDisabledViewController>(std::move(appName));
}

std::string FitnessTrackingDisabledViewController::titleText() const {
    return fitnessLocalizedString("FITNESS_TRACKING_DISABLED_TITLE");
}

std::string FitnessTrackingDisabledViewController::messageText() const {
    return fillFormat(fitnessLocalizedString("FITNESS_TRACKING_DISABLED_MESSAGE_%@"), {appName_});
}

void FitnessTrackingDisabledViewController::loadView() {
    auto root = ui::View::create(ui::Screen::main().bounds());
    root->setBackgroundColor(ui::Color::black());
    titleLabel_ = ui::Label::create({}, titleText());
    titleLabel_->setFont(ui::Font::system(17, ui::FontWeight::Semibold));
    titleLabel_->setTextColor(ui::Color::whiteColor());
    titleLabel_->setNumberOfLines(0);
    titleLabel_->setTextAlignment(ui::TextAlignment::Center);
    messageLabel_ = ui::Label::create({}, messageText());
    messageLabel_->setFont(ui::Font::system(15));
    messageLabel_->setTextColor(ui::Color::white(0.7));
    messageLabel_->setNumberOfLines(0);
    messageLabel_->setTextAlignment(ui::TextAlignment::Center);
    root->addSubview(titleLabel_);
    root->addSubview(messageLabel_);
    // The controller holds the view and the view holds this handler, so a strong pointer here
    // would form a cycle and keep both alive.
    std::weak_ptr<FitnessTrackingDisabledViewController> weak =
        std::static_pointer_cast<FitnessTrackingDisabledViewController>(shared());
    root->setLayoutHandler([weak](ui::View& v) {
        auto c = weak.lock();
        if (!c) return;
        // Leaves 4 points on each side, so a width of 200 gives 192. A view narrower than 8 gets 0
        // instead of a negative width.
        const double w = std::max(0.0, v.bounds().width() - 8);
        const ui::Size t = c->titleLabel_->sizeThatFits({w, 1e6});
        c->titleLabel_->setFrame({4, 24, w, t.height});
        // The message starts 6 points below the title's measured height: a title 20 high puts it
        // at 24 + 20 + 6 = 50.
        const ui::Size m = c->messageLabel_->sizeThatFits({w, 1e6});
        c->messageLabel_->setFrame({4, 24 + t.height + 6, w, m.height});
    });
    setView(root);
}

}  // namespace kestros::fitness
