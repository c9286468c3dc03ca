#pragma once

// The interactive button test's screen: it holds the one button it tests (0x20 the crown for
// "DigitalCrown", 0x40 the side button for "Side"), records each press and release with its time,
// and ends the test once both counts reach the required number of presses.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PeltoDiagnostics/TestScreens/DATestViewController.h"
#include "PeltoDiagnostics/TestFramework/DAHIDButtonEventMonitor.h"

namespace diagnostics {

// The specification that names how many presses the test asks for.
inline constexpr char kDAButtonRequiredPressesKey[] = "numberOfPresses";

class DAButtonViewController : public DATestViewController,
                               public DAHIDButtonEventDelegate {
public:
    // images: local files in the order of the test's "images" parameter.
    DAButtonViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen, std::vector<std::string> images);
    std::string className() const override { return "DAButtonViewController"; }

    const std::vector<std::string>& images() const { return images_; }
    // The test identifier of the predicates ("DigitalCrown", "Side"), and the bit it holds (0 when
    // neither).
    std::string testIdentifier() const;
    int64_t buttonBit() const;
    void viewDidLoad() override;
    // The button monitor's event (0 crown down, 1 crown up, 2 side down, 3 side up): the tested
    // button's are counted and recorded (on the main queue); the other button's go to the test.
    void buttonEventMonitorDidReceiveButtonEvent(DAHIDButtonEventMonitor& monitor, int64_t event) override;
    // The event on the main queue.
    void handleButtonEvent(int64_t event);
    void cancelTest() override;
    // Judges the counts against the required presses: 0 when equal, else the given status; a
    // missing setting is -2 with an empty data dictionary.
    void endTestWithStatusCode(int64_t status);

    int64_t presses() const { return presses_; }
    int64_t releases() const { return releases_; }
    const std::vector<kestros::plist::Value>& results() const { return results_; }
    // The number of presses the specifications require, or -1 when missing.
    int64_t requiredPresses() const;

private:
    std::vector<std::string> images_;
    int64_t presses_ = 0;
    int64_t releases_ = 0;
    bool ended_ = false;
    bool registered_ = false;
    std::vector<kestros::plist::Value> results_;
};

}  // namespace diagnostics
