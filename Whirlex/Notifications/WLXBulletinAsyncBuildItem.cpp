/*
 * Runs a page build as a chain of one-shot timers around one factory request. start() arms the
 * warning timer and asks the factory for the page; when the warning fires, the factory may get one
 * extension, after which the force-stop timer is armed. A page, a force stop and stop() all meet
 * in finish(), which lets a single result through to the completion. State is touched on the main
 * queue, where timer handlers and the page result are both delivered. The item must be owned by a
 * shared_ptr, since callbacks hold it weakly.
 */
#include "Whirlex/Notifications/WLXBulletinAsyncBuildItem.h"

#include <algorithm>

#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace dispatch = kestros::dispatch;

namespace {
constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kBulletinBoard;
}  // namespace

double WLXBulletinBuildTimer::timeRemaining() const {
    // An invalidated timer reports 0, even if its deadline still lies ahead.
    if (!timer || !timer->isValid()) return 0;
    double left = double(fireAtNanoseconds - kestros::time::monotonicNanoseconds()) / 1e9;
    return left > 0 ? left : 0;
}

void WLXBulletinAsyncBuildItem::startTimer(std::optional<WLXBulletinBuildTimer>& slot, const char* identifier,
                                           double interval, void (WLXBulletinAsyncBuildItem::*handler)()) {
    WLXBulletinBuildTimer t;
    t.timer = std::make_shared<kestros::wlx::WLXPITimer>();
    // The timer itself carries them, as the power log knows timers.
    t.timer->setLeeway(kTimerLeeway);
    t.timer->setServiceIdentifier(identifier);
    t.serviceIdentifier = identifier;
    t.leeway = kTimerLeeway;
    t.fireAtNanoseconds = kestros::time::monotonicNanoseconds() + int64_t(interval * 1e9);
    // A weak reference keeps the timer, which the item itself owns, from keeping the item alive in
    // a cycle.
    std::weak_ptr<WLXBulletinAsyncBuildItem> weak = weak_from_this();
    t.timer->schedule(interval, false, [weak, handler](kestros::wlx::WLXPITimer&) {
        if (auto self = weak.lock()) ((*self).*handler)();
    }, dispatch::Queue::main());
    // What the slot held is replaced without being cancelled; the second warning reuses the first
    // one's slot only after that timer has fired.
    slot = std::move(t);
}

double WLXBulletinAsyncBuildItem::warningTimeout() const {
    // A positive timeout on the bulletin wins and is not clamped. Otherwise the factory's value is
    // held to 0 to 59 s, so 120 becomes 59, and with neither the default of 9 s applies.
    if (bulletin_ && bulletin_->buildTimeout() > 0) return bulletin_->buildTimeout();
    if (factory_)
        if (auto t = factory_->primaryPagePresentationTimeout()) return std::clamp(*t, 0.0, kMaximumTimeout);
    return kDefaultWarningTimeout;
}

double WLXBulletinAsyncBuildItem::timeRemaining() const { return warningTimer_ ? warningTimer_->timeRemaining() : 0; }

void WLXBulletinAsyncBuildItem::start() {
    startTimer(warningTimer_, kWLXFirstWarningTimerIdentifier, warningTimeout(),
               &WLXBulletinAsyncBuildItem::handleFirstTimerWarning);
    std::string what = bulletin_ ? bulletin_->description() : "(none)";
    WLXLOG(kCategory, 5, "Primary page presentation requested for {}", what);
    std::weak_ptr<WLXBulletinAsyncBuildItem> weak = weak_from_this();
    factory_->primaryPagePresentationWithCompletion([weak, what](WUISBulletinPrimaryPagePresentationPtr page) {
        WLXLOG(kCategory, 5, "Primary page presentation completed for {}", what);
        // The hop makes even a page completed within the request arrive after start() has
        // returned. If the owner has released the item by then, the page is dropped.
        dispatch::Queue::main()->async([weak, page] {
            auto self = weak.lock();
            if (!self) return;
            self->cancelTimers();
            self->finish(page, false);
        });
    });
}

void WLXBulletinAsyncBuildItem::handleFirstTimerWarning() {
    if (finished_) return;
    WLXLOG(kCategory, 5, "Sending primaryPagePresentationWillExpire warning to UI plugin factory for {}",
           bulletin_ ? bulletin_->description() : "(none)");
    auto extension = factory_->extendedPrimaryPagePresentationTimeout();
    // A missing, zero or negative extension goes straight to the last chance. A request for 100 s
    // is cut to 59, and the second handler asks for no more.
    if (extension && *extension >= kMinimumExtension) {
        double seconds = std::min(*extension, kMaximumTimeout);
        WLXLOG(kCategory, 5, "Extended primaryPagePresentationWillExpire warning timeout an additional {:f} seconds", seconds);
        startTimer(warningTimer_, kWLXSecondWarningTimerIdentifier, seconds,
                   &WLXBulletinAsyncBuildItem::handleSecondTimerWarning);
        return;
    }
    handleLastChanceTimerWarning();
}

void WLXBulletinAsyncBuildItem::handleSecondTimerWarning() {
    if (finished_) return;
    WLXLOG(kCategory, 5, "Sending primaryPagePresentationWillExpire warning to UI plugin factory for {}",
           bulletin_ ? bulletin_->description() : "(none)");
    handleLastChanceTimerWarning();
}

void WLXBulletinAsyncBuildItem::handleLastChanceTimerWarning() {
    // Armed before the factory is told, so a stop() made during that call finds this timer and
    // cancels it.
    startTimer(forceStopTimer_, kWLXForceStopTimerIdentifier, extendedTimeout(), &WLXBulletinAsyncBuildItem::handleTimerExpired);
    factory_->primaryPagePresentationWillExpire();
}

void WLXBulletinAsyncBuildItem::handleTimerExpired() {
    if (finished_) return;
    WLXLOG(kCategory, 3, "Force stop of UI plugin factory building fired for bulletin {}",
           bulletin_ ? bulletin_->description() : "(none)");
    cancelTimers();
    factory_->invalidate();
    // The completion gets a null page with cancelled false, which tells a timeout from stop(),
    // where cancelled is true.
    finish(nullptr, false);
}

void WLXBulletinAsyncBuildItem::stop() {
    cancelTimers();
    // After a result the factory is left valid, since the delivered page may still depend on it.
    if (finished_) return;
    factory_->invalidate();
    finish(nullptr, true);
}

void WLXBulletinAsyncBuildItem::cancelTimers() {
    if (forceStopTimer_) forceStopTimer_->cancel();
    if (warningTimer_) warningTimer_->cancel();
}

void WLXBulletinAsyncBuildItem::finish(WUISBulletinPrimaryPagePresentationPtr page, bool cancelled) {
    // The first result ends the build; a page that comes after a force stop changes nothing.
    if (finished_) return;
    // Flag and completion are settled before the call, so a completion that calls stop() cannot
    // deliver a second result.
    finished_ = true;
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(std::move(page), cancelled);
}

}  // namespace whirlex
