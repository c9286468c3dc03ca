#pragma once

// The app's one loading indicator. Work that the wearer sees as loading (map tiles, a route
// preview, the start of guidance, network activity) takes a LoadingToken and holds it while it
// runs; the indicator is on while a token exists and it is not suppressed, and goes off 2.0 s
// after the last token ended, so that short gaps between loads do not make it flicker.
// Main queue only; a token may end on any thread (its end is carried to the main queue).

#include <functional>
#include <memory>
#include <vector>

namespace peltomaps {

class LoadingToken {
public:
    explicit LoadingToken(std::function<void()> invalidate) : invalidate_(std::move(invalidate)) {}
    ~LoadingToken() { end(); }
    LoadingToken(const LoadingToken&) = delete;
    LoadingToken& operator=(const LoadingToken&) = delete;

    // Runs the invalidation once; a second end does nothing.
    void end();

private:
    std::function<void()> invalidate_;
};
using LoadingTokenPtr = std::shared_ptr<LoadingToken>;

class LoadingIndicatorController : public std::enable_shared_from_this<LoadingIndicatorController> {
public:
    // Seconds from the last end of a token to the indicator going off.
    static constexpr double kHideDelaySeconds = 2.0;

    // The process-wide instance; when there is none, a new plain controller.
    static std::shared_ptr<LoadingIndicatorController> sharedController() {
        return sharedControllerOfClass<LoadingIndicatorController>();
    }
    // The same, made of class T when there is none yet: the first caller decides the class.
    template <class T>
    static std::shared_ptr<LoadingIndicatorController> sharedControllerOfClass() {
        return exchangeShared([](const LoadingIndicatorController* c) { return c != nullptr; },
                              [] { return std::shared_ptr<LoadingIndicatorController>(new T); });
    }
    // Makes the shared instance one of class T unless it already is; tokens of a replaced
    // instance no longer count. The app calls it at start-up so that its subclass is the shared
    // instance whoever asks first.
    template <class T>
    static std::shared_ptr<LoadingIndicatorController> setAsSharedInstanceClass() {
        return exchangeShared([](const LoadingIndicatorController* c) { return dynamic_cast<const T*>(c) != nullptr; },
                              [] { return std::shared_ptr<LoadingIndicatorController>(new T); });
    }

    virtual ~LoadingIndicatorController() = default;

    // A new token; the indicator turns on at once (unless suppressed). The caller keeps it: the
    // controller holds it only weakly, and it counts for as long as it exists.
    LoadingTokenPtr beginShowingLoadingIndicator();
    void setSuppressed(bool suppressed);
    bool isSuppressed() const { return suppressed_; }
    bool isShowing() const { return showing_; }

    bool isLoading() const;
    std::vector<LoadingTokenPtr> allLoadingTokens() const;

    // Whether a delayed re-evaluation is pending.
    bool isUpdateScheduled() const { return updateScheduled_; }

protected:
    LoadingIndicatorController() = default;
    // Called when isShowing changed. The base shows the process's network-activity indicator;
    // subclasses call it and add their own effect.
    virtual void showingDidChange();

private:
    // Under one lock: the slot's instance when keep accepts it, else a new one from make.
    static std::shared_ptr<LoadingIndicatorController> exchangeShared(
        const std::function<bool(const LoadingIndicatorController*)>& keep,
        const std::function<std::shared_ptr<LoadingIndicatorController>()>& make);

    void updateLoadingIndicator();
    void didInvalidateLoadingToken();

    std::vector<std::weak_ptr<LoadingToken>> loadingTokens_;
    bool updateScheduled_ = false;
    bool showing_ = false;
    bool suppressed_ = false;
};

// The process's network-activity indicator (shown by the status bar); off at start.
bool isNetworkActivityIndicatorVisible();
void setNetworkActivityIndicatorVisible(bool visible);

}  // namespace peltomaps
