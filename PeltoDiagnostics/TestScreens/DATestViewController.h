#pragma once

// The base of the interactive test screens. A screen holds the test that shows it; it ends its
// test by writing the status and measured data into the test's result and calling the test's
// finish (the test takes the screen down; a screen never dismisses itself). cancelTest stops the
// screen's own timers, monitors and animations without finishing the test. Main queue.
//
// A full-screen screen hides the status bar, keeps the system gestures off from its creation until
// it is freed (an accessibility assertion named "com.quillon.Diagnostics") and, once its view has
// loaded, cancels its test when a call comes in (a call being dialled, connected or ended does
// not).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/plist/Value.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/ViewController.h"

class DWXCallCenterClient;
namespace kestros::scene {
class AccessibilityAssertion;
}

namespace diagnostics {

class DATestViewOperation;

inline constexpr const char* kDATestScreenGestureAssertionIdentifier = "com.quillon.Diagnostics";

class DATestViewController : public kestros::ui::ViewController {
public:
    // initWithTest:fullScreen: (a null test: a screen that serves no test).
    DATestViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen);
    // initWithTest:
    explicit DATestViewController(std::shared_ptr<DATestViewOperation> test)
        : DATestViewController(std::move(test), false) {}
    // Gives the system gestures back first.
    ~DATestViewController() override;
    std::string className() const override { return "DATestViewController"; }

    const std::shared_ptr<DATestViewOperation>& currentTest() const { return currentTest_; }
    bool fullScreen() const { return fullScreen_; }
    bool isFullScreen() const { return fullScreen_; }
    virtual bool prefersStatusBarHidden() const { return fullScreen_; }
    // Whether this screen holds the gesture assertion.
    bool systemGesturesDisabled() const { return disableSystemGesturesAssertion_ != nullptr; }
    const std::shared_ptr<DWXCallCenterClient>& callCenter() const { return callCenter_; }

    // The screen's view takes the wearer's touches and hands them to touchBegan / touchEnded.
    void loadView() override;
    // Subclasses call the base first: a full-screen screen starts watching calls here.
    void viewDidLoad() override;
    // Called by the test when it is cancelled; the base does nothing.
    virtual void cancelTest();
    // Starts the incoming-call watch (once).
    void monitorIncomingCall();
    // A touch that began / ended on the screen (main queue). Screens judge them.
    virtual void touchBegan(const kestros::ui::Touch&) {}
    virtual void touchEnded(const kestros::ui::Touch&) {}
    // An incoming call: the test is cancelled (unless the screen has ended it already).
    void incomingCall();
    bool cancelled() const { return cancelled_; }

protected:
    // Writes the status (and data, when given a dictionary; and the serial number) into the
    // test's result and finishes the test; only the first end counts. Without a test it only
    // marks the screen ended.
    void finishTest(int64_t status, const kestros::plist::Value& data,
                    std::optional<std::string> componentSerialNumber = std::nullopt);
    bool ended() const { return ended_; }
    // The three steps of finishTest for a screen that finishes later than it ends: markEnded is
    // true for the first call only; writeResult fills the result in; finishCurrentTest calls the
    // test's finish.
    bool markEnded();
    void writeResult(int64_t status, const kestros::plist::Value& data, std::optional<std::string> componentSerialNumber);
    void finishCurrentTest();
    // The test's parameters, specifications and predicates (empty dictionaries without a test).
    kestros::plist::Value parameters() const;
    kestros::plist::Value specifications() const;
    kestros::plist::Value predicates() const;

    bool cancelled_ = false;

private:
    bool ended_ = false;
    std::shared_ptr<DATestViewOperation> currentTest_;
    bool fullScreen_ = false;
    std::shared_ptr<kestros::scene::AccessibilityAssertion> disableSystemGesturesAssertion_;
    std::shared_ptr<DWXCallCenterClient> callCenter_;
};

// Reading the server's test parameters. A key is present when it holds any value but null.
bool DATestParameterPresent(const kestros::plist::Value& parameters, std::string_view key);
// Its integer value: a number truncated (booleans 0 / 1), a text's leading decimal integer,
// anything else 0.
int64_t DATestParameterInteger(const kestros::plist::Value& parameters, std::string_view key,
                               int64_t fallback = 0);
// A time in whole seconds, kept within 0 to a week (a timer further out never fires in a test).
int64_t DATestParameterSeconds(const kestros::plist::Value& parameters, std::string_view key, int64_t fallback = 0);
// Its boolean value: a boolean, a non-zero number, a text "true"/"yes"/"1" (any case); else fallback.
bool DATestParameterBool(const kestros::plist::Value& parameters, std::string_view key, bool fallback = false);
// Now as result time stamps have it: milliseconds since 1970 (seconds x 1000, fraction dropped).
uint64_t DATimestampNow();

// A one-shot timer of the screens, on the main queue and the process clock. Main queue.
class DAOneShotTimer : public std::enable_shared_from_this<DAOneShotTimer> {
public:
    static std::shared_ptr<DAOneShotTimer> schedule(double seconds, std::function<void()> fired);
    // It never fires after this (also from inside its own block).
    void invalidate() { valid_ = false; }
    bool isValid() const { return valid_; }
    double seconds() const { return seconds_; }

private:
    bool valid_ = true;
    double seconds_ = 0;
    std::function<void()> fired_;
};
using DAOneShotTimerPtr = std::shared_ptr<DAOneShotTimer>;

// A component's serial number as text (none for none or a non-text).
std::optional<std::string> DASerialNumberText(const std::optional<kestros::plist::Value>& serial);

}  // namespace diagnostics
