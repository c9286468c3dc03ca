#pragma once

// The base of the interactive test screens. A screen holds the test that shows it; it ends its
// test by writing the status and measured data into the test's result and calling the test's
// finish (the test takes the screen down; a screen never dismisses itself). cancelTest stops the
// screen's own timers, monitors and animations without finishing the test. Main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/plist/Value.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/ViewController.h"

namespace diagnostics {

class DATestViewOperation;

class DATestViewController : public kestros::ui::ViewController {
public:
    // A full-screen screen turns the system gestures off for as long as it exists and, once its
    // view has loaded, cancels its test on an incoming call.
    DATestViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen);
    ~DATestViewController() override;
    std::string className() const override { return "DATestViewController"; }

    const std::shared_ptr<DATestViewOperation>& currentTest() const { return currentTest_; }
    bool fullScreen() const { return fullScreen_; }
    bool systemGesturesDisabled() const { return gesturesDisabled_; }

    // The screen's view takes the wearer's touches and hands them to touchBegan / touchEnded.
    void loadView() override;
    void viewDidLoad() override;
    virtual void cancelTest();
    // A touch that began / ended on the screen (main queue). Screens judge them.
    virtual void touchBegan(const kestros::ui::Touch&) {}
    virtual void touchEnded(const kestros::ui::Touch&) {}
    // An incoming call: the test is cancelled.
    void incomingCall();
    bool cancelled() const { return cancelled_; }
    // What makes sure the process's call source exists when a full-screen screen starts watching
    // (by default FNKCurrentCallSource, which connects to the telephony daemon once). Tests
    // replace it to see the call; nullptr restores the default. Main queue.
    static void setCallSourceStarter(std::function<void()> starter);

protected:
    // Writes the status (and data, when given) into the test's result and finishes the test; only
    // the first end counts.
    void finishTest(int64_t status, const kestros::plist::Value& data);
    bool ended() const { return ended_; }
    // The test's parameters, specifications and predicates (empty dictionaries without a test).
    kestros::plist::Value parameters() const;
    kestros::plist::Value specifications() const;
    kestros::plist::Value predicates() const;

    bool cancelled_ = false;

private:
    bool ended_ = false;
    std::shared_ptr<DATestViewOperation> currentTest_;
    bool fullScreen_ = false;
    bool gesturesDisabled_ = false;
    bool watchingCalls_ = false;
};

}  // namespace diagnostics
