/*
 * Builds the two screens that lead to erasing a locked device, and moves between them as external
 * power comes and goes. Tapping erase with power present asks the container for the confirmation;
 * without power the button gives way to a charger label, and a later power notification makes the
 * same request. The confirmation goes back to the erase screen if power is lost, and otherwise
 * hands the erase to the device lock manager under a black cover. Both screens watch power between
 * appearing and disappearing through the shared base, whose handlers read the battery state again
 * rather than trusting the notification. The container and alert delegates are held weakly, so a
 * request made after they are gone does nothing.
 */
#include "Whirlex/Lock/WLXObliterationViewController.h"

#include <algorithm>
#include <cmath>

#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Alerts/WLXShutdownAlertProvider.h"
#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

// The shell's "General" strings; the English text when the shell's bundle has none.
std::string general(const char* key) {
    // A result that is empty or equal to the key counts as untranslated, so a raw key such as
    // CANCEL_LABEL is not put on screen while English text exists for it.
    if (auto b = kestros::bundle::Bundle::main()) {
        auto s = b->localizedString(key, "", "General");
        if (!s.empty() && s != key) return s;
    }
    static const std::pair<const char*, const char*> english[] = {
        {"ERASE_ALL_CONTENT_AND_SETTINGS_LABEL", "Erase all content and settings"},
        {"CONNECT_TO_POWER_BEFORE_ERASE_LABEL", "Connect the charger to erase this device."},
        {"CANCEL_LABEL", "Cancel"},
        {"ARE_YOU_SURE_YOU_WANT_TO_CONTINUE_LABEL", "Are you sure you want to continue?"},
        {"WARNING_LABEL", "All media, data and settings will be erased. This cannot be undone."},
        {"ERASE_FAILED_LABEL", "The device could not be erased. Try again."},
    };
    // The string_view makes this a comparison of characters; comparing the two char pointers would
    // compare addresses instead.
    for (auto& [k, v] : english)
        if (std::string_view(k) == key) return v;
    // A key missing from both the bundle and the table gives an empty string, so a new label needs
    // a row above to have a fallback.
    return {};
}

const ui::Color kEraseRed = ui::Color::rgb(1.0, 0.2314, 0.1882, 0.75);

// A button that shows only the named image of the shell's bundle (a plain mark without one).
std::shared_ptr<ui::ButtonView> imageButton(const char* imageName, const char* fallbackTitle) {
    // The button comes back sized but placed at the origin; the caller reads its frame and moves
    // it into a corner. A missing bundle and a missing image both leave the pointer null and take
    // the title path.
    auto button = ui::ButtonView::create();
    ui::ImagePtr image;
    if (auto b = kestros::bundle::Bundle::main())
        if (auto i = ui::Image::named(imageName, *b, ui::Screen::main().scale())) image = *i;
    if (image) {
        auto iv = ui::ImageView::create(image);
        iv->sizeToFit();
        button->addSubview(iv);
        // The button takes exactly the fitted size of its image, so the caller's corner arithmetic
        // follows the artwork.
        button->setFrame({{0, 0}, iv->frame().size});
    } else {
        button->setTitle(fallbackTitle);
        button->setTitleColor(ui::Color::whiteColor());
        button->setFont(ui::Font::system(15));
        button->setFrame({{0, 0}, {44, 44}});
    }
    return button;
}

}  // namespace

// ---- shared -------------------------------------------------------------------------------------

WLXObliterationViewControllerBase::~WLXObliterationViewControllerBase() { stopObservingPower(); }

// Either source is enough. Both screens and both notifications go through this one test, so they
// agree on what counts as power.
bool WLXObliterationViewControllerBase::hasPower() {
    auto battery = HDRSHLBatteryStatus::sharedInstance();
    return battery->isOnAC() || battery->isBatteryCharging();
}

// Must run first in each loadView: it installs the root view that the following view() call
// returns and the controls are added to.
void WLXObliterationViewControllerBase::makeBackdrop() {
    const auto screen = ui::Screen::main().bounds();
    auto root = ui::View::create(screen);
    root->setBackgroundColor(ui::Color::clear());
    // The alert background: the dimmed screen behind the choice.
    backdropView_ = ui::View::create(root->bounds());
    backdropView_->setBackgroundColor(ui::Color::rgb(0, 0, 0, 0.85));
    // Added before the controls, so it lies beneath them.
    root->addSubview(backdropView_);
    setView(root);
}

// The handler is a base-class member pointer, though callers pass derived methods cast to it. That
// holds only because the object it is later called on is the same controller that registered it.
void WLXObliterationViewControllerBase::observePower(void (WLXObliterationViewControllerBase::*handler)()) {
    // Dropping earlier registrations first means a repeated call replaces the observers instead of
    // making the handler run twice per change.
    stopObservingPower();
    // Held weakly so that a registration does not keep a dismissed controller alive.
    std::weak_ptr<WLXObliterationViewControllerBase> weak =
        std::static_pointer_cast<WLXObliterationViewControllerBase>(shared());
    auto& centre = kestros::notify::NotificationCenter::defaultCenter();
    for (const char* name : {kHDRSHLBatteryNotChargingStatusChangedNotification, kHDRSHLACStatusChangedNotification})
        powerObservers_.push_back(centre.addWeakObserver<WLXObliterationViewControllerBase>(
            weak, name, nullptr,
            [handler](WLXObliterationViewControllerBase& self, const kestros::notify::Notification&) { (self.*handler)(); }));
}

void WLXObliterationViewControllerBase::stopObservingPower() {
    for (auto& t : powerObservers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
    powerObservers_.clear();
}

// ---- erase screen -------------------------------------------------------------------------------

void WLXObliterationViewController::loadView() {
    makeBackdrop();
    auto root = view();
    const auto screen = ui::Screen::main().bounds();
    const double w = screen.size.width, h = screen.size.height;
    const auto font = ui::Font::system(15);

    obliterateButton_ = ui::ButtonView::create({}, general("ERASE_ALL_CONTENT_AND_SETTINGS_LABEL"));
    obliterateButton_->setFont(font);
    obliterateButton_->titleLabel()->setTextAlignment(ui::TextAlignment::Center);
    obliterateButton_->titleLabel()->setNumberOfLines(0);
    obliterateButton_->titleLabel()->setLineBreakMode(ui::LineBreakMode::WordWrap);
    // The title is measured before the button has a frame, at the width it will get. The height is
    // the title plus 16, at least 52: a title of 18 gives 34 and so 52, one of 60 gives 76, and
    // the cap of 100 limits the button to 116.
    const double titleHeight =
        std::min(100.0, obliterateButton_->titleLabel()->sizeThatFits({w - 2, 100}).height);
    obliterateButton_->setFrame({{1, 15}, {w - 2, std::max(52.0, titleHeight + 16)}});
    obliterateButton_->setTitleColor(ui::Color::whiteColor());
    obliterateButton_->setBackgroundColor(kEraseRed);
    obliterateButton_->setCornerRadius(7);
    obliterateButton_->setClipsToBounds(true);
    // The controller owns the buttons and the buttons own their actions, so a strong capture here
    // would form a cycle and neither would be freed.
    std::weak_ptr<WLXObliterationViewController> weak = std::static_pointer_cast<WLXObliterationViewController>(shared());
    obliterateButton_->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->obliterateClicked();
    });
    root->addSubview(obliterateButton_);

    // The label starts from the button's frame because the two share one place and are never shown
    // together.
    auto f = obliterateButton_->frame();
    f.size.height = 77;
    connectPowerLabel_ = ui::Label::create(f, general("CONNECT_TO_POWER_BEFORE_ERASE_LABEL"));
    connectPowerLabel_->setFont(font);
    connectPowerLabel_->setTextColor(ui::Color::whiteColor());
    connectPowerLabel_->setTextAlignment(ui::TextAlignment::Center);
    connectPowerLabel_->setBackgroundColor(ui::Color::clear());
    connectPowerLabel_->setNumberOfLines(0);
    connectPowerLabel_->setLineBreakMode(ui::LineBreakMode::WordWrap);
    // With the 15-point font this is 11 / 15, about 0.73, so the text may shrink to 11 points.
    connectPowerLabel_->setMinimumScaleFactor(11 / font.size);
    connectPowerLabel_->sizeToFit();
    // sizeToFit has just changed the width, so the label is centred across the screen again; its
    // vertical position is kept.
    auto c = connectPowerLabel_->center();
    c.x = w / 2;
    connectPowerLabel_->setCenter(c);
    root->addSubview(connectPowerLabel_);

    cancelButton_ = ui::ButtonView::create({}, general("CANCEL_LABEL"));
    cancelButton_->setFont(font);
    cancelButton_->titleLabel()->setTextAlignment(ui::TextAlignment::Center);
    cancelButton_->titleLabel()->setLineBreakMode(ui::LineBreakMode::WordWrap);
    cancelButton_->setTitleColor(ui::Color::whiteColor());
    cancelButton_->setCornerRadius(7);
    cancelButton_->setClipsToBounds(true);
    cancelButton_->sizeToFit();
    // The top edge is worked out from the fitted height, before this call makes the button 52
    // high. On a screen 200 high with a fitted height of 20, y is 145 and the bottom edge is at
    // 197.
    cancelButton_->setFrame({{1, h - cancelButton_->frame().size.height - 35}, {w - 2, 52}});
    cancelButton_->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->cancelClicked();
    });
    root->addSubview(cancelButton_);
}

void WLXObliterationViewController::updateViews() {
    // Exactly one of the two is visible. Both stay in the view tree, so switching needs no new
    // layout.
    obliterateButton_->setAlpha(showObliterateButton_ ? 1 : 0);
    connectPowerLabel_->setAlpha(showObliterateButton_ ? 0 : 1);
}

void WLXObliterationViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    observePower(static_cast<void (WLXObliterationViewControllerBase::*)()>(&WLXObliterationViewController::statusUpdated));
    // Forces the view to load, since updateViews dereferences controls that loadView creates.
    view();
    updateViews();
}

void WLXObliterationViewController::viewDidDisappear(bool animated) {
    stopObservingPower();
    ViewController::viewDidDisappear(animated);
}

void WLXObliterationViewController::obliterateClicked() {
    if (hasPower()) {
        // The flag is left alone here: with power present the label is not needed, and the
        // container does the switch.
        if (auto c = containerDelegate()) c->presentObliterationConfirmationController();
        return;
    }
    // The power label takes the button's place.
    showObliterateButton_ = false;
    updateViews();
}

// Acts only after a tap has already been refused for lack of power. If the charger is connected
// before any tap, the flag is still true and the erase button must be tapped.
void WLXObliterationViewController::statusUpdated() {
    // The wearer need not tap again once the charger is on.
    if (!showObliterateButton_ && hasPower())
        if (auto c = containerDelegate()) c->presentObliterationConfirmationController();
}

void WLXObliterationViewController::cancelClicked() {
    if (auto p = alertProviderDelegate()) p->deactivateController(true);
}

// ---- confirmation -------------------------------------------------------------------------------

void WLXObliterationConfirmationViewController::loadView() {
    makeBackdrop();
    auto root = view();
    const auto screen = ui::Screen::main().bounds();
    const double w = screen.size.width, h = screen.size.height;

    // Shared styling for the heading and the warning. Each gets a line limit, and its font may
    // shrink to the width before the tail is cut.
    auto label = [&](const char* key, double size, int lines) {
        auto l = ui::Label::create({}, general(key));
        l->setFont(ui::Font::system(size));
        l->setNumberOfLines(lines);
        l->setLineBreakMode(ui::LineBreakMode::TruncateTail);
        l->setAdjustsFontSizeToFitWidth(true);
        l->setClipsToBounds(true);
        l->setBackgroundColor(ui::Color::clear());
        l->setTextColor(ui::Color::whiteColor());
        l->setTextAlignment(ui::TextAlignment::Center);
        return l;
    };
    headingLabel_ = label("ARE_YOU_SURE_YOU_WANT_TO_CONTINUE_LABEL", 14, 2);
    // The measured height also places the warning below: with a heading of 34, the heading spans
    // 10 to 44 and the warning starts at 54, leaving a gap of 10.
    const double headingHeight = headingLabel_->sizeThatFits({w - 12, 0}).height;
    headingLabel_->setFrame({{6, 10}, {w - 12, headingHeight}});
    root->addSubview(headingLabel_);

    warningLabel_ = label("WARNING_LABEL", 13, 4);
    warningLabel_->setFrame({{6, headingHeight + 10 + 10}, {w - 12, warningLabel_->sizeThatFits({w - 12, 0}).height}});
    root->addSubview(warningLabel_);

    std::weak_ptr<WLXObliterationConfirmationViewController> weak =
        std::static_pointer_cast<WLXObliterationConfirmationViewController>(shared());
    confirmButton_ = imageButton("small_passlock_wipe_green_check.png", "OK");
    auto cf = confirmButton_->frame();
    // Bottom right, 2 points from both edges. With the 44-point fallback on a screen 156 wide, x
    // is 110.
    confirmButton_->setFrame({{w - 2 - cf.size.width, h - 2 - cf.size.height}, cf.size});
    confirmButton_->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->performObliteration();
    });
    root->addSubview(confirmButton_);

    cancelButton_ = imageButton("small_passlock_wipe_red_x.png", "X");
    auto xf = cancelButton_->frame();
    // Bottom left with the same margin, which puts the two choices at opposite edges.
    cancelButton_->setFrame({{2, h - 2 - xf.size.height}, xf.size});
    cancelButton_->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->cancelObliteration();
    });
    root->addSubview(cancelButton_);
}

void WLXObliterationConfirmationViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    observePower(static_cast<void (WLXObliterationViewControllerBase::*)()>(
        &WLXObliterationConfirmationViewController::powerStatusUpdated));
}

void WLXObliterationConfirmationViewController::viewDidDisappear(bool animated) {
    stopObservingPower();
    ViewController::viewDidDisappear(animated);
}

void WLXObliterationConfirmationViewController::powerStatusUpdated() {
    // Back to the erase screen, whose button shows again (it is a new one).
    if (!hasPower())
        if (auto c = containerDelegate()) c->presentObliterationController();
}

void WLXObliterationConfirmationViewController::performObliteration() {
    // The cover doubles as the mark of an erase in progress, so a second tap does not start
    // another one.
    if (coverView_) return;
    // Without this, unplugging the charger during the erase would send the container back to the
    // erase screen.
    stopObservingPower();
    auto root = view();
    coverView_ = ui::View::create(root->bounds());
    coverView_->setBackgroundColor(ui::Color::black());
    // The activity indicator: a small spinning mark in the middle.
    auto spinner = ui::View::create({{0, 0}, {30, 30}});
    // Half the 30-point side, which turns the square into a circle.
    spinner->setCornerRadius(15);
    spinner->setBackgroundColor(ui::Color::white(0.6));
    spinner->setCenter({root->bounds().size.width / 2, root->bounds().size.height / 2});
    coverView_->addSubview(spinner);
    // Added last, so it lies over the labels and both buttons.
    root->addSubview(coverView_);
    eraseError_.reset();
    std::weak_ptr<WLXObliterationConfirmationViewController> weak =
        std::static_pointer_cast<WLXObliterationConfirmationViewController>(shared());
    // The reply is moved to the main queue before it touches views. The error is copied into the
    // block because the callback's own argument does not outlast the call.
    WLXDeviceLockManager::sharedInstance()->obliterateDevice([weak](std::optional<kestros::Error> error) {
        if (!error) return;  // the device erases; the cover stays
        kestros::dispatch::Queue::main()->async([weak, e = *error] {
            if (auto self = weak.lock()) self->obliterationFailed(e);
        });
    });
}

void WLXObliterationConfirmationViewController::obliterationFailed(const kestros::Error& error) {
    // The erase did not happen: the screen comes back, says so, and can be retried or left.
    KESTROS_LOG(kestros::log::kErr, "WLXObliterationConfirmationViewController: erase failed: {}", error.description());
    eraseError_ = error;
    // Clearing the member is what allows a retry, since performObliteration returns early while it
    // is set.
    if (auto cover = std::exchange(coverView_, nullptr)) cover->removeFromSuperview();
    // The text changes inside the frame measured for the original warning; the label's four-line
    // limit and font shrinking still apply.
    warningLabel_->setText(general("ERASE_FAILED_LABEL"));
    // performObliteration stopped the observers, so they are registered again for losing power to
    // lead back to the erase screen.
    observePower(static_cast<void (WLXObliterationViewControllerBase::*)()>(
        &WLXObliterationConfirmationViewController::powerStatusUpdated));
}

void WLXObliterationConfirmationViewController::cancelObliteration() {
    if (auto p = alertProviderDelegate()) p->deactivateController(true);
}

}  // namespace whirlex
