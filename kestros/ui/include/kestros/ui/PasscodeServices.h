#pragma once

// The UI services' passcode entry: a passcode view (the keypad's typed text, checked by
// validatePasscode, which subclasses override) and the alert that hosts it. On this device the
// keypad takes text from the frontmost passcode view's typing, which the event-injection service
// delivers for the device simulator and tests ({"kind": "keys", "text": ...}).

#include <functional>
#include <memory>
#include <string>

#include "kestros/ui/AlertServices.h"
#include "kestros/ui/ViewController.h"

namespace kestros::ui {

class WUISPasscodeViewController;

class WUISPasscodeViewControllerDelegate {
public:
    virtual ~WUISPasscodeViewControllerDelegate() = default;
    // false: the wearer cancelled; true: the passcode was accepted.
    virtual void passcodeViewControllerDidComplete(WUISPasscodeViewController&, bool) {}
    // The typed passcode was accepted (only prompts that ask for it are told the text).
    virtual void passcodeViewControllerDidVerifyPasscode(WUISPasscodeViewController&, const std::string&) {}
};

class WUISPasscodeViewController : public ViewController {
public:
    // Mode 0 enters the device passcode: none when the device has no passcode. Mode 2 sets a new one.
    static std::shared_ptr<WUISPasscodeViewController> create(int mode);
    explicit WUISPasscodeViewController(int mode) : mode_(mode) {}
    ~WUISPasscodeViewController() override;

    int mode() const { return mode_; }
    void setDelegate(std::weak_ptr<WUISPasscodeViewControllerDelegate> d) { delegate_ = std::move(d); }
    bool shouldShowCancel() const { return showCancel_; }
    void setShouldShowCancel(bool s) { showCancel_ = s; }
    bool shouldUseLockScreenAnimation() const { return lockScreenAnimation_; }
    void setShouldUseLockScreenAnimation(bool s) { lockScreenAnimation_ = s; }
    // Clears what was typed.
    void reset() { typed_.clear(); ++resets_; }
    int resets() const { return resets_; }

    // Checks a passcode; the default asks the key bag. Subclasses that count attempts override it.
    virtual bool validatePasscode(const std::string& passcode, Error* error);
    // Whether the passcode view tells the delegate the verified text (prompts opt out).
    void setReportsVerifiedPasscode(bool r) { reportsVerified_ = r; }

    // What the keypad does: a whole passcode typed, or cancel pressed.
    void enterPasscode(const std::string& passcode);
    void cancel();

    // The passcode view that takes typing now (the newest one that still exists), or none.
    static std::shared_ptr<WUISPasscodeViewController> frontmost();
    // Makes this the view that takes typing (done when it appears).
    void takeTyping();
    void viewDidAppear(bool animated) override;

    // The minutes of blocking after the given number of failed attempts.
    static int64_t minutesToBlockForFailedPasscodeAttempts(int64_t failedAttempts);
    // The longest block the table gives, in minutes.
    static int64_t maxMinutesToBlock();

private:
    int mode_;
    std::weak_ptr<WUISPasscodeViewControllerDelegate> delegate_;
    bool showCancel_ = false, lockScreenAnimation_ = true, reportsVerified_ = true;
    std::string typed_;
    int resets_ = 0;
};

class WUISPasscodeAlertViewController;

class WUISPasscodeAlertViewControllerDelegate {
public:
    virtual ~WUISPasscodeAlertViewControllerDelegate() = default;
    virtual void alertViewControllerDidCancel(WUISPasscodeAlertViewController&) {}
};

// The alert that hosts a passcode view in its content view.
class WUISPasscodeAlertViewController : public WUISAlertViewController {
public:
    static constexpr const char* kServiceName = "com.quillon.whirlex.passcodeprompt";
    WUISPasscodeAlertViewController() : WUISAlertViewController(kServiceName, 0) {}
    ViewPtr contentView();
    void setDelegate(std::weak_ptr<WUISPasscodeAlertViewControllerDelegate> d) { delegate_ = std::move(d); }
    // Takes the alert down, then runs completion (on the main queue).
    void dismissWithCompletion(std::function<void()> completion);
    // What the alert's cancel does.
    void cancel();
    bool isDismissed() const { return dismissed_; }

private:
    ViewPtr content_;
    std::weak_ptr<WUISPasscodeAlertViewControllerDelegate> delegate_;
    bool dismissed_ = false;
};

}  // namespace kestros::ui
