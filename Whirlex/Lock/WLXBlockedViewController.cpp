#include "Whirlex/Lock/WLXBlockedViewController.h"

#include <algorithm>
#include <cmath>

#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "kestros/bundle/Locale.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/PasscodeServices.h"
#include "kestros/ui/PasscodeStrings.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXPITimer.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

// The larger device's value, or the smaller's.
double sized(double larger, double smaller) {
    return ui::Screen::main().variant() != ui::DeviceVariant::Compact ? larger : smaller;
}
std::string text(const char* key) { return ui::passcodeLocalizedString(key); }

// Moves the label so that the given baseline (in its bounds) sits at y.
void placeBaseline(ui::Label& label, double baselineInBounds, double y) {
    auto f = label.frame();
    f.origin.y = y - baselineInBounds;
    label.setFrame(f);
}

}  // namespace

WLXBlockedViewController::~WLXBlockedViewController() { clearTimer(); }

void WLXBlockedViewController::viewDidLoad() {
    auto root = view();
    const double w = root->bounds().size.width;
    const auto white = ui::Color::whiteColor();

    titleLabel_ = ui::Label::create({{5, 0}, {w - 10, 20}}, text("PASSCODE_LOCKOUT_TITLE"));
    titleLabel_->setTextColor(white);
    titleLabel_->setFont(ui::Font::system(sized(16.5, 15), ui::FontWeight::Medium));
    titleLabel_->setTextAlignment(ui::TextAlignment::Center);
    placeBaseline(*titleLabel_, titleLabel_->firstBaseline(), sized(23, 20));
    root->addSubview(titleLabel_);

    // Translations put the try-again words above the number or below it.
    std::string tryAgain = text("PASSCODE_LOCKOUT_TRY_AGAIN_BEFORE");
    if (tryAgain.empty() || tryAgain == " ") {
        tryAgain = text("PASSCODE_LOCKOUT_TRY_AGAIN_AFTER");
        tryAgainTextOnTop_ = false;
    } else {
        tryAgainTextOnTop_ = true;
    }
    tryAgainInLabel_ = ui::Label::create({{10, 0}, {w - 20, 50}}, tryAgain);
    tryAgainInLabel_->setTextColor(white);
    tryAgainInLabel_->setFont(ui::Font::system(sized(17.5, 15)));
    tryAgainInLabel_->setTextAlignment(ui::TextAlignment::Center);
    tryAgainInLabel_->setNumberOfLines(2);
    root->addSubview(tryAgainInLabel_);

    timeLabel_ = ui::Label::create();
    timeLabel_->setTextColor(tryAgainInLabel_->textColor());
    timeLabel_->setTextAlignment(ui::TextAlignment::Center);
    timeLabel_->setNumberOfLines(0);
    root->addSubview(timeLabel_);

    lockoutLabel_ = ui::Label::create();
    lockoutLabel_->setTextColor(timeLabel_->textColor());
    lockoutLabel_->setTextAlignment(ui::TextAlignment::Center);
    lockoutLabel_->setNumberOfLines(0);
    lockoutLabel_->setHidden(true);
    root->addSubview(lockoutLabel_);
}

void WLXBlockedViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    updateTimeDisplayAndScheduleTimer();
}

void WLXBlockedViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    clearTimer();
}

void WLXBlockedViewController::clearTimer() {
    if (auto t = std::exchange(updateTimer_, nullptr)) t->invalidate();
    refreshInterval_ = -1;
}

void WLXBlockedViewController::updateTimeDisplayAndScheduleTimer() {
    clearTimer();
    auto manager = WLXDeviceLockManager::sharedInstance();
    if (!manager->isBlocked()) return;
    view();
    double r = 0;
    const bool permanent = manager->isPermanentlyBlocked(&r);
    lockoutLabel_->setHidden(!permanent);
    for (auto* l : {&titleLabel_, &tryAgainInLabel_, &timeLabel_}) (*l)->setHidden(permanent);
    const auto white = ui::Color::whiteColor();

    if (permanent) {
        const double size = sized(16.5, 15);
        ui::AttributedString s;
        s.append(text("PASSCODE_LOCKOUT_TITLE") + "\n", {ui::Font::system(size, ui::FontWeight::Medium), white});
        s.append(text("PASSCODE_LOCKOUT_INDEFINITE"), {ui::Font::system(size), white});
        lockoutLabel_->setAttributedText(std::move(s));
        auto b = view()->bounds();
        lockoutLabel_->setFrame({{b.origin.x + 1, b.origin.y + 4.5}, {b.size.width - 2, b.size.height - 9}});
        return;
    }

    int64_t m = int64_t(std::ceil(r / 60));
    if (m < 2) m = 1;
    const int64_t maxMinutes = ui::WUISPasscodeViewController::maxMinutesToBlock();
    if (m >= maxMinutes) m = maxMinutes;

    const std::string format = text(m == 1 ? "PASSCODE_LOCKOUT_TIME_MINUTE_1" : "PASSCODE_LOCKOUT_TIME_MINUTES");
    const std::string number = kestros::bundle::localizedInteger(m, kestros::bundle::currentLocaleIdentifier());
    const ui::Font small = ui::Font::system(sized(22, 19));
    const ui::Font large = ui::Font::system(sized(65, 56), ui::FontWeight::UltraLight);
    ui::AttributedString timeText;
    if (auto at = format.find("%@"); at != std::string::npos) {
        timeText.append(format.substr(0, at), {small, white});
        timeText.append(number, {large, white});
        timeText.append(format.substr(at + 2), {small, white});
    } else {
        timeText.append(format, {small, white});
    }
    timeLabel_->setAttributedText(std::move(timeText));
    timeLabel_->sizeToFit();

    auto timeFrame = timeLabel_->frame();
    if (tryAgainTextOnTop_) {
        placeBaseline(*tryAgainInLabel_, tryAgainInLabel_->lastBaseline(), sized(74.5, 65));
        timeFrame.origin.y = sized(152, 132.5) - timeFrame.size.height;
    } else {
        placeBaseline(*tryAgainInLabel_, tryAgainInLabel_->firstBaseline(), sized(130, 115));
        timeFrame.origin.y = sized(120, 106) - timeFrame.size.height;
    }
    const double scale = ui::Screen::main().scale();
    timeFrame.origin.x = std::round((view()->bounds().size.width - timeFrame.size.width) / 2 * scale) / scale;
    timeLabel_->setFrame(timeFrame);

    // The moment the shown minute count drops by one, at most a minute away.
    const double next = std::max(0.0, std::min(60.0, r - double(m - 1) * 60));
    refreshInterval_ = next;
    updateTimer_ = std::make_shared<kestros::wlx::WLXPITimer>();
    std::weak_ptr<WLXBlockedViewController> weak = std::static_pointer_cast<WLXBlockedViewController>(shared());
    updateTimer_->schedule(next, false, [weak](kestros::wlx::WLXPITimer&) {
        if (auto self = weak.lock()) self->updateTimeDisplayAndScheduleTimer();
    }, kestros::dispatch::Queue::main());
}

}  // namespace whirlex
