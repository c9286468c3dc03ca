#pragma once

// Supervises one asynchronous build of a content plug-in's page: a warning when its time runs
// out, an extension when the plug-in asks for one, and a force stop 1 s after the last warning.
// The first result ends it; what comes later is ignored. Main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Whirlex/Alerts/WLXBulletinAlertItem.h"
#include "Whirlex/Notifications/WUISBulletinClientFactory.h"
#include "kestros/wlx/WLXPITimer.h"

namespace whirlex {

inline constexpr const char* kWLXFirstWarningTimerIdentifier = "com.quillon.whirlex.bulletin.uibuilder.firstwarning";
inline constexpr const char* kWLXSecondWarningTimerIdentifier = "com.quillon.whirlex.bulletin.uibuilder.secondwarning";
inline constexpr const char* kWLXForceStopTimerIdentifier = "com.quillon.whirlex.bulletin.uibuilder.forcestop";

// One timer of a build, with the time it fires at.
struct WLXBulletinBuildTimer {
    std::shared_ptr<kestros::wlx::WLXPITimer> timer;
    std::string serviceIdentifier;
    double leeway = 0;
    int64_t fireAtNanoseconds = 0;
    void cancel() {
        if (timer) timer->invalidate();
    }
    double timeRemaining() const;
};

// Supervises one asynchronous build: warning, optional extension, force stop.
class WLXBulletinAsyncBuildItem : public std::enable_shared_from_this<WLXBulletinAsyncBuildItem> {
public:
    static constexpr double kDefaultWarningTimeout = 9.0;
    static constexpr double kMaximumTimeout = 59.0;
    static constexpr double kMinimumExtension = 1.1920928955078125e-7;
    static constexpr double kLastChanceTimeout = 1.0;
    static constexpr double kTimerLeeway = 0.5;
    using Completion = std::function<void(WUISBulletinPrimaryPagePresentationPtr page, bool cancelled)>;

    WLXBulletinAsyncBuildItem(WUISBulletinClientFactoryPtr factory, WLXBulletinAlertItemPtr bulletin)
        : factory_(std::move(factory)), bulletin_(std::move(bulletin)) {}

    void start();
    void stop();
    double timeRemaining() const;
    double warningTimeout() const;
    double extendedTimeout() const { return kLastChanceTimeout; }

    const WUISBulletinClientFactoryPtr& factory() const { return factory_; }
    const WLXBulletinAlertItemPtr& bulletin() const { return bulletin_; }
    const std::optional<WLXBulletinBuildTimer>& forceStopTimer() const { return forceStopTimer_; }
    const std::optional<WLXBulletinBuildTimer>& warningTimer() const { return warningTimer_; }
    void setCompletionBlock(Completion completion) { completion_ = std::move(completion); }
    bool isFinished() const { return finished_; }

private:
    void startTimer(std::optional<WLXBulletinBuildTimer>& slot, const char* identifier, double interval,
                    void (WLXBulletinAsyncBuildItem::*handler)());
    void handleFirstTimerWarning();
    void handleSecondTimerWarning();
    void handleLastChanceTimerWarning();
    void handleTimerExpired();
    void cancelTimers();
    void finish(WUISBulletinPrimaryPagePresentationPtr page, bool cancelled);

    WUISBulletinClientFactoryPtr factory_;
    WLXBulletinAlertItemPtr bulletin_;
    std::optional<WLXBulletinBuildTimer> forceStopTimer_;
    std::optional<WLXBulletinBuildTimer> warningTimer_;
    Completion completion_;
    bool finished_ = false;
};
using WLXBulletinAsyncBuildItemPtr = std::shared_ptr<WLXBulletinAsyncBuildItem>;

}  // namespace whirlex
