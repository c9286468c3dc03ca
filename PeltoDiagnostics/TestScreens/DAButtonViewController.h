#pragma once

// The interactive button test's screen: an instruction picture, and the one button it tests (the
// crown's button, mask 0x20, for "DigitalCrown"; the side button, mask 0x40, for "Side"). Every
// press and release of that button is recorded with its time; the test ends when both counts
// reach "totalPressEvents" (status 0 when they are equal, else 2) or when its timer runs out
// (status 1). The other button keeps its meaning in the test: its release offers the cancel
// sheet.
//
// The monitor delivers on its own queue; the screen takes the time stamp there and hands the
// event to the main queue, where everything is counted, recorded and ended, once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PeltoDiagnostics/TestFramework/DAHIDButtonEventMonitor.h"
#include "PeltoDiagnostics/TestScreens/DATestViewController.h"

namespace kestros::ui {
class ImageView;
}
namespace kestros::wlx {
class WLXSBacklightAssertion;
}

namespace diagnostics {

// What the test's three parameters ask for (the set-up table).
struct DAButtonTestSettings {
    int64_t totalPressEvents = 0;
    int64_t noInputTimeout = 0;
    int64_t listenForInputTimeout = 0;
    bool resetTimer = false;
    bool waitIndefinitely = false;
    // The timer to start, in seconds; none for none.
    std::optional<int64_t> timerSeconds;
};
// From the test's parameters (any value counts as given; numbers by their integer value, a
// negative time-out as 0, anything else as 0).
DAButtonTestSettings DAButtonTestSettingsFromParameters(const kestros::plist::Value& parameters);

class DAButtonViewController : public DATestViewController, public DAHIDButtonEventDelegate {
public:
    // initWithTest:fullScreen:images: (images: local files in the order of the test's "images").
    DAButtonViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen, std::vector<std::string> images);
    ~DAButtonViewController() override;
    std::string className() const override { return "DAButtonViewController"; }

    void viewDidLoad() override;
    // Logs "[TEST] Button test screen shown" (level 6): from then on a press reaches the test.
    void viewDidAppear(bool animated) override;
    void setupView();
    bool setupTest();
    void timedOut();
    void cleanUp();
    void endTestWithStatusCode(int64_t status);
    // Runs cleanUp only: the test stores the cancellation and takes the screen down.
    void cancelTest() override;
    // On the monitor's queue.
    void buttonEventMonitorDidReceiveButtonEvent(DAHIDButtonEventMonitor& monitor, int64_t event) override;
    // The tested button's event on the main queue, with the time it was handled (ms since 1970).
    void handleButtonEvent(int64_t event, uint64_t timestamp);
    std::optional<std::string> serialNumber() const;

    const std::vector<std::string>& buttonTestImages() const { return buttonTestImages_; }
    const std::string& identifier() const { return identifier_; }
    int64_t totalPressEvents() const { return totalPressEvents_; }
    int64_t noInputTimeout() const { return noInputTimeout_; }
    int64_t listenForInputTimeout() const { return listenForInputTimeout_; }
    bool resetTimer() const { return resetTimer_; }
    bool waitIndefinitely() const { return waitIndefinitely_; }
    int64_t downEventCounter() const { return downEventCounter_; }
    int64_t upEventCounter() const { return upEventCounter_; }
    const std::vector<kestros::plist::Value>& allResults() const { return allResults_; }
    const DAOneShotTimerPtr& timeoutTimer() const { return timeoutTimer_; }
    const std::shared_ptr<kestros::wlx::WLXSBacklightAssertion>& backlightAssertion() const { return backlightAssertion_; }
    const std::shared_ptr<kestros::ui::ImageView>& buttonTestImage() const { return buttonTestImage_; }
    bool registeredWithMonitor() const { return registered_; }

private:
    void startTimer(int64_t seconds);
    std::shared_ptr<DAButtonViewController> me() {
        return std::static_pointer_cast<DAButtonViewController>(shared_from_this());
    }

    std::vector<std::string> buttonTestImages_;
    std::string identifier_;
    int64_t totalPressEvents_ = 0;
    int64_t noInputTimeout_ = 0;
    int64_t listenForInputTimeout_ = 0;
    int64_t downEventCounter_ = 0;
    int64_t upEventCounter_ = 0;
    bool resetTimer_ = false;
    bool waitIndefinitely_ = false;
    bool registered_ = false;
    std::vector<kestros::plist::Value> allResults_;
    DAOneShotTimerPtr timeoutTimer_;
    std::shared_ptr<kestros::wlx::WLXSBacklightAssertion> backlightAssertion_;
    std::shared_ptr<kestros::ui::ImageView> buttonTestImage_;
};

}  // namespace diagnostics
