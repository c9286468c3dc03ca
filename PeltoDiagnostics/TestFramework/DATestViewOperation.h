#pragma once

// The base of the interactive tests, which show a screen of the app (a DATestViewController).
// The screen judges the wearer's input, writes the result and finishes the test; this base
// presents the screen on the app's navigation controller and takes it down. Screen work runs on
// the main queue.

#include <memory>

#include "PeltoDiagnostics/TestFramework/DATestOperation.h"

namespace diagnostics {

class DATestViewController;

class DATestViewOperation : public DATestOperation {
public:
    DATestViewOperation();
    ~DATestViewOperation() override;

    // On the main queue. A null screen finishes the test. Over the root screen the screen is
    // presented at once; over an earlier test's screen, that one is dismissed first.
    void presentViewController(const std::shared_ptr<DATestViewController>& viewController);
    // The server's cancel: status -900 with empty data, the screen's cancelTest, the screen
    // dismissed, then finished. Nothing once the test is finishing.
    void cancel() override;

    std::shared_ptr<DATestViewController> weakViewController() const;
    void setWeakViewController(const std::shared_ptr<DATestViewController>& viewController);

protected:
    // A cancelled test ends with empty data: a screen's result written while the cancel came in
    // (between its look at isCancelled and its write) does not survive.
    void willFinish() override;

private:
    std::atomic<bool> cancelRequested_{false};
    // Guards the cancel's write against the finish: once willFinish has run, a cancel that got
    // past its first check writes nothing (the engine may already be reading the result).
    std::mutex cancelWriteMutex_;
    bool finishBegun_ = false;
    void writeCancelledResult();
    mutable std::mutex viewMutex_;
    std::weak_ptr<DATestViewController> weakViewController_;
};

}  // namespace diagnostics
