#pragma once

// Work around the display's next commit: after a wait, one callback runs at the next render
// commit (once its layout pass is done, before anything queued to run after the commit) and one
// right after that commit. A measurement of what the screen shows writes the frame's time in the
// first and reads the pixels in the second. Both run on the main queue.

#include <functional>
#include <memory>

namespace kestros::wlx {

class WLXSCACommitObserver : public std::enable_shared_from_this<WLXSCACommitObserver> {
public:
    using Block = std::function<void()>;

    // Starts waiting at once (from any thread); delaySeconds of 0 or less waits for no time. The
    // observer keeps itself until both callbacks ran or it was cancelled; either callback may be
    // empty.
    static std::shared_ptr<WLXSCACommitObserver> observeNextCommitAfterDelay(double delaySeconds, Block beforeCommit,
                                                                            Block afterCommit);
    // Nothing more runs; a callback that already ran stays run.
    void cancel();
    bool isCancelled() const { return cancelled_; }
    bool isFinished() const { return finished_; }

private:
    WLXSCACommitObserver(Block before, Block after) : before_(std::move(before)), after_(std::move(after)) {}
    void armOnMainQueue();

    Block before_, after_;
    bool cancelled_ = false;
    bool finished_ = false;
};

}  // namespace kestros::wlx
