#include "Whirlex/Lock/WLXPasscodeComplianceViewController.h"

#include <cmath>

#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "Whirlex/Notifications/WUISQuickLongLook.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/ui/PasscodeStrings.h"

namespace whirlex {

namespace ui = kestros::ui;
namespace keybag = kestros::security::keybag;
using kestros::security::pairedunlock::UnlockConnection;

namespace {

std::string text(const char* key) { return ui::passcodeLocalizedString(key); }

// The device's model name as the wearer knows it.
std::string modelName() {
    auto v = kestros::device::copyAnswer("DeviceClass");
    if (v && v->isString() && !v->stringValue().empty()) return v->stringValue();
    return "device";
}

std::string withModel(const std::string& format) {
    const auto at = format.find("%@");
    if (at == std::string::npos) return format;
    return format.substr(0, at) + modelName() + format.substr(at + 2);
}

}  // namespace

std::shared_ptr<WLXPasscodeComplianceViewController> WLXPasscodeComplianceViewController::create(
    std::weak_ptr<WLXPasscodeComplianceViewControllerDelegate> delegate) {
    auto vc = std::shared_ptr<WLXPasscodeComplianceViewController>(new WLXPasscodeComplianceViewController(std::move(delegate)));
    vc->start();
    return vc;
}

void WLXPasscodeComplianceViewController::start() {
    isUnlockOnly_ = keybag::alphanumericPasscodeRequired();
    isPasscodeSet_ = keybag::isPasscodeSet();
    // Mode 0 enters the device passcode (for the phone), mode 2 sets a new one.
    passcodeController_ = std::make_shared<ui::WUISPasscodeViewController>(isUnlockOnly_ ? 0 : 2);
    passcodeController_->setDelegate(std::static_pointer_cast<WLXPasscodeComplianceViewController>(shared()));
    passcodeController_->setShouldUseLockScreenAnimation(false);
    addChildViewController(passcodeController_);
}

void WLXPasscodeComplianceViewController::viewDidLoad() {
    auto root = view();
    const auto bounds = root->bounds();
    const double w = bounds.size.width;
    const auto font = ui::Font::system(15);
    const auto white = ui::Color::whiteColor();

    const char* messageKey = !isUnlockOnly_ ? "PASSCODE_REQUIREMENT_MESSAGE"
                             : isPasscodeSet_ ? "UNLOCK_REQUIREMENT_TEXT"
                                              : "UNLOCK_REQUIREMENT_TEXT_NO_PASSCODE";
    messageLabel_ = ui::Label::create({}, withModel(text(messageKey)));
    messageLabel_->setTextAlignment(ui::TextAlignment::Center);
    messageLabel_->setTextColor(white);
    messageLabel_->setFont(font);
    messageLabel_->setNumberOfLines(0);
    const double textHeight = messageLabel_->sizeThatFits({w - 18, 0}).height;

    continueButton_ = ui::ButtonView::create(
        {}, text(isUnlockOnly_ ? "UNLOCK_REQUIREMENT_BUTTON_TITLE" : "PASSCODE_REQUIREMENT_BUTTON_TITLE"));
    continueButton_->setCornerRadius(17.5);
    continueButton_->setBackgroundColor(ui::Color::white(1, 0.15));
    continueButton_->setTitleColor(white);
    continueButton_->setFont(font);
    std::weak_ptr<WLXPasscodeComplianceViewController> weak =
        std::static_pointer_cast<WLXPasscodeComplianceViewController>(shared());
    continueButton_->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->continueButtonTapped();
    });

    if (!isUnlockOnly_) {
        messageLabel_->setFrame({{9, std::floor(2 * (97 - textHeight)) / 2}, {w - 18, textHeight}});
        continueButton_->setFrame({{9, 113}, {w - 18, 35}});
        root->addSubview(messageLabel_);
        root->addSubview(continueButton_);
    } else {
        messageLabel_->setFrame({{9, 9}, {w - 18, std::ceil(2 * textHeight) / 2}});
        const double buttonY = isPasscodeSet_ ? messageLabel_->frame().origin.y + messageLabel_->frame().size.height + 16 : 113;
        continueButton_->setFrame({{9, buttonY}, {w - 18, 35}});
        // Scrolled by the crown, without a scroll bar of its own.
        startContainer_ = WUISCrownScrollView::create(bounds);
        startContainer_->setCrownInputScrollDirection(2);
        startContainer_->setShowsVerticalScrollIndicator(false);
        startContainer_->setContentSize({w, buttonY + 35 + 9});
        startContainer_->addSubview(messageLabel_);
        startContainer_->addSubview(continueButton_);
        root->addSubview(startContainer_);
    }

    unlockToContinueLabel_ = ui::Label::create({}, text("UNLOCK_REQUIREMENT_UNLOCK_COMPANION_TEXT"));
    unlockToContinueLabel_->setTextAlignment(ui::TextAlignment::Center);
    unlockToContinueLabel_->setFont(font);
    unlockToContinueLabel_->setTextColor(white);
    unlockToContinueLabel_->setNumberOfLines(0);
    const auto waitingSize = unlockToContinueLabel_->sizeThatFits({w - 18, 0});
    unlockToContinueLabel_->setFrame({{0, 0}, {w - 18, waitingSize.height}});
    unlockToContinueLabel_->setCenter({w / 2, bounds.size.height / 2});
    unlockToContinueLabel_->setHidden(true);
    root->addSubview(unlockToContinueLabel_);

    unlockSpinner_ = ui::View::create({{0, 0}, {50, 50}});
    unlockSpinner_->setCornerRadius(25);
    unlockSpinner_->setBackgroundColor(ui::Color::white(0.6, 0.5));
    unlockSpinner_->setCenter({w / 2, bounds.size.height / 2});
    unlockSpinner_->setHidden(true);
    root->addSubview(unlockSpinner_);
}

void WLXPasscodeComplianceViewController::setSpinnerAnimating(bool on) {
    spinnerAnimating_ = on;
    if (unlockSpinner_) unlockSpinner_->setHidden(!on);
}

bool WLXPasscodeComplianceViewController::isPasscodeViewShown() const {
    return passcodeController_->isViewLoaded() && passcodeController_->view()->superview() != nullptr;
}

void WLXPasscodeComplianceViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    passcodeController_->reset();
    hidePasscodeViewController();
    if (startContainer_) startContainer_->setCrownIndicatorMode(1);
}

void WLXPasscodeComplianceViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (startContainer_ && !startContainer_->isFirstResponder()) startContainer_->becomeFirstResponder();
}

void WLXPasscodeComplianceViewController::continueButtonTapped() {
    if (!isUnlockOnly_) {
        showPasscodeViewController();
        return;
    }
    if (startContainer_) startContainer_->setHidden(true);
    setSpinnerAnimating(true);
    unlockConnection_ = UnlockConnection::create(std::static_pointer_cast<WLXPasscodeComplianceViewController>(shared()));
    std::weak_ptr<WLXPasscodeComplianceViewController> weak =
        std::static_pointer_cast<WLXPasscodeComplianceViewController>(shared());
    unlockConnection_->getRemoteDeviceState(
        [weak](std::optional<kestros::security::pairedunlock::RemoteDeviceState> state, std::optional<kestros::Error> error) {
            auto self = weak.lock();
            if (!self) return;
            if (!state) {
                // The phone did not answer: back to the start, so that the wearer can try again.
                KESTROS_LOG(kestros::log::kErr, "Could not reach the phone: {}",
                            error ? error->description() : std::string("(no answer)"));
                kestros::dispatch::Queue::main()->async([weak] {
                    auto me = weak.lock();
                    if (!me) return;
                    me->setSpinnerAnimating(false);
                    if (me->startContainer_) me->startContainer_->setHidden(false);
                });
                return;
            }
            if (state->isLocked) {
                self->setWaitingForRemoteDeviceUnlock(true);
                return;
            }
            kestros::dispatch::Queue::main()->async([weak] {
                if (auto me = weak.lock()) me->showPasscodeViewController();
            });
        });
}

void WLXPasscodeComplianceViewController::setWaitingForRemoteDeviceUnlock(bool waiting) {
    waitingForRemoteDeviceUnlock_ = waiting;
    // The phone tells of its next unlock.
    if (waiting && unlockConnection_) unlockConnection_->requestRemoteDeviceUnlockNotification();
    std::weak_ptr<WLXPasscodeComplianceViewController> weak =
        std::static_pointer_cast<WLXPasscodeComplianceViewController>(shared());
    kestros::dispatch::Queue::main()->async([weak, waiting] {
        auto self = weak.lock();
        if (!self) return;
        self->setSpinnerAnimating(!waiting);
        if (self->unlockToContinueLabel_) self->unlockToContinueLabel_->setHidden(!waiting);
    });
}

void WLXPasscodeComplianceViewController::unlockConnectionRemoteDeviceDidUnlock(UnlockConnection&) {
    if (!waitingForRemoteDeviceUnlock_) return;
    waitingForRemoteDeviceUnlock_ = false;
    std::weak_ptr<WLXPasscodeComplianceViewController> weak =
        std::static_pointer_cast<WLXPasscodeComplianceViewController>(shared());
    kestros::dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->unlockToContinueLabel_) self->unlockToContinueLabel_->setHidden(true);
        self->showPasscodeViewController();
    });
}

void WLXPasscodeComplianceViewController::showPasscodeViewController() {
    setSpinnerAnimating(false);
    view()->addSubview(passcodeController_->view());
    passcodeController_->takeTyping();
}

void WLXPasscodeComplianceViewController::hidePasscodeViewController() {
    if (passcodeController_->isViewLoaded()) passcodeController_->view()->removeFromSuperview();
}

void WLXPasscodeComplianceViewController::passcodeViewControllerDidVerifyPasscode(ui::WUISPasscodeViewController&,
                                                                                 const std::string& passcode) {
    if (!isUnlockOnly_) return;
    hidePasscodeViewController();
    setSpinnerAnimating(true);
    if (!unlockConnection_)
        unlockConnection_ = UnlockConnection::create(std::static_pointer_cast<WLXPasscodeComplianceViewController>(shared()));
    unlockConnection_->enableOnlyRemoteUnlockWithPasscode(passcode);
}

void WLXPasscodeComplianceViewController::unlockConnectionDidEnableOnlyRemoteUnlock(UnlockConnection&, bool success,
                                                                                   std::optional<kestros::Error> error) {
    std::weak_ptr<WLXPasscodeComplianceViewController> weak =
        std::static_pointer_cast<WLXPasscodeComplianceViewController>(shared());
    if (success) {
        kestros::dispatch::Queue::main()->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->notifyComplete();
            self->unlockConnection_.reset();
        });
        return;
    }
    kestros::dispatch::Queue::main()->async([weak, error] {
        auto self = weak.lock();
        if (!self) return;
        self->setSpinnerAnimating(false);
        KESTROS_LOG(kestros::log::kErr, "Error enabling unlock! {}", error ? error->description() : std::string("(none)"));
    });
}

void WLXPasscodeComplianceViewController::passcodeViewControllerDidComplete(ui::WUISPasscodeViewController&, bool success) {
    // The unlock-only path ends with the phone's answer, not with the passcode entry.
    if (isUnlockOnly_ && success) return;
    notifyComplete();
}

void WLXPasscodeComplianceViewController::notifyComplete() {
    if (auto d = delegate_.lock()) d->complianceViewControllerDidFinish(*this);
    if (auto m = WLXDeviceLockManager::sharedInstanceIfExists()) m->notifyLockState();
}

}  // namespace whirlex
