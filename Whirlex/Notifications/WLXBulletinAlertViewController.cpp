/*
 * Runs a bulletin alert from its first appearance through quick look and long look to its
 * dismissal. View callbacks, backlight notifications, timers and taps are turned into events for
 * stateChangedWithEvent, which moves state_ and starts the matching animation or timer. The
 * content page does the drawing, the client factory supplies actions and replies, and the
 * presenter delegate carries out launches and dismissals. Paths that dismiss for a particular
 * reason record dismissReason_ first, because the exit style, the metrics and the factory read it
 * later. Asynchronous callbacks hold the controller weakly.
 */
#include "Whirlex/Notifications/WLXBulletinAlertViewController.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fmt/format.h>

#include "Whirlex/Launch/WLXUtilities.h"
#include "Whirlex/Notifications/WLXBulletinDefaultFactory.h"
#include "Whirlex/Notifications/WLXBulletinUIBuilder.h"
#include "Whirlex/Notifications/WUISQuickLongLook.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXPIDispatchTimer.h"
#include "kestros/wlx/WLXPITimer.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

namespace ui = kestros::ui;
namespace wlx = kestros::wlx;

namespace {

// Bulletin alerts log as bulletins; the do-not-disturb refusal and bad custom info as errors.
constexpr uint64_t kCategory = wlx::WLXLogCategory::kBulletinBoard;
constexpr uint64_t kErrorCategory = wlx::WLXLogCategory::kSeriousError;

// Durations and leeways here are in seconds.
constexpr double kTimeLabelFadeDuration = 0.2;
// Sets the date on which the linger timer is scheduled. The elapsed-time check in
// autoDismissIfReachedLingerTimeout uses a separate constant.
constexpr double kLingerScheduleSeconds = 30.0;
constexpr double kWakeToViewLeeway = 1.0;
constexpr double kLingerLeeway = 12.0;

// Time stamps for updates, sirens and the linger start all come from this clock, so they can be
// subtracted from one another.
double now() { return kestros::time::wallSeconds(); }

std::string itemIdentity(const void* p) { return fmt::format("{}", p); }

// Gives no value both when the key is missing and when the stored type differs. The cast needs the
// exact type: a value stored as int is not found as int64_t, nor a const char* as std::string.
template <class T>
std::optional<T> customValue(const WUISCustomInfo& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    if (auto p = std::any_cast<T>(&it->second)) return *p;
    return std::nullopt;
}

// Replaces every occurrence of the two-character pattern, any case.
std::string replaceAllCaseless(std::string s, const char* pattern, const std::string& with) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        // Only the text's second character is lowered, so the pattern's second character must be
        // lower case. With pattern "%d" and "3", both "%d new" and "%D new" become "3 new". The
        // replacement is not scanned again.
        if (i + 1 < s.size() && s[i] == pattern[0] && std::tolower(static_cast<unsigned char>(s[i + 1])) == pattern[1]) {
            out += with;
            i += 2;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// What a custom-info value holds, for the log: the value itself for numbers, truth values and
// colours, the kind of thing otherwise.
std::string describeValue(const std::any& v) {
    // Each cast matches one exact type, which is why int, int64_t and uint64_t are tried
    // separately. Null strings, null images and empty values all read "(null)"; a type not listed
    // gives its type name.
    if (auto p = std::any_cast<int64_t>(&v)) return std::to_string(*p);
    if (auto p = std::any_cast<int>(&v)) return std::to_string(*p);
    if (auto p = std::any_cast<uint64_t>(&v)) return std::to_string(*p);
    if (auto p = std::any_cast<double>(&v)) return fmt::format("{}", *p);
    if (auto p = std::any_cast<bool>(&v)) return *p ? "YES" : "NO";
    if (auto p = std::any_cast<const char*>(&v)) return *p ? fmt::format("\"{}\"", *p) : "(null)";
    if (auto p = std::any_cast<ui::Color>(&v))
        return fmt::format("<color r={} g={} b={} a={}>", p->red, p->green, p->blue, p->alpha);
    if (auto p = std::any_cast<ui::ImagePtr>(&v)) {
        if (!*p) return "(null)";
        const auto size = (*p)->size();
        return fmt::format("<image {}x{}>", size.width, size.height);
    }
    if (!v.has_value()) return "(null)";
    return fmt::format("<{}>", v.type().name());
}

}  // namespace

// Picks the metrics key that deactivate increments. Swiping the long look away and dismissing the
// action menu share one counter, while reasons without a case of their own, such as a crown press,
// go to the last one.
const char* WLXBulletinAlertDismissCounterForReason(uint32_t reason) {
    switch (reason) {
        case kWLXBulletinDismissReasonAutoNotDisplayed: return "com.quillon.whirlex.bulletinAlert.autoDismissNotDisplayed";
        case kWLXBulletinDismissReasonAutoLinger: return "com.quillon.whirlex.bulletinAlert.autoDismissDisplayed";
        case kWLXBulletinDismissReasonSwipedFromLongLook:
        case kWLXBulletinDismissReasonActionMenuDismiss: return "com.quillon.whirlex.bulletinAlert.activelyDismiss";
        case kWLXBulletinDismissReasonActionPerformed: return "com.quillon.whirlex.bulletinAlert.actionButtonDismiss";
        default: return "com.quillon.whirlex.bulletinAlert.otherDismiss";
    }
}

// --- header info

ui::ImagePtr WLXBulletinHeaderInfo::icon() const {
    return customValue<ui::ImagePtr>(customInfo_, WUISBulletinQuickLookIconKey).value_or(nullptr);
}

// True only with at least one bulletin besides the seed; an absent list and an empty list both
// count as not coalesced. The title and subtitle choose their wording by this.
bool WLXBulletinHeaderInfo::isCoalesced() const {
    return bulletin_ && bulletin_->additionalBulletins() && !bulletin_->additionalBulletins()->empty();
}

size_t WLXBulletinHeaderInfo::bulletinCount() const {
    if (!bulletin_) return 0;
    // The 1 is for the seed: two additional bulletins give 3, and an absent list gives 1.
    return (bulletin_->additionalBulletins() ? bulletin_->additionalBulletins()->size() : 0) + 1;
}

WLXBulletinHeaderInfo::WLXBulletinHeaderInfo(WLXBulletinAlertItemPtr bulletin, WUISCustomInfo customInfo)
    : WLXBulletinHeaderInfo(std::move(bulletin), std::move(customInfo), WUISBulletinLongLookLayoutAttributes::sharedAttributes()) {}

// A coalesced alert stands for several bulletins, so it shows the app's name instead of one
// bulletin's title.
std::string WLXBulletinHeaderInfo::titleForHeaderView() const {
    if (!bulletin_) return {};
    return isCoalesced() ? bulletin_->appName() : bulletin_->title();
}

// A single bulletin uses the custom subtitle, or else the app name. A coalesced one takes a
// format, custom or localized, and puts the bulletin count in it.
std::string WLXBulletinHeaderInfo::subtitleForHeaderView() const {
    if (!isCoalesced()) {
        if (auto s = customValue<std::string>(customInfo_, WUISBulletinQuickLookSubtitleKey)) return *s;
        return bulletin_ ? bulletin_->appName() : std::string();
    }
    std::string format;
    if (auto s = customValue<std::string>(customInfo_, WUISBulletinQuickLookSubtitleFormatForCoalescingKey)) {
        format = *s;
    } else {
        // The lookup above gives the same result for a missing key and a wrong type. Only the
        // wrong type is logged; either way the localized format is used.
        if (customInfo_.count(WUISBulletinQuickLookSubtitleFormatForCoalescingKey))
            WLXLOG(kErrorCategory, 0, "The value under {} is not a string: {}", WUISBulletinQuickLookSubtitleFormatForCoalescingKey,
                   describeValue(customInfo_.at(WUISBulletinQuickLookSubtitleFormatForCoalescingKey)));
        if (auto b = kestros::bundle::Bundle::main()) {
            format = b->localizedString("AWAY_ITEM_PENDED_DEFAULT_FORMAT_SHORT", "", kWLXPostrelStringsTable);
            // A result equal to the key means that no translation was found, and the raw key must
            // not reach the screen.
            if (format == "AWAY_ITEM_PENDED_DEFAULT_FORMAT_SHORT") format.clear();
        }
    }
    std::string count = std::to_string(bulletinCount());
    // Formats may spell the number in any of these three ways. With three bulletins, "%u more"
    // becomes "3 more"; a format with no placeholder is returned unchanged.
    for (const char* p : {"%d", "%u", "%i"}) format = replaceAllCaseless(std::move(format), p, count);
    return format;
}

// Falls back in steps: the custom colour, then the app's colour if its hex text parses, then a
// half grey. A missing or malformed app colour simply moves on to the grey.
ui::Color WLXBulletinHeaderInfo::subtitleColorForHeaderView() const {
    if (auto c = customValue<ui::Color>(customInfo_, WUISBulletinQuickLookSubtitleColorKey)) return *c;
    if (bulletin_)
        if (auto s = bulletin_->appColor())
            if (auto c = ui::Color::fromHex(*s)) return *c;
    return ui::Color::white(0.5);
}

std::string WLXBulletinHeaderInfo::longLookTitleForHeaderView() const {
    if (auto s = customValue<std::string>(customInfo_, WUISBulletinLongLookTitleKey)) return *s;
    return bulletin_ ? bulletin_->appName() : std::string();
}

// The shared layout's title colour is the fallback, and white is used when the layout sets none.
ui::Color WLXBulletinHeaderInfo::longLookTitleColorForHeaderView() const {
    if (auto c = customValue<ui::Color>(customInfo_, WUISBulletinLongLookTitleColorKey)) return *c;
    return defaultLayoutAttributes_->titleTextAttributes().color.value_or(ui::Color::whiteColor());
}

ui::ImagePtr WLXBulletinHeaderInfo::longLookIconForHeaderView() const {
    // Both tests are needed: the first asks whether the key holds an image pointer, the second
    // whether that pointer is non-null. A stored null therefore falls back to the quick look icon.
    if (auto i = customValue<ui::ImagePtr>(customInfo_, WUISBulletinLongLookIconKey); i && *i) return *i;
    return icon();
}

// No value means that the custom info sets no colour; there is no default here, so the caller has
// to choose one.
std::optional<ui::Color> WLXBulletinHeaderInfo::longLookPlatterColorForHeaderView() const {
    return customValue<ui::Color>(customInfo_, WUISBulletinLongLookPlatterColorKey);
}

int64_t WLXBulletinHeaderInfo::roundedCornersForHeaderView() const {
    // Only a value stored as int64_t counts; a missing key or any other type gives 3.
    return customValue<int64_t>(customInfo_, WUISBulletinLongLookHeaderRoundedCornersKey).value_or(3);
}

// --- creation

WLXBulletinAlertViewController::WLXBulletinAlertViewController(WLXBulletinAlertItemPtr bulletin,
                                                               WUISBulletinClientFactoryPtr clientFactory,
                                                               WUISBulletinPrimaryPagePresentationPtr primaryPagePresentation,
                                                               int64_t animationStyle)
    : WLXBulletinPresenter(std::move(bulletin)),
      factory_(std::move(clientFactory)),
      page_(std::move(primaryPagePresentation)),
      animateInStyle_(static_cast<uint32_t>(animationStyle)) {
    // The delegates are not connected here, because shared_from_this cannot be used until a
    // shared_ptr owns the object. create does that afterwards.
    if (page_) setContentController(page_->viewController);
    WLXBulletinPresenter::setLastUpdated(now());
    WLXBulletinPresenter::setPresentingAnimationStyle(static_cast<int>(animationStyle));
}

// Builds the controller and then wires it. Constructing one without wireDelegates would leave the
// factory, the page and the action menu with no way to report back.
std::shared_ptr<WLXBulletinAlertViewController> WLXBulletinAlertViewController::create(
    WLXBulletinAlertItemPtr bulletin, WUISBulletinClientFactoryPtr clientFactory,
    WUISBulletinPrimaryPagePresentationPtr primaryPagePresentation, int64_t animationStyle) {
    auto vc = ui::makeViewController<WLXBulletinAlertViewController>(std::move(bulletin), std::move(clientFactory),
                                                                     std::move(primaryPagePresentation), animationStyle);
    vc->wireDelegates();
    return vc;
}

// Weak pointers can no longer be made here, so only the stored tokens and timers are dropped. A
// pending dwell callback needs no cancelling, since its weak pointer will fail to lock.
WLXBulletinAlertViewController::~WLXBulletinAlertViewController() {
    for (auto& t : backlightObservers_) wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(t);
    if (autoDismissTimer_) autoDismissTimer_->invalidate();
    if (lingerTimer_) lingerTimer_->cancel();
}

// Needs a shared_ptr that already owns this object, so it cannot be used from the constructor or
// the destructor.
std::shared_ptr<WLXBulletinAlertViewController> WLXBulletinAlertViewController::self() {
    return std::static_pointer_cast<WLXBulletinAlertViewController>(shared_from_this());
}

std::weak_ptr<WLXBulletinAlertViewController> WLXBulletinAlertViewController::weakSelf() { return self(); }

// Makes this controller the delegate of the factory, of the page and of the action menu, giving
// each a weak pointer so that none of them keeps the alert alive. The factory's extension delegate
// is set only if the factory implements the extension and says that it takes one.
void WLXBulletinAlertViewController::wireDelegates() {
    auto me = self();
    if (factory_) {
        factory_->setDelegate(std::weak_ptr<WUISBulletinClientFactoryDelegate>(me));
        if (auto* ext = dynamic_cast<WUISBulletinClientFactoryExtension*>(factory_.get());
            ext && ext->answersSetClientFactoryExtensionDelegate())
            ext->setClientFactoryExtensionDelegate(std::weak_ptr<WUISBulletinClientFactoryExtensionDelegate>(me));
    }
    if (auto* q = quickLongLook()) q->setQuickLongLookDelegate(std::weak_ptr<WUISBulletinQuickLongLookViewControllerDelegate>(me));
    initActionMenu();
    if (actionMenu_)
        if (auto* q = quickLongLook()) q->setActionMenu(actionMenu_);
}

// Leaves actionMenu_ non-null on both branches. A factory that wants a menu supplies a ready one,
// or else its action items are wrapped in a new menu; otherwise the menu is empty. Handing the
// menu to the page is left to the caller.
void WLXBulletinAlertViewController::initActionMenu() {
    if (factory_ && factory_->shouldPresentActionMenu()) {
        auto presentation = factory_->actionMenuPresentation();
        actionMenu_ = presentation && presentation->menu ? presentation->menu
                                                         : std::make_shared<WUISBulletinActionMenu>(factory_->actionItems());
    } else {
        actionMenu_ = std::make_shared<WUISBulletinActionMenu>();
    }
    actionMenu_->setDelegate(std::weak_ptr<WUISBulletinActionMenuDelegate>(self()));
}

// Null when there is no content or it is another kind of controller, so callers must test it. The
// raw pointer owns nothing; the content controller keeps the object alive.
WUISBulletinQuickLongLookViewController* WLXBulletinAlertViewController::quickLongLook() const {
    return dynamic_cast<WUISBulletinQuickLongLookViewController*>(contentController().get());
}

// Without a quick/long look page this is 0. The code below treats 1 as the long look being shown.
uint32_t WLXBulletinAlertViewController::contentPresentationMode() const {
    auto* q = quickLongLook();
    return q ? q->presentationMode() : 0;
}

// Asks about the present state, whereas screenWillBeOn asks about the state being changed to. Both
// are false when there is no backlight provider, so the alert then behaves as with a dark screen.
bool WLXBulletinAlertViewController::screenOn() {
    auto b = wlx::WLXPIBacklight::provider();
    return b && b->backlightIsOn();
}

bool WLXBulletinAlertViewController::screenWillBeOn() {
    auto b = wlx::WLXPIBacklight::provider();
    return b && b->backlightWillScreenBeOn();
}

// Read afresh at each call, so a changed setting takes effect at the next animation decision. When
// true, the alert stops at the quick look instead of going on to the long look by itself.
bool WLXBulletinAlertViewController::bulletinSuppressesMessageForPrivacy() {
    auto& defaults = kestros::prefs::UserDefaults::standard();
    defaults.synchronize();
    return defaults.boolForKey(kWLXNotificationPrivacyKey);
}

// --- presenter

void WLXBulletinAlertViewController::setLastUpdated(double t) {
    WLXBulletinPresenter::setLastUpdated(t);
    // An update while the alert lingers in the dark begins a new linger period. A timer that is
    // not scheduled is left alone.
    if (isLingerTimerScheduled()) startLingerTimer();
}

// Takes over a different item and makes the alert eligible for do-not-disturb again. A null item
// or the one already shown changes nothing at all.
void WLXBulletinAlertViewController::updateWithBulletin(const WLXBulletinAlertItemPtr& item, const ui::ImagePtr& icon) {
    if (!item || item == bulletinAlertItem()) return;
    WLXBulletinPresenter::updateWithBulletin(item, icon);
    // The qualified call records the time without the override above, so this line does not
    // restart a linger timer.
    WLXBulletinPresenter::setLastUpdated(now());
    isEligibleForDND_ = true;
    auto q = std::dynamic_pointer_cast<WUISBulletinQuickLongLookViewController>(contentController());
    if (!q || !icon) return;
    // The same image object is already shown, so the header need not be rebuilt.
    if (customValue<ui::ImagePtr>(q->customInfo(), WUISBulletinQuickLookIconKey).value_or(nullptr) == icon) return;
    // Works on a copy, and then gives the page both the new info and a header made from it, so
    // that the two agree on the icon.
    auto info = q->customInfo();
    info[WUISBulletinQuickLookIconKey] = icon;
    q->setCustomInfo(info);
    q->setHeaderInfo(std::make_shared<WLXBulletinHeaderInfo>(item, info));
}

bool WLXBulletinAlertViewController::didPresentLongLook() const { return contentPresentationMode() == 1; }

void WLXBulletinAlertViewController::setPresentingAnimationStyle(int style) {
    WLXBulletinPresenter::setPresentingAnimationStyle(style);
    // The animation code switches on this copy, so it has to follow the base class's value. A
    // change matters only until the entrance has begun.
    animateInStyle_ = static_cast<uint32_t>(style);
}

void WLXBulletinAlertViewController::setLightsAndSirensPlayed(bool v) {
    WLXBulletinPresenter::setLightsAndSirensPlayed(v);
    // Only playing sets the time; clearing the flag keeps the old stamp, which
    // lightsAndSirensPlayedRecently ignores because it tests the flag too.
    if (v) lastSirened_ = now();
}

bool WLXBulletinAlertViewController::lightsAndSirensPlayedRecently() const {
    return lightsAndSirensPlayed() && lastSirened_ && now() - *lastSirened_ < wlx::WLXSBulletinAlertAfterSleepGestureLingerTimeout;
}

// The completion must run even when no page can prepare itself, so it is called at once in that
// case.
void WLXBulletinAlertViewController::bulletinWillBeDismissedWithCompletion(std::function<void()> completion) {
    auto* q = quickLongLook();
    if (!q) {
        if (completion) completion();
        return;
    }
    // Something presented over the page would otherwise leave the time label showing while the
    // page goes away.
    if (q->presentedViewController() && timeLabel()) timeLabel()->setAlpha(0);
    q->prepareDismissalWithCompletion(std::move(completion));
}

std::set<std::string> WLXBulletinAlertViewController::alertSuppressionContexts() const {
    // Only the content decides what it keeps back; a page with no say keeps nothing back.
    if (auto* q = quickLongLook())
        if (auto c = q->alertSuppressionContexts()) return *c;
    return {};
}

void WLXBulletinAlertViewController::setLLDwellTimerDuration(double d) {
    WLXBulletinPresenter::setLLDwellTimerDuration(d);
    dwellTimerDuration_ = d;
    // A dwell already under way starts again from zero with the new length; the time already spent
    // does not count.
    if (dwellScheduled_) startDwellTimer();
}

bool WLXBulletinAlertViewController::playClientFactorySound() { return factory_ && factory_->playCustomBulletinSound(); }

bool WLXBulletinAlertViewController::shouldClearBulletinsAfterDismissal() const {
    // Without a factory to object, the bulletins are cleared. The factory's answer depends on
    // dismissReason_, so ask only after the reason has been set.
    return !factory_ || factory_->shouldClearBulletinsAfterDismissalForReason(dismissReason_);
}

// A factory that builds its page asynchronously takes no merged bulletins.
bool WLXBulletinAlertViewController::factorySupportsAsync() const {
    return factory_ && factory_->supportsCreatePrimaryPagePresentationAsychronously();
}

bool WLXBulletinAlertViewController::shouldDismissOnModifyBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) const {
    return !factory_ || factory_->shouldDismissExistingPresentationWithModifiedBulletin(bulletin);
}

// --- alert life cycle

void WLXBulletinAlertViewController::activate() {
    WLXBulletinPresenter::activate();
    auto me = self();
    // The pointer shares ownership with this controller but points at its provider base.
    // deactivate builds one with the same address, which lets the two compare equal.
    WLXVeloraContextManager::sharedInstance()->addContextProvider(std::shared_ptr<WUISVeloraContextProvider>(me, me.get()));
    // Runs until the alert is seen: an appearance with the screen coming on, or a presented look,
    // cancels it. Otherwise it dismisses the alert as never displayed.
    startWakeToViewTimer();
}

// Stops everything that could still act on the alert, then reports the end to the delegate, the
// metrics and the factory. dismissReason_ must be final by the time the metrics line runs.
void WLXBulletinAlertViewController::deactivate() {
    auto me = self();
    // Asking first avoids creating the manager only to remove something from it.
    if (WLXVeloraContextManager::exists())
        WLXVeloraContextManager::sharedInstance()->removeContextProvider(std::shared_ptr<WUISVeloraContextProvider>(me, me.get()));
    cancelWakeToViewTimer();
    cancelLingerTimer();
    invalidateDwellTimer();
    ui::WUISAlertViewController::deactivate();
    if (auto d = presenterDelegate()) d->didDeactivateBulletinPresenter(*this);
    kestros::metrics::addValueForScalarKey(WLXBulletinAlertDismissCounterForReason(dismissReason_), 1);
    if (factory_) factory_->presentationDismissedForReason(dismissReason_);
}

void WLXBulletinAlertViewController::setHasBeenDisplayedWhileBacklightOn(bool displayed) {
    // Reports only the change from false to true, so repeated calls do not count the alert twice.
    // The base class must store the new value last, because this test reads the old one.
    if (displayed && !hasBeenDisplayedWhileBacklightOn()) {
        if (auto item = bulletinAlertItem(); item && item->seedBulletin())
            kestros::postrel::TidrelClient::shared().noteBulletinUIShown(item->seedBulletin()->bulletinID);
        kestros::metrics::tracePoint(kWLXBulletinAlertDisplayedTraceCode, 0, 0, 0, 0);
    }
    WLXBulletinPresenter::setHasBeenDisplayedWhileBacklightOn(displayed);
}

unsigned WLXBulletinAlertViewController::allowedAudioFeedbackByOtherAlerts() const {
    unsigned factoryAnswer = factory_ ? factory_->allowedAudioFeedbackByOtherAlerts() : ui::WUISAlertAudioFeedbackAll;
    // A kind of feedback is allowed only if both sides allow it: masks 011 and 110 leave 010.
    // Without a factory its side is the full mask, so the base class decides alone.
    return factoryAnswer & WLXBulletinPresenter::allowedAudioFeedbackByOtherAlerts();
}

// The reason is set before any of the three routes, since each leads to a dismissal that reads it.
// Passing the own factory satisfies the identity check in clientFactoryRequestsDismissal.
void WLXBulletinAlertViewController::willBeDismissedByCrownPress() {
    dismissReason_ = kWLXBulletinDismissReasonCrownPress;
    if (factory_) {
        clientFactoryRequestsDismissal(*factory_);
        return;
    }
    if (auto* q = quickLongLook()) {
        q->prepareDismissal();
        requestDismissQuickLongLook(*q);
    } else if (auto d = presenterDelegate()) {
        d->bulletinPresenterRequestDismiss(*this, true);
    }
}

void WLXBulletinAlertViewController::backgroundDidChange() {
    if (auto* q = quickLongLook()) q->alertBackgroundDidChange();
}

void WLXBulletinAlertViewController::animateOut(const ui::WUISAlertAnimatedTransitionContextPtr& context) {
    if (!context) return;
    // The same transition for the base class's animations; the view leaves the container when it ends.
    auto inner = std::make_shared<ui::WUISAlertAnimatedTransitionContext>(*context);
    // The base class completes the copy, and that in turn removes the view and completes the
    // original. The handler keeps the view and the original context alive until then.
    inner->setDidCompleteHandler([view = view(), context](bool finished) {
        view->removeFromSuperview();
        context->completeTransition(finished);
    });
    WLXBulletinPresenter::animateOut(inner);
}

void WLXBulletinAlertViewController::animateInPostTransitionIfNeeded() {
    // Only an alert whose transition ended while the screen was off still has its entrance to
    // play; in other states this does nothing.
    if (state_ == kWLXBulletinAlertStateAwaitingScreen) animateInPostTransitioning();
}

unsigned WLXBulletinAlertViewController::animateOutStyle() const {
    // Tested before the reason, so launching the app or a request for a plain exit overrides
    // whatever style the reason would give.
    if (launchAppDeactivating_ || shouldAnimateOutPlain_) return kWLXAlertAnimateOutStylePlain;
    switch (dismissReason_) {
        case kWLXBulletinDismissReasonCrownPress: return kWLXAlertAnimateOutStyleSlideDown;
        case kWLXBulletinDismissReasonSwipedFromLongLook: return kWLXAlertAnimateOutStyleFade;
        case kWLXBulletinDismissReasonActionPerformed:
        case kWLXBulletinDismissReasonActionMenuDismiss: return kWLXAlertAnimateOutStyleLongLookDismiss;
        case kWLXBulletinDismissReasonOther: return kWLXAlertAnimateOutStyleSlideDown;
        // Automatic dismissals land here. The linger path has already set the view's alpha to 0,
        // so there is nothing left to animate.
        default: return kWLXAlertAnimateOutStyleNone;
    }
}

std::string WLXBulletinAlertViewController::description() const {
    std::string base = fmt::format("<{}: {}; {}>", className(), static_cast<const void*>(this), alertServiceName());
    // Drops the closing bracket so that more fields can follow. The text appended below ends in
    // two brackets, one for the item and one for the whole.
    base.pop_back();
    const auto& item = bulletinAlertItem();
    std::string section = item ? item->sectionID() : std::string();
    std::string match = item && item->seedBulletin() ? item->seedBulletin()->publisherMatchID.value_or("(null)") : "(null)";
    return base + fmt::format("; bulletinItem=<WLXBulletinAlertItem: {}; sectionID={}; matchID={}>>",
                              itemIdentity(item.get()), section, match);
}

// Only an alert in a window can be silenced, and only if it has not disappeared since its last
// update. viewDidDisappear clears the flag and updateWithBulletin sets it again.
bool WLXBulletinAlertViewController::canBeSilencedByDND() const {
    // Tested first so that view() is not called for a controller whose view was never loaded.
    if (!isViewLoaded()) return false;
    auto v = const_cast<WLXBulletinAlertViewController*>(this)->view();
    if (!v->window()) return false;
    if (!isEligibleForDND_)
        WLXLOG(kErrorCategory, 3,
               "Bulletin alert {} is onscreen but is ineligible for DND since it has been dismissed since the last update.",
               description());
    return isEligibleForDND_;
}

// --- view

bool WLXBulletinAlertViewController::shouldAnimateLongLookDuringTransition() const {
    // The page is told to expect a long look only if the entrance will really play: the screen is
    // coming on, nothing has been shown yet and no dismissal came first.
    if (!screenWillBeOn() || state_ != kWLXBulletinAlertStateNotShown || dismissRequestedBeforeTransitionIn_) return false;
    if (animateInStyle_ == kWLXBulletinAnimateInStyleLongLook) return true;
    // A quick look goes on to the long look by itself unless the privacy setting holds it back,
    // which is the same test that quickLookDidAnimateIn makes.
    return animateInStyle_ == kWLXBulletinAnimateInStyleQuickLook && !bulletinSuppressesMessageForPrivacy();
}

void WLXBulletinAlertViewController::viewWillAppear(bool animated) {
    if (screenWillBeOn()) {
        cancelWakeToViewTimer();
        if (animated) {
            if (auto* q = quickLongLook(); q && shouldAnimateLongLookDuringTransition()) q->willAnimateToLongLook();
        } else if (state_ == kWLXBulletinAlertStateNotShown) {
            // No transition will animate this appearance, so the state becomes awaiting screen and
            // the base class call below can start the entrance.
            stateChangedWithEvent(kWLXBulletinAlertEventAppearedWithoutAnimation);
        }
    }
    // The base class animates in what waits for the screen.
    WLXBulletinPresenter::viewWillAppear(animated);
}

void WLXBulletinAlertViewController::viewDidAppear(bool animated) {
    WLXBulletinPresenter::viewDidAppear(animated);
    if (auto c = contentController(); c && c->isViewLoaded()) WLXBecomeFirstResponderIfNotAlreadyInResponderChain(*c);
    // An alert that appeared without any entrance counts as a quick look, so that taps and
    // backlight events are not ignored.
    if (state_ == kWLXBulletinAlertStateNotShown) stateChangedWithEvent(kWLXBulletinAlertEventQuickLookPresented);
    // viewWillDisappear stopped the dwell timer and the backlight observers when the view was
    // removed. Returning with the screen on has to make up for both.
    if (disappearance_ == kWLXBulletinDisappearanceRemoved && screenOn()) {
        if (state_ == kWLXBulletinAlertStateLongLook)
            startDwellTimer();
        else if (state_ == kWLXBulletinAlertStateLongLookScreenOff)
            returnFromScreenOffOnReappearance();
    }
    // A covered alert never stopped observing the backlight, so its observers are still in place.
    if (disappearance_ != kWLXBulletinDisappearanceCovered) observeBacklight();
    viewFullyAppeared_ = true;
    // A trailmark made while the view was not fully shown becomes current only now.
    if (contentTrailmark_) contentTrailmark_->becomeCurrent();
}

// Back on screen after it went while the screen was off: its backlight observers went with it, so
// the screen coming on is met here as the will-turn-on would have been (dismissed if it lingered too
// long, the linger timer stopped) before it returns to the long look.
void WLXBulletinAlertViewController::returnFromScreenOffOnReappearance() {
    autoDismissIfReachedLingerTimeout();
    cancelLingerTimer();
    // Moves the state back to the long look and starts the dwell timer, just as the notification
    // would have done.
    stateChangedWithEvent(kWLXBulletinAlertEventBacklightDidTurnOn);
}

void WLXBulletinAlertViewController::viewWillDisappear(bool animated) {
    auto* q = quickLongLook();
    // Something presented by the page only covers the alert, while any other disappearance counts
    // as a removal. It is worked out before the base class call, and viewDidAppear uses it to
    // decide what to restore.
    uint32_t kind = q && q->presentedViewController() ? kWLXBulletinDisappearanceCovered : kWLXBulletinDisappearanceRemoved;
    WLXBulletinPresenter::viewWillDisappear(animated);
    disappearance_ = kind;
    if (kind == kWLXBulletinDisappearanceRemoved) {
        invalidateDwellTimer();
        // With the observers gone, a screen change while off screen goes unnoticed; viewDidAppear
        // catches up with it.
        stopObservingBacklight();
    }
    if (contentTrailmark_) contentTrailmark_->resignCurrent();
    viewFullyAppeared_ = false;
}

void WLXBulletinAlertViewController::viewDidDisappear(bool animated) {
    WLXBulletinPresenter::viewDidDisappear(animated);
    // From here on do-not-disturb may not silence the alert until a new bulletin updates it.
    isEligibleForDND_ = false;
}

void WLXBulletinAlertViewController::observeBacklight() {
    // Removing the old tokens first keeps a second call from delivering each backlight event
    // twice.
    stopObservingBacklight();
    auto& center = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    auto weak = weakSelf();
    // Makes a handler that feeds one fixed event into the state machine, so the three
    // registrations differ only in notification and event.
    auto on = [](uint32_t event) {
        return [event](WLXBulletinAlertViewController& vc, const kestros::notify::Notification&) {
            vc.stateChangedWithEvent(event);
        };
    };
    backlightObservers_.push_back(center.addObserver<WLXBulletinAlertViewController>(
        weak, kestros::wlx::WLXPIBacklightWillTurnOn, on(kWLXBulletinAlertEventBacklightWillTurnOn)));
    backlightObservers_.push_back(center.addObserver<WLXBulletinAlertViewController>(
        weak, wlx::WLXPIBacklightDidTurnOn, on(kWLXBulletinAlertEventBacklightDidTurnOn)));
    backlightObservers_.push_back(center.addObserver<WLXBulletinAlertViewController>(
        weak, wlx::WLXPIBacklightDidTurnOff, on(kWLXBulletinAlertEventBacklightDidTurnOff)));
}

void WLXBulletinAlertViewController::stopObservingBacklight() {
    for (auto& t : backlightObservers_) wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(t);
    backlightObservers_.clear();
}

// --- state machine

void WLXBulletinAlertViewController::stateChangedWithEvent(uint32_t event) {
    // A copy taken on entry: the animation calls below can re-enter this method and change state_,
    // but the tests here keep to the state in which the event arrived.
    const uint32_t s = state_;
    switch (event) {
        case kWLXBulletinAlertEventPresentedScreenOff:
        case kWLXBulletinAlertEventAppearedWithoutAnimation:
            if (s == kWLXBulletinAlertStateNotShown) state_ = kWLXBulletinAlertStateAwaitingScreen;
            return;
        case kWLXBulletinAlertEventPresentAnimationBegan:
            // Accepted only from the first states, so a late start cannot pull an alert back from
            // a look it has already reached.
            if (s <= kWLXBulletinAlertStateAwaitingScreen) state_ = kWLXBulletinAlertStateAnimatingIn;
            return;
        case kWLXBulletinAlertEventQuickLookPresented:
            // Ignored once the alert is past animating in, so a late quick look report cannot undo
            // a long look.
            if (s <= kWLXBulletinAlertStateAnimatingIn) {
                state_ = kWLXBulletinAlertStateQuickLook;
                cancelWakeToViewTimer();
            }
            return;
        case kWLXBulletinAlertEventLongLookPresented:
            // Also accepted straight from the start, for alerts that open in the long look. The
            // dwell time begins when the look is in place, not when its animation starts.
            if (s <= kWLXBulletinAlertStateAnimatingToLongLook) {
                state_ = kWLXBulletinAlertStateLongLook;
                cancelWakeToViewTimer();
                startDwellTimer();
            }
            return;
        case kWLXBulletinAlertEventBacklightWillTurnOn:
            if (s == kWLXBulletinAlertStateAnimatingIn || s == kWLXBulletinAlertStateQuickLook ||
                s == kWLXBulletinAlertStateLongLookDwelt || s == kWLXBulletinAlertStateLongLookScreenOff) {
                // The timeout is checked before the timer is cancelled, because the check answers
                // false for a timer that is no longer scheduled.
                autoDismissIfReachedLingerTimeout();
                cancelLingerTimer();
            } else if (s == kWLXBulletinAlertStateAwaitingScreen) {
                WLXLOG(kCategory, 3, "{} is animating in after screen on", description());
                // The transition ended in the dark, so the real entrance plays now. It sends its
                // own events, which move the state on.
                animateInPostTransitioning();
            }
            return;
        case kWLXBulletinAlertEventBacklightDidTurnOn:
            // Only the long look interrupted by the dark has to be restored; the dwell then begins
            // anew at its full length.
            if (s == kWLXBulletinAlertStateLongLookScreenOff) {
                state_ = kWLXBulletinAlertStateLongLook;
                startDwellTimer();
            }
            return;
        case kWLXBulletinAlertEventBacklightDidTurnOff:
            // These states stay as they are and only begin to linger. The long look below needs a
            // state of its own, because its dwell must stop in the dark and restart with the
            // light.
            if (s == kWLXBulletinAlertStateAnimatingIn || s == kWLXBulletinAlertStateQuickLook ||
                s == kWLXBulletinAlertStateAnimatingToLongLook || s == kWLXBulletinAlertStateLongLookDwelt) {
                startLingerTimer();
            } else if (s == kWLXBulletinAlertStateLongLook) {
                state_ = kWLXBulletinAlertStateLongLookScreenOff;
                invalidateDwellTimer();
                startLingerTimer();
            }
            return;
        case kWLXBulletinAlertEventLaunchRequested:
            // A launch is accepted only when the wearer can see the long look, whether or not the
            // dwell time has passed.
            if (s == kWLXBulletinAlertStateLongLook || s == kWLXBulletinAlertStateLongLookDwelt) requestLaunch();
            return;
        case kWLXBulletinAlertEventQuickLookTapped:
            if (s == kWLXBulletinAlertStateQuickLook) {
                // Set before the animation starts, so a second tap during it finds another state
                // and is ignored.
                state_ = kWLXBulletinAlertStateAnimatingToLongLook;
                animateToLongLook({});
            }
            return;
        case kWLXBulletinAlertEventDwellTimerExpired:
            // The activity is broadcast once per dwell, and only if the long look is still showing
            // when the time is up.
            if (s == kWLXBulletinAlertStateLongLook) {
                state_ = kWLXBulletinAlertStateLongLookDwelt;
                broadcastContentUserActivity();
            }
            return;
        default: return;
    }
}

// --- animating in

namespace {
using Done = std::function<void()>;
}

// Plays the entrance inside the alert transition. The context has to be completed on each path, so
// complete is either called here or handed to the animation that ends the path.
void WLXBulletinAlertViewController::animateInForInitialTransition(const ui::WUISAlertAnimatedTransitionContextPtr& context) {
    if (!context) return;
    auto complete = [context] { context->completeTransition(true); };
    // Already on its way (or asked to go before it came): in place at once.
    if (state_ != kWLXBulletinAlertStateNotShown || dismissRequestedBeforeTransitionIn_) {
        complete();
        return;
    }
    if (!screenOn()) {
        // Nobody can see an animation now. The transition ends at once and the state waits, so
        // that the backlight coming on can start animateInPostTransitioning.
        stateChangedWithEvent(kWLXBulletinAlertEventPresentedScreenOff);
        complete();
        return;
    }
    auto weak = weakSelf();
    auto* q = quickLongLook();
    switch (animateInStyle_) {
        case kWLXBulletinAnimateInStyleQuickLook:
            // Sent before the page starts, so a screen that goes dark during the animation finds
            // the animating state and starts the linger timer.
            stateChangedWithEvent(kWLXBulletinAlertEventPresentAnimationBegan);
            if (!q) {
                quickLookDidAnimateIn(complete);
                return;
            }
            // If the controller is gone when the animation ends, the transition is still
            // completed. Otherwise that is left to the following long look, or to the privacy
            // stop.
            q->animateInQuickLookWithDuration(WUISQuickLookPresentAnimationDefaultDuration, [weak, complete](bool) {
                if (auto self = weak.lock())
                    self->quickLookDidAnimateIn(complete);
                else
                    complete();
            });
            return;
        case kWLXBulletinAnimateInStyleLongLook:
            willAnimateInLongLook();
            stateChangedWithEvent(kWLXBulletinAlertEventPresentAnimationBegan);
            if (!q) {
                stateChangedWithEvent(kWLXBulletinAlertEventLongLookPresented);
                complete();
                return;
            }
            q->animateInLongLookWithDuration(WUISLongLookPresentAnimationDefaultDuration, [weak, complete](bool) {
                if (auto self = weak.lock()) self->stateChangedWithEvent(kWLXBulletinAlertEventLongLookPresented);
                complete();
            });
            return;
        default:
            // Other styles do not animate. The page is already in one of its looks, and the state
            // is taken from that.
            stateChangedWithEvent(contentPresentationMode() != 0 ? kWLXBulletinAlertEventLongLookPresented
                                                                 : kWLXBulletinAlertEventQuickLookPresented);
            complete();
            return;
    }
}

// The same entrance as in animateInForInitialTransition, but with no context to complete, since
// that transition has already ended.
void WLXBulletinAlertViewController::animateInPostTransitioning() {
    // The wearer is about to see the alert, so it must no longer be dismissed as never displayed.
    cancelWakeToViewTimer();
    auto weak = weakSelf();
    auto* q = quickLongLook();
    switch (animateInStyle_) {
        case kWLXBulletinAnimateInStyleLongLook:
            willAnimateInLongLook();
            stateChangedWithEvent(kWLXBulletinAlertEventPresentAnimationBegan);
            if (!q) {
                stateChangedWithEvent(kWLXBulletinAlertEventLongLookPresented);
                return;
            }
            q->animateInLongLookWithDuration(WUISLongLookPresentAnimationDefaultDuration, [weak](bool) {
                if (auto self = weak.lock()) self->stateChangedWithEvent(kWLXBulletinAlertEventLongLookPresented);
            });
            return;
        case kWLXBulletinAnimateInStyleQuickLook:
            stateChangedWithEvent(kWLXBulletinAlertEventPresentAnimationBegan);
            if (!q) {
                quickLookDidAnimateIn({});
                return;
            }
            q->animateInQuickLookWithDuration(WUISQuickLookPresentAnimationDefaultDuration, [weak](bool) {
                if (auto self = weak.lock()) self->quickLookDidAnimateIn({});
            });
            return;
        default: stateChangedWithEvent(kWLXBulletinAlertEventQuickLookPresented); return;
    }
}

// The quick look is a stop on the way: the alert goes on to the long look unless privacy requires
// a tap first. done is either run here or passed on, so a waiting transition still ends.
void WLXBulletinAlertViewController::quickLookDidAnimateIn(std::function<void()> done) {
    if (bulletinSuppressesMessageForPrivacy()) {
        stateChangedWithEvent(kWLXBulletinAlertEventQuickLookPresented);
        if (done) done();
        return;
    }
    animateToLongLook(std::move(done));
}

// Used both by the automatic entrance, with the transition's completion, and by a tap, with an
// empty one.
void WLXBulletinAlertViewController::animateToLongLook(std::function<void()> done) {
    fadeInTimeLabel();
    willAnimateInLongLook();
    auto weak = weakSelf();
    auto finished = [weak, done] {
        if (auto self = weak.lock())
            self->stateChangedWithEvent(self->contentPresentationMode() == 1 ? kWLXBulletinAlertEventLongLookPresented
                                                                             : kWLXBulletinAlertEventQuickLookPresented);
        // Outside the weak check, so that a transition is completed even if the controller has
        // gone.
        if (done) done();
    };
    if (auto* q = quickLongLook())
        q->animateToLongLookIfReadyWithCompletion([finished](bool) { finished(); });
    else
        finished();
}

// Gives the delegate the chance to start the app suspended before the wearer asks for it.
void WLXBulletinAlertViewController::willAnimateInLongLook() {
    WLXLOG(kCategory, 3, "{} will animate into long look", description());
    if (auto d = presenterDelegate()) d->requestLaunchAppSuspendedWithBulletinPresenter(*this);
}

void WLXBulletinAlertViewController::fadeInTimeLabel() {
    auto label = timeLabel();
    if (!label) return;
    ui::View::animate(kTimeLabelFadeDuration, [&] { label->setAlpha(1); });
}

void WLXBulletinAlertViewController::requestLaunch() {
    // Makes animateOutStyle choose the plain exit while the app comes up.
    launchAppDeactivating_ = true;
    auto d = presenterDelegate();
    std::optional<std::map<std::string, std::string>> options;
    // The page's header may name another app to open. Only a non-empty bundle identifier counts;
    // otherwise the delegate handles action type 1, without the URL and annotation.
    if (auto* q = quickLongLook()) options = q->headerActionLaunchOptions();
    auto value = [&](const char* key) -> std::optional<std::string> {
        if (!options) return std::nullopt;
        auto it = options->find(key);
        if (it == options->end()) return std::nullopt;
        return it->second;
    };
    auto bundle = value(WSISBulletinLongLookHeaderLaunchBundleIdentifierKey);
    if (!d) return;
    if (bundle && !bundle->empty())
        d->bulletinPresenterRequestLaunchApp(*this, *bundle, value(WSISBulletinLongLookHeaderLaunchURLKey),
                                             value(WUISBulletinLongLookHeaderLaunchAnnotationKey));
    else
        d->bulletinPresenterRequestHandleActionType(*this, 1);
}

// --- timers

bool WLXBulletinAlertViewController::isWakeToViewTimerRunning() const { return autoDismissTimer_ && autoDismissTimer_->isValid(); }

bool WLXBulletinAlertViewController::isLingerTimerScheduled() const { return lingerTimer_ && lingerTimer_->isScheduled(); }

double WLXBulletinAlertViewController::lingerTimerFireDate() const { return lingerTimer_ ? lingerTimer_->fireDate() : 0; }

void WLXBulletinAlertViewController::startWakeToViewTimer() {
    // A timer that was invalidated is not used again; each start replaces it with a new one, so an
    // old timer cannot fire beside it.
    if (autoDismissTimer_) autoDismissTimer_->invalidate();
    autoDismissTimer_ = std::make_shared<wlx::WLXPITimer>();
    autoDismissTimer_->setLeeway(kWakeToViewLeeway);
    autoDismissTimer_->setServiceIdentifier(kWLXBulletinAlertWakeToViewTimerIdentifier);
    auto weak = weakSelf();
    // Fires once. The reason is set before the delegate is told, because the dismissal that
    // follows reads it.
    autoDismissTimer_->schedule(wlx::WLXSWakeToViewBulletinAlertTimeOut, false, [weak](wlx::WLXPITimer&) {
        auto self = weak.lock();
        if (!self) return;
        self->dismissReason_ = kWLXBulletinDismissReasonAutoNotDisplayed;
        if (auto d = self->presenterDelegate()) d->bulletinPresenterDidAutoDismiss(*self, false);
    }, kestros::dispatch::Queue::main());
}

void WLXBulletinAlertViewController::cancelWakeToViewTimer() {
    if (autoDismissTimer_) autoDismissTimer_->invalidate();
}

void WLXBulletinAlertViewController::startLingerTimer() {
    // Created on the first start and then rescheduled for later ones. Its handler holds the
    // controller weakly, so the timer kept here does not form a cycle.
    if (!lingerTimer_) {
        auto weak = weakSelf();
        lingerTimer_ = wlx::WLXPIDispatchTimer::create(
            wlx::WLXSBulletinAlertAfterSleepGestureLingerTimeout, kLingerLeeway, kWLXBulletinAlertLingerTimerIdentifier,
            kestros::dispatch::Queue::main(), [weak] {
                auto self = weak.lock();
                if (!self) return;
                WLXLOG(kCategory, 3, "linger timer fired for {}", self->description());
                self->autoDismissByLinger();
            });
    }
    WLXLOG(kCategory, 3, "start linger timer for {}", description());
    // Rounded down to a whole second: at 1000.7 the sum is 1030.7 and the date is 1030, so the
    // wait is a little under 30 seconds.
    lingerTimer_->scheduleForDate(std::floor(now() + kLingerScheduleSeconds));
    // Kept apart from the fire date, so that a screen coming on can measure how long the alert has
    // really lingered.
    lingerTimerLastStart_ = now();
}

void WLXBulletinAlertViewController::cancelLingerTimer() {
    if (!isLingerTimerScheduled()) return;
    WLXLOG(kCategory, 3, "linger timer stopped for {}", description());
    lingerTimer_->cancel();
}

// Covers the case where the screen comes on after the timeout has passed but before the timer has
// fired. Returns true only if it dismissed the alert.
bool WLXBulletinAlertViewController::autoDismissIfReachedLingerTimeout() {
    if (!isLingerTimerScheduled() || !lingerTimerLastStart_) return false;
    if (now() - *lingerTimerLastStart_ < wlx::WLXSBulletinAlertAfterSleepGestureLingerTimeout) return false;
    // Cancelled before dismissing, so that the timer cannot dismiss the same alert a second time.
    lingerTimer_->cancel();
    autoDismissByLinger();
    return true;
}

// Reached from the timer and from the screen coming on. The view is hidden at once, so a returning
// screen does not show the old alert while it is being dismissed.
void WLXBulletinAlertViewController::autoDismissByLinger() {
    WLXLOG(kCategory, 3, "auto dismiss because bulletin alert reached linger timeout - {}", description());
    dismissReason_ = kWLXBulletinDismissReasonAutoLinger;
    view()->setAlpha(0);
    if (auto* q = quickLongLook()) q->prepareDismissal();
    if (auto d = presenterDelegate()) d->bulletinPresenterDidAutoDismiss(*this, true);
}

void WLXBulletinAlertViewController::startDwellTimer() {
    // The queued block cannot be withdrawn, so each start takes a new number. If a restart moves
    // it from 4 to 5, the block holding 4 finds a mismatch and does nothing.
    uint64_t generation = ++dwellGeneration_;
    dwellScheduled_ = true;
    auto weak = weakSelf();
    // A negative duration is treated as zero, so the dwell then ends on the next turn of the main
    // queue.
    double duration = std::max(0.0, dwellTimerDuration_);
    kestros::dispatch::Queue::main()->after(
        std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(duration)), [weak, generation] {
            auto self = weak.lock();
            if (!self || !self->dwellScheduled_ || self->dwellGeneration_ != generation) return;
            // Cleared before the event, so that a later change of the duration does not start a
            // finished dwell again.
            self->dwellScheduled_ = false;
            WLXLOG(kCategory, 3, "LL dwell timer fired, duration was set to {:f}", self->dwellTimerDuration_);
            self->stateChangedWithEvent(kWLXBulletinAlertEventDwellTimerExpired);
        });
}

void WLXBulletinAlertViewController::invalidateDwellTimer() {
    // Raising the number makes a waiting block stale, and clearing the flag keeps
    // setLLDwellTimerDuration from starting a new one.
    ++dwellGeneration_;
    dwellScheduled_ = false;
}

void WLXBulletinAlertViewController::broadcastContentUserActivity() {
    // The trailmark of an earlier dwell is withdrawn first, even if the factory has no new one to
    // offer.
    if (contentTrailmark_) {
        contentTrailmark_->invalidate();
        contentTrailmark_.reset();
    }
    if (!factory_) return;
    auto trailmark = factory_->userActivityTrailmark();
    if (!trailmark) return;
    // Adds the paired-device mark to the options the factory set, leaving its other entries in
    // place.
    kestros::plist::Dictionary options(trailmark->options());
    options.set(kestros::activity::TRKTrailmarkForPairedDeviceKey, true);
    trailmark->setOptions(options.freeze());
    contentTrailmark_ = trailmark;
    // If the view is not fully shown yet, viewDidAppear makes the trailmark current instead.
    if (viewFullyAppeared_ && appearanceState() == ui::AppearanceState::Appeared) contentTrailmark_->becomeCurrent();
}

// Posts the identifiers of the bulletins on view, the seed first and then those that joined it.
// Null bulletins are passed over silently, and those without an identifier with a warning.
void WLXBulletinAlertViewController::postLongLookNotification() {
    kestros::plist::Array ids;
    auto add = [&](const kestros::postrel::PSTBulletinPtr& b) {
        if (!b) return;
        if (b->bulletinID.empty()) {
            KESTROS_LOG(kestros::log::kWarning, "Warning: Bulletin ID is nil at -didPresentLongLookInQuickLongLookAlertView:");
            return;
        }
        ids.append(kestros::plist::Value(b->bulletinID));
    };
    if (auto item = bulletinAlertItem()) {
        add(item->seedBulletin());
        if (item->additionalBulletins())
            for (auto& b : *item->additionalBulletins()) add(b);
    }
    auto info = kestros::plist::Dictionary()
                    .set(WLXBulletinViewControllerPresentedLongLookNotificationBulletinIDsKey, ids.freeze())
                    .freeze();
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(WLXBulletinViewControllerPresentedLongLookNotification, nullptr, info);
}

// --- content controller delegate

void WLXBulletinAlertViewController::didTapIconInQuickLongLook(WUISBulletinQuickLongLookViewController& c) {
    stateChangedWithEvent(c.presentationMode() != 0 ? kWLXBulletinAlertEventLaunchRequested
                                                    : kWLXBulletinAlertEventQuickLookTapped);
}

void WLXBulletinAlertViewController::didTapLongLookContentInQuickLongLook(WUISBulletinQuickLongLookViewController& c) {
    if (c.presentationMode() == 1) stateChangedWithEvent(kWLXBulletinAlertEventLaunchRequested);
}

void WLXBulletinAlertViewController::didTapQuickLookInQuickLongLook(WUISBulletinQuickLongLookViewController&) {
    stateChangedWithEvent(kWLXBulletinAlertEventQuickLookTapped);
}

void WLXBulletinAlertViewController::didSwipeToDismissInQuickLongLook(WUISBulletinQuickLongLookViewController& c) {
    // Only a swipe on the long look counts as an active dismissal, reported to the factory and
    // handled as an action. In other modes the delegate is just asked to dismiss, and the recorded
    // reason stays as it was.
    if (c.presentationMode() == 1) {
        dismissReason_ = kWLXBulletinDismissReasonSwipedFromLongLook;
        bulletinActivelyDismissed();
        return;
    }
    if (auto d = presenterDelegate()) d->bulletinPresenterRequestDismiss(*this, true);
}

void WLXBulletinAlertViewController::didDismissActionMenuInQuickLongLook(WUISBulletinQuickLongLookViewController&) {
    dismissReason_ = kWLXBulletinDismissReasonActionMenuDismiss;
    bulletinActivelyDismissed();
}

void WLXBulletinAlertViewController::didPerformActionInQuickLongLook(WUISBulletinQuickLongLookViewController&) {
    // The reason must be in place before the delegate acts on the performed action, since the
    // dismissal uses it for the exit style and the counter.
    dismissReason_ = kWLXBulletinDismissReasonActionPerformed;
    if (auto d = presenterDelegate()) d->didPerformActionWithBulletinPresenter(*this);
}

void WLXBulletinAlertViewController::quickLongLookDidPresentMode(WUISBulletinQuickLongLookViewController&, uint32_t mode) {
    WLXBulletinPresenter::quickLongLookDidPresentMode(int(mode));
    // The delegate call and the notification are for the long look alone; other modes end with the
    // base class.
    if (mode != 1) return;
    if (auto d = presenterDelegate()) d->didPresentLongLookWithBulletinPresenter(*this);
    postLongLookNotification();
}

void WLXBulletinAlertViewController::quickLongLookDidScrollToContentOffset(WUISBulletinQuickLongLookViewController&,
                                                                          ui::Point offset) {
    WLXBulletinPresenter::quickLongLookDidScrollToContentOffset(offset);
}

void WLXBulletinAlertViewController::quickLongLookDidEndScrollingAtContentOffset(WUISBulletinQuickLongLookViewController&,
                                                                                ui::Point offset) {
    WLXBulletinPresenter::quickLongLookDidEndScrollingAtContentOffset(offset);
}

void WLXBulletinAlertViewController::willBeginDraggingInQuickLongLook(WUISBulletinQuickLongLookViewController&) {
    WLXBulletinPresenter::willBeginDraggingInQuickLongLook();
}

void WLXBulletinAlertViewController::requestDismissQuickLongLook(WUISBulletinQuickLongLookViewController&) {
    if (state_ == kWLXBulletinAlertStateNotShown) {
        // The entrance may still be on its way. The flag makes it complete without animating, and
        // the alpha keeps the alert from flashing up in the meantime.
        dismissRequestedBeforeTransitionIn_ = true;
        view()->setAlpha(0);
    }
    if (auto d = presenterDelegate()) d->bulletinPresenterRequestDismiss(*this, true);
}

void WLXBulletinAlertViewController::usePlainAnimationOnDismissalForQuickLongLook(WUISBulletinQuickLongLookViewController&) {
    shouldAnimateOutPlain_ = true;
}

void WLXBulletinAlertViewController::requestReloadHeaderForQuickLongLookViewController(
    WUISBulletinQuickLongLookViewController& c, bool, std::function<void()> completion) {
    auto page = std::dynamic_pointer_cast<WUISBulletinQuickLongLookViewController>(c.shared());
    // Without a shared page or a builder nothing can be reloaded, but the caller still gets its
    // completion.
    if (!page || !WLXBulletinUIBuilder::exists()) {
        if (completion) completion();
        return;
    }
    WLXBulletinUIBuilder::sharedInstance()->setupHeaderInQuickLongLook(page, bulletinAlertItem(), std::move(completion));
}

// Shared by the swipe and the action menu. Callers set dismissReason_ first, because the
// delegate's handling can lead to the dismissal that reads it.
void WLXBulletinAlertViewController::bulletinActivelyDismissed() {
    if (auto d = presenterDelegate()) d->bulletinPresenterRequestHandleActionType(*this, 8);
    if (factory_) factory_->presentationActivelyDismissed();
}

// --- client factory delegate

void WLXBulletinAlertViewController::clientFactoryRequestsDismissal(WUISBulletinClientFactory& factory) {
    // A factory that does not belong to this alert must not be able to dismiss it.
    if (&factory != factory_.get()) return;
    auto* q = quickLongLook();
    if (q) {
        q->prepareDismissal();
        requestDismissQuickLongLook(*q);
        return;
    }
    // The same early-dismissal handling as in requestDismissQuickLongLook, repeated for content
    // that is not a quick/long look page.
    if (state_ == kWLXBulletinAlertStateNotShown) {
        dismissRequestedBeforeTransitionIn_ = true;
        view()->setAlpha(0);
    }
    if (auto d = presenterDelegate()) d->bulletinPresenterRequestDismiss(*this, true);
}

void WLXBulletinAlertViewController::clientFactoryRequestsInvalidateActionItems(WUISBulletinClientFactory& factory) {
    if (&factory != factory_.get()) return;
    // Detached first, so that a choice still coming from the old menu no longer reaches this
    // alert. Then a new menu is built and handed to the page.
    if (actionMenu_) actionMenu_->setDelegate({});
    initActionMenu();
    if (actionMenu_)
        if (auto* q = quickLongLook()) q->setActionMenu(actionMenu_);
}

unsigned WLXBulletinAlertViewController::audioFeedbackAllowedForClientFactory(WUISBulletinClientFactory&) {
    auto d = presenterDelegate();
    // Without a presenter to ask, no feedback is allowed.
    return d ? d->audioFeedbackAllowedForBulletinPresenter(*this) : ui::WUISAlertAudioFeedbackNone;
}

void WLXBulletinAlertViewController::clientFactoryDidPerformAction(WUISBulletinClientFactory& factory) {
    clientFactoryDidPerformActionShouldAnimateAction(factory, true);
}

void WLXBulletinAlertViewController::clientFactoryDidPerformActionShouldAnimateAction(WUISBulletinClientFactory&, bool animate) {
    // The plain exit takes precedence in animateOutStyle over the long look style that the
    // performed action would otherwise get.
    if (!animate) shouldAnimateOutPlain_ = true;
    dismissReason_ = kWLXBulletinDismissReasonActionPerformed;
    if (auto d = presenterDelegate()) d->didPerformActionWithBulletinPresenter(*this);
}

std::shared_ptr<ui::ViewController> WLXBulletinAlertViewController::clientFactoryGetAlertViewController(
    WUISBulletinClientFactory* factory) {
    return factory ? std::static_pointer_cast<ui::ViewController>(self()) : nullptr;
}

ui::ViewPtr WLXBulletinAlertViewController::clientFactoryGetTimeLabel(WUISBulletinClientFactory* factory) {
    // The pointer is only tested for null. view() is then called for its effect alone, before the
    // label is read.
    if (!factory) return nullptr;
    (void)view();
    return timeLabel();
}

ui::ViewPtr WLXBulletinAlertViewController::clientFactoryGetBackgroundView(WUISBulletinClientFactory* factory) {
    if (!factory) return nullptr;
    (void)view();
    return backgroundView();
}

// --- action menu delegate

void WLXBulletinAlertViewController::bulletinActionMenuDidSelectItem(WUISBulletinActionMenu&, const VUKActionItem& item) {
    item.choose();
}

void WLXBulletinAlertViewController::didDismissBulletinActionMenu(WUISBulletinActionMenu&) {
    dismissReason_ = kWLXBulletinDismissReasonActionMenuDismiss;
    bulletinActivelyDismissed();
}

// --- text reply

void WLXBulletinAlertViewController::clientFactoryRequestsTextInputWithCompletion(WUISBulletinClientFactory& factory,
                                                                                 TextInputCompletion completion) {
    // A reply is possible only from a long look, including one whose screen has gone dark.
    // Otherwise the caller is told 0 with no text, the same answer as for a cancelled reply.
    if (state_ != kWLXBulletinAlertStateLongLook && state_ != kWLXBulletinAlertStateLongLookDwelt &&
        state_ != kWLXBulletinAlertStateLongLookScreenOff) {
        if (completion) completion(0, std::nullopt);
        return;
    }
    auto picker = std::make_shared<VUKQuickboardMessageViewController>(
        std::weak_ptr<VUKQuickboardViewControllerDelegate>(self()), 0);
    picker->setConfirmationType(1);
    auto weak = weakSelf();
    // The picker is held by the callback, because nothing else owns it until presentQuickboard
    // stores it.
    factory.textReplySuggestionsForLanguage(picker->primaryLanguage(), [weak, picker, completion](std::vector<std::string> suggestions) {
        // Moves to the main queue whatever queue the factory answers on, since the rest touches
        // views and this controller's fields.
        kestros::dispatch::Queue::main()->async([weak, picker, completion, suggestions = std::move(suggestions)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            picker->setMessages(std::move(suggestions));
            if (auto old = self->quickboardController_) {
                // A keyboard still on screen has to leave before the next one is presented, so the
                // new one waits for its dismissal.
                old->dismissViewController(true, [weak, picker, completion] {
                    if (auto self = weak.lock()) self->presentQuickboard(picker, completion);
                });
                return;
            }
            self->presentQuickboard(picker, completion);
        });
    });
}

void WLXBulletinAlertViewController::presentQuickboard(const VUKQuickboardMessageViewControllerPtr& picker,
                                                       TextInputCompletion completion) {
    quickboardController_ = picker;
    // Held until the wearer enters text or cancels; whichever comes first takes it out and runs
    // it.
    textInputCompletion_ = std::move(completion);
    // Over this alert, which stays up underneath while the wearer replies.
    picker->setModalPresentationStyle(ui::kModalPresentationOverCurrentContext);
    setDefinesPresentationContext(true);
    presentViewController(picker, true);
}

void WLXBulletinAlertViewController::dismissQuickboard(std::function<void()> done) {
    // Taken out of the field before the dismissal, so that suggestions arriving late find no
    // keyboard to update. done runs after the dismissal, or at once if there was none.
    auto picker = std::move(quickboardController_);
    quickboardController_.reset();
    if (picker)
        picker->dismissViewController(true, std::move(done));
    else if (done)
        done();
    if (auto* q = quickLongLook()) q->quickboardDidDismissed();
}

void WLXBulletinAlertViewController::quickboardTextEntered(VUKQuickboardMessageViewController&, const std::string& text) {
    auto weak = weakSelf();
    // The answer is delivered only after the keyboard has gone, so whatever the receiver does next
    // does not meet it on screen.
    dismissQuickboard([weak, text] {
        auto self = weak.lock();
        if (!self || !self->textInputCompletion_) return;
        // The typed text is wrapped twice: a response dictionary inside a context dictionary,
        // which is then encoded as XML text.
        auto response = kestros::plist::Dictionary().set(kPSTNotificationActionTypedTextResponseKey, text).freeze();
        auto context =
            kestros::plist::Dictionary().set(kPSTBulletinContextNotificationActionUserResponseInfoKey, response).freeze();
        // Moved out and cleared before the call, so it can run only once, and a new request made
        // from inside it is not wiped out afterwards.
        auto completion = std::move(self->textInputCompletion_);
        self->textInputCompletion_ = nullptr;
        auto xml = kestros::plist::encodeXml(context);
        // 1 reports an entered reply. If the encoding fails, it is still reported but carries no
        // text.
        completion(1, xml ? std::optional<std::string>(*xml) : std::nullopt);
    });
}

void WLXBulletinAlertViewController::quickboardInputCancelled(VUKQuickboardMessageViewController&) {
    auto weak = weakSelf();
    dismissQuickboard([weak] {
        auto self = weak.lock();
        if (!self || !self->textInputCompletion_) return;
        auto completion = std::move(self->textInputCompletion_);
        self->textInputCompletion_ = nullptr;
        completion(0, std::nullopt);
    });
}

void WLXBulletinAlertViewController::quickboardLanguageDidChange(VUKQuickboardMessageViewController&, const std::string& language) {
    if (!factory_) return;
    auto weak = weakSelf();
    factory_->textReplySuggestionsForLanguage(language, [weak, language](std::vector<std::string> suggestions) {
        kestros::dispatch::Queue::main()->async([weak, language, suggestions = std::move(suggestions)]() mutable {
            auto self = weak.lock();
            if (!self || !self->quickboardController_) return;
            // The wearer may have switched again while the factory was working. Suggestions asked
            // for in English are dropped if the keyboard is now in French.
            if (self->quickboardController_->primaryLanguage() == language)
                self->quickboardController_->setMessages(std::move(suggestions));
        });
    });
}

// --- assistant context

std::optional<std::string> WLXBulletinAlertViewController::createVeloraContext() {
    if (auto* p = dynamic_cast<WUISVeloraContextProvider*>(contentController().get()))
        if (auto c = p->createVeloraContext()) return c;
    // Casting a null factory gives null, so an alert without one falls through to no context.
    if (auto* p = dynamic_cast<WUISVeloraContextProvider*>(factory_.get())) return p->createVeloraContext();
    return std::nullopt;
}

}  // namespace whirlex
