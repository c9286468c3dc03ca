#pragma once

// The view controller of a bulletin alert: it shows the quick look of the primary page a client
// factory made for the alert item and moves on to the long look, decides when the alert goes
// away by itself (never seen, or left lingering after the screen went off), and reports to the
// bulletin alert provider (its presenter delegate) and to the factory. Background, time label,
// idle time and the dismissal animations are those of every notification-style alert. The header
// info is what the header of a quick/long-look page shows.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Whirlex/Alerts/WLXBulletinAlertItem.h"
#include "Whirlex/Alerts/WLXBulletinPresenter.h"
#include "Whirlex/Alerts/WUISBulletinQuickLongLook.h"
#include "Whirlex/Notifications/WUISBulletinClientFactory.h"
#include "Whirlex/Notifications/WUISQuickLongLook.h"
#include "Whirlex/UITriggers/WLXVeloraServices.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Quickboard.h"

namespace kestros::wlx {
class WLXPITimer;
class WLXPIDispatchTimer;
}  // namespace kestros::wlx

namespace whirlex {

// The text-reply picker is the toolkit's.
using kestros::ui::VUKQuickboardMessageViewController;
using kestros::ui::VUKQuickboardMessageViewControllerPtr;
using kestros::ui::VUKQuickboardViewControllerDelegate;

// Custom info keys of a quick/long-look page besides the icon (values: std::string for texts,
// kestros::ui::Color for colours, kestros::ui::ImagePtr for icons, int64_t for the corners).
inline constexpr const char* WUISBulletinQuickLookSubtitleKey = "WUISBulletinQuickLookSubtitleKey";
inline constexpr const char* WUISBulletinQuickLookSubtitleColorKey = "WUISBulletinQuickLookSubtitleColorKey";
inline constexpr const char* WUISBulletinLongLookTitleKey = "WUISBulletinLongLookTitleKey";
inline constexpr const char* WUISBulletinLongLookTitleColorKey = "WUISBulletinLongLookTitleColorKey";
inline constexpr const char* WUISBulletinLongLookIconKey = "WUISBulletinLongLookIconKey";
inline constexpr const char* WUISBulletinLongLookPlatterColorKey = "WUISBulletinLongLookPlatterColorKey";
inline constexpr const char* WUISBulletinLongLookHeaderRoundedCornersKey = "WUISBulletinLongLookHeaderRoundedCornersKey";

// The UI services' timings of a bulletin alert (seconds).
// (The quick-look and long-look presentation times are the UI services' own, beside the page interface.)
inline constexpr double WUISBulletinLongLookDwellingTimeout = 2.0;

// Posted on the plug-in interface's weak centre when a bulletin alert showed its long look; the
// user info holds the bulletin identifiers (a vector of strings) under the key.
inline constexpr const char* WLXBulletinViewControllerPresentedLongLookNotification =
    "WLXBulletinViewControllerPresentedLongLookNotification";
inline constexpr const char* WLXBulletinViewControllerPresentedLongLookNotificationBulletinIDsKey =
    "WLXBulletinViewControllerPresentedLongLookNotificationBulletinIDsKey";

// The context of a text reply: a dictionary under this key holding the typed text under the next.
inline constexpr const char* kPSTBulletinContextNotificationActionUserResponseInfoKey = "userResponseInfo";
inline constexpr const char* kPSTNotificationActionTypedTextResponseKey = "typedText";

// The shell's preference that keeps bulletin alerts in their quick look.
inline constexpr const char* kWLXNotificationPrivacyKey = "NotificationPrivacy";

// Kernel trace code of a bulletin alert first shown with the screen on.
inline constexpr uint32_t kWLXBulletinAlertDisplayedTraceCode = 0x2BB801B0;

inline constexpr const char* kWLXBulletinAlertWakeToViewTimerIdentifier =
    "com.quillon.whirlex.bulletin.alert.autodismiss.beforeDisplay";
inline constexpr const char* kWLXBulletinAlertLingerTimerIdentifier =
    "com.quillon.whirlex.bulletin.alert.autodismiss.afterDisplay";

enum WLXBulletinAlertState : uint32_t {
    kWLXBulletinAlertStateNotShown = 0,
    kWLXBulletinAlertStateAwaitingScreen = 1,
    kWLXBulletinAlertStateAnimatingIn = 2,
    kWLXBulletinAlertStateQuickLook = 3,
    kWLXBulletinAlertStateAnimatingToLongLook = 4,
    kWLXBulletinAlertStateLongLook = 5,
    kWLXBulletinAlertStateLongLookDwelt = 6,
    kWLXBulletinAlertStateLongLookScreenOff = 7,
};

enum WLXBulletinAlertEvent : uint32_t {
    kWLXBulletinAlertEventPresentedScreenOff = 0,
    kWLXBulletinAlertEventAppearedWithoutAnimation = 1,
    kWLXBulletinAlertEventPresentAnimationBegan = 2,
    kWLXBulletinAlertEventQuickLookPresented = 3,
    kWLXBulletinAlertEventLongLookPresented = 4,
    kWLXBulletinAlertEventBacklightWillTurnOn = 5,
    kWLXBulletinAlertEventBacklightDidTurnOn = 6,
    kWLXBulletinAlertEventBacklightDidTurnOff = 7,
    kWLXBulletinAlertEventLaunchRequested = 8,
    kWLXBulletinAlertEventQuickLookTapped = 9,
    kWLXBulletinAlertEventDwellTimerExpired = 10,
};

enum WLXBulletinDismissReason : uint32_t {
    kWLXBulletinDismissReasonAutoNotDisplayed = 0,
    kWLXBulletinDismissReasonAutoLinger = 1,
    kWLXBulletinDismissReasonCrownPress = 2,
    kWLXBulletinDismissReasonSwipedFromLongLook = 3,
    kWLXBulletinDismissReasonActionPerformed = 4,
    kWLXBulletinDismissReasonActionMenuDismiss = 5,
    kWLXBulletinDismissReasonOther = 6,
};

enum WLXBulletinAnimateInStyle : uint32_t {
    kWLXBulletinAnimateInStyleNone = 0,
    kWLXBulletinAnimateInStyleQuickLook = 1,
    kWLXBulletinAnimateInStyleLongLook = 2,
};

enum WLXBulletinDisappearance : uint32_t {
    kWLXBulletinDisappearanceNone = 0,
    kWLXBulletinDisappearanceCovered = 1,
    kWLXBulletinDisappearanceRemoved = 2,
};

// Animate-out styles, as the notification-style alerts run them: 0 slide down, 1 plain, 2 fade,
// 3 the long look's dismiss animation, 4 none.
enum WLXAlertAnimateOutStyle : uint32_t {
    kWLXAlertAnimateOutStyleSlideDown = kWLXAlertAnimateOutSlideDown,
    kWLXAlertAnimateOutStylePlain = kWLXAlertAnimateOutFadeContent,
    kWLXAlertAnimateOutStyleFade = kWLXAlertAnimateOutSwipedAway,
    kWLXAlertAnimateOutStyleLongLookDismiss = kWLXAlertAnimateOutAfterAction,
    kWLXAlertAnimateOutStyleNone = kWLXAlertAnimateOutImmediately,
};

// The usage counter a deactivation adds to, by dismiss reason.
const char* WLXBulletinAlertDismissCounterForReason(uint32_t reason);

// What the header of a bulletin's quick/long-look page shows.
class WLXBulletinHeaderInfo : public WUISAlertHeaderViewDataSource {
public:
    // With the long look's shared layout attributes.
    WLXBulletinHeaderInfo(WLXBulletinAlertItemPtr bulletin, WUISCustomInfo customInfo);
    WLXBulletinHeaderInfo(WLXBulletinAlertItemPtr bulletin, WUISCustomInfo customInfo,
                          const WUISBulletinLongLookLayoutAttributes& defaultLayoutAttributes)
        : bulletin_(std::move(bulletin)), customInfo_(std::move(customInfo)), defaultLayoutAttributes_(&defaultLayoutAttributes) {}
    const WLXBulletinAlertItemPtr& bulletin() const { return bulletin_; }
    const WUISCustomInfo& customInfo() const { return customInfo_; }
    // The quick-look icon of the custom info.
    kestros::ui::ImagePtr icon() const;

    bool isCoalesced() const;
    size_t bulletinCount() const;
    std::string titleForHeaderView() const;
    kestros::ui::Color titleColorForHeaderView() const { return kestros::ui::Color::whiteColor(); }
    std::string subtitleForHeaderView() const;
    kestros::ui::Color subtitleColorForHeaderView() const;
    kestros::ui::ImagePtr iconForHeaderView() const { return icon(); }
    std::string longLookTitleForHeaderView() const;
    kestros::ui::Color longLookTitleColorForHeaderView() const;
    kestros::ui::ImagePtr longLookIconForHeaderView() const;
    std::optional<kestros::ui::Color> longLookPlatterColorForHeaderView() const;
    int64_t roundedCornersForHeaderView() const;
    const WUISBulletinLongLookLayoutAttributes& defaultLayoutAttributes() const { return *defaultLayoutAttributes_; }

    // As the header view asks (no icon type of its own).
    std::string titleForHeaderView(WUISAlertHeaderView&) override { return titleForHeaderView(); }
    kestros::ui::Color titleColorForHeaderView(WUISAlertHeaderView&) override { return titleColorForHeaderView(); }
    std::string subtitleForHeaderView(WUISAlertHeaderView&) override { return subtitleForHeaderView(); }
    kestros::ui::Color subtitleColorForHeaderView(WUISAlertHeaderView&) override { return subtitleColorForHeaderView(); }
    kestros::ui::ImagePtr iconForHeaderView(WUISAlertHeaderView&) override { return iconForHeaderView(); }
    std::string longLookTitleForHeaderView(WUISAlertHeaderView&) override { return longLookTitleForHeaderView(); }
    kestros::ui::Color longLookTitleColorForHeaderView(WUISAlertHeaderView&) override { return longLookTitleColorForHeaderView(); }
    kestros::ui::ImagePtr longLookIconForHeaderView(WUISAlertHeaderView&) override { return longLookIconForHeaderView(); }
    std::optional<kestros::ui::Color> longLookPlatterColorForHeaderView(WUISAlertHeaderView&) override {
        return longLookPlatterColorForHeaderView();
    }
    int64_t roundedCornersForHeaderView(WUISAlertHeaderView&) override { return roundedCornersForHeaderView(); }

private:
    WLXBulletinAlertItemPtr bulletin_;
    WUISCustomInfo customInfo_;
    // The shared attributes unless the creator gave others; they outlive the header info.
    const WUISBulletinLongLookLayoutAttributes* defaultLayoutAttributes_;
};

class WLXBulletinAlertViewController : public WLXBulletinPresenter,
                                       public WUISBulletinClientFactoryExtensionDelegate,
                                       public WUISBulletinActionMenuDelegate,
                                       public WUISBulletinQuickLongLookViewControllerDelegate,
                                       public VUKQuickboardViewControllerDelegate,
                                       public WUISVeloraContextProvider {
public:
    // 1: the quick look.
    static constexpr int64_t kAnimationStyleQuickLook = kWLXBulletinAnimateInStyleQuickLook;

    // Wires itself as the factory's (and its extension's) delegate, the page's quick-long-look
    // delegate and the action menu's delegate.
    static std::shared_ptr<WLXBulletinAlertViewController> create(WLXBulletinAlertItemPtr bulletin,
                                                                  WUISBulletinClientFactoryPtr clientFactory,
                                                                  WUISBulletinPrimaryPagePresentationPtr primaryPagePresentation,
                                                                  int64_t animationStyle);
    ~WLXBulletinAlertViewController() override;

    const WLXBulletinAlertItemPtr& bulletin() const { return bulletinAlertItem(); }
    const WUISBulletinClientFactoryPtr& clientFactory() const { return factory_; }
    const WUISBulletinPrimaryPagePresentationPtr& primaryPagePresentation() const { return page_; }
    int64_t animationStyle() const { return animateInStyle_; }
    const WUISBulletinActionMenuPtr& actionMenu() const { return actionMenu_; }

    uint32_t state() const { return state_; }
    uint32_t dismissReason() const { return dismissReason_; }
    uint32_t disappearance() const { return disappearance_; }
    bool isEligibleForDND() const { return isEligibleForDND_; }
    bool launchAppDeactivating() const { return launchAppDeactivating_; }
    bool dismissRequestedBeforeTransitionIn() const { return dismissRequestedBeforeTransitionIn_; }
    bool shouldAnimateOutPlain() const { return shouldAnimateOutPlain_; }
    double dwellTimerDuration() const { return dwellTimerDuration_; }
    bool isDwellTimerRunning() const { return dwellScheduled_; }
    bool isWakeToViewTimerRunning() const;
    const std::shared_ptr<kestros::wlx::WLXPITimer>& wakeToViewTimer() const { return autoDismissTimer_; }
    const std::shared_ptr<kestros::wlx::WLXPIDispatchTimer>& lingerTimer() const { return lingerTimer_; }
    bool isLingerTimerScheduled() const;
    // Wall-clock seconds of the next linger firing (while scheduled).
    double lingerTimerFireDate() const;
    std::optional<double> lingerTimerLastStart() const { return lingerTimerLastStart_; }
    // Its observations of the three backlight notifications; empty while it does not observe.
    const std::vector<kestros::notify::ObserverToken>& backlightObservations() const { return backlightObservers_; }
    const std::shared_ptr<kestros::activity::UserActivity>& contentTrailmark() const { return contentTrailmark_; }
    const VUKQuickboardMessageViewControllerPtr& quickboardController() const { return quickboardController_; }

    // --- presenter
    void setLastUpdated(double t) override;
    void updateWithBulletin(const WLXBulletinAlertItemPtr& item, const kestros::ui::ImagePtr& icon) override;
    bool didPresentLongLook() const override;
    void setLightsAndSirensPlayed(bool v) override;
    void setPresentingAnimationStyle(int style) override;
    bool lightsAndSirensPlayedRecently() const override;
    void bulletinWillBeDismissedWithCompletion(std::function<void()> completion) override;
    std::set<std::string> alertSuppressionContexts() const override;
    void setLLDwellTimerDuration(double d) override;
    bool playClientFactorySound() override;
    bool shouldClearBulletinsAfterDismissal() const override;
    bool factorySupportsAsync() const override;
    bool autoDismissIfReachedLingerTimeout() override;
    bool shouldDismissOnModifyBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) const override;

    // --- alert life cycle
    void activate() override;
    void deactivate() override;
    void setHasBeenDisplayedWhileBacklightOn(bool displayed) override;
    bool allowAutoDismissAfterBacklightOff() const override { return false; }
    bool allowAutoDismissByCoverGesture() const override { return true; }
    unsigned allowedAudioFeedbackByOtherAlerts() const override;
    void willBeDismissedByCrownPress() override;
    void backgroundDidChange() override;
    // The base class's transitions: in when nothing is shown yet and no dismissal came first;
    // out in the style of the dismiss reason, leaving the container at the end.
    void animateInForInitialTransition(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;
    void animateOut(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;
    void animateInPostTransitionIfNeeded() override;
    unsigned animateOutStyle() const override;
    std::string description() const override;
    bool isDNDAlertViewController() const override { return true; }
    bool canBeSilencedByDND() const override;

    // --- view
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    std::string className() const override { return "WLXBulletinAlertViewController"; }

    // --- content controller delegate
    void didTapIconInQuickLongLook(WUISBulletinQuickLongLookViewController& c) override;
    void didTapLongLookContentInQuickLongLook(WUISBulletinQuickLongLookViewController& c) override;
    void didTapQuickLookInQuickLongLook(WUISBulletinQuickLongLookViewController& c) override;
    void didSwipeToDismissInQuickLongLook(WUISBulletinQuickLongLookViewController& c) override;
    void didDismissActionMenuInQuickLongLook(WUISBulletinQuickLongLookViewController& c) override;
    void didPerformActionInQuickLongLook(WUISBulletinQuickLongLookViewController& c) override;
    void quickLongLookDidPresentMode(WUISBulletinQuickLongLookViewController& c, uint32_t mode) override;
    void quickLongLookDidScrollToContentOffset(WUISBulletinQuickLongLookViewController& c, kestros::ui::Point offset) override;
    void quickLongLookDidEndScrollingAtContentOffset(WUISBulletinQuickLongLookViewController& c,
                                                     kestros::ui::Point offset) override;
    void willBeginDraggingInQuickLongLook(WUISBulletinQuickLongLookViewController& c) override;
    void requestDismissQuickLongLook(WUISBulletinQuickLongLookViewController& c) override;
    void usePlainAnimationOnDismissalForQuickLongLook(WUISBulletinQuickLongLookViewController& c) override;
    bool isQuickboardPresented() const override { return quickboardController_ != nullptr; }
    void requestReloadHeaderForQuickLongLookViewController(WUISBulletinQuickLongLookViewController& c, bool isLongLook,
                                                           std::function<void()> completion) override;

    // --- client factory delegate
    void clientFactoryRequestsTextInputWithCompletion(WUISBulletinClientFactory& factory,
                                                      TextInputCompletion completion) override;
    void clientFactoryDidPerformAction(WUISBulletinClientFactory& factory) override;
    void clientFactoryRequestsDismissal(WUISBulletinClientFactory& factory) override;
    void clientFactoryRequestsInvalidateActionItems(WUISBulletinClientFactory& factory) override;
    unsigned audioFeedbackAllowedForClientFactory(WUISBulletinClientFactory& factory) override;
    void clientFactoryDidPerformActionShouldAnimateAction(WUISBulletinClientFactory& factory, bool animate) override;
    std::shared_ptr<kestros::ui::ViewController> clientFactoryGetAlertViewController(WUISBulletinClientFactory* factory) override;
    kestros::ui::ViewPtr clientFactoryGetTimeLabel(WUISBulletinClientFactory* factory) override;
    kestros::ui::ViewPtr clientFactoryGetBackgroundView(WUISBulletinClientFactory* factory) override;

    // --- action menu delegate
    void bulletinActionMenuDidSelectItem(WUISBulletinActionMenu& menu, const VUKActionItem& item) override;
    void didDismissBulletinActionMenu(WUISBulletinActionMenu& menu) override;

    // --- text-reply picker delegate
    void quickboardTextEntered(VUKQuickboardMessageViewController& quickboard, const std::string& text) override;
    void quickboardInputCancelled(VUKQuickboardMessageViewController& quickboard) override;
    void quickboardLanguageDidChange(VUKQuickboardMessageViewController& quickboard, const std::string& language) override;

    // --- assistant context
    std::optional<std::string> createVeloraContext() override;

    // Runs one event through the presentation state machine.
    void stateChangedWithEvent(uint32_t event);

    WLXBulletinAlertViewController(WLXBulletinAlertItemPtr bulletin, WUISBulletinClientFactoryPtr clientFactory,
                                   WUISBulletinPrimaryPagePresentationPtr primaryPagePresentation, int64_t animationStyle);

private:
    std::shared_ptr<WLXBulletinAlertViewController> self();
    std::weak_ptr<WLXBulletinAlertViewController> weakSelf();
    void wireDelegates();
    WUISBulletinQuickLongLookViewController* quickLongLook() const;
    uint32_t contentPresentationMode() const;
    static bool screenOn();
    static bool screenWillBeOn();
    static bool bulletinSuppressesMessageForPrivacy();
    bool shouldAnimateLongLookDuringTransition() const;

    void animateInPostTransitioning();
    // The quick look is in: move on to the long look unless privacy keeps it in the quick look.
    void quickLookDidAnimateIn(std::function<void()> done);
    void animateToLongLook(std::function<void()> done);
    void willAnimateInLongLook();
    void fadeInTimeLabel();
    void requestLaunch();

    void startWakeToViewTimer();
    void cancelWakeToViewTimer();
    void startLingerTimer();
    void cancelLingerTimer();
    void autoDismissByLinger();
    void startDwellTimer();
    void invalidateDwellTimer();
    void broadcastContentUserActivity();
    void postLongLookNotification();

    void initActionMenu();
    void bulletinActivelyDismissed();
    void returnFromScreenOffOnReappearance();
    void observeBacklight();
    void stopObservingBacklight();
    void presentQuickboard(const VUKQuickboardMessageViewControllerPtr& picker, TextInputCompletion completion);
    void dismissQuickboard(std::function<void()> done);

    WUISBulletinClientFactoryPtr factory_;
    WUISBulletinPrimaryPagePresentationPtr page_;

    std::shared_ptr<kestros::activity::UserActivity> contentTrailmark_;
    std::shared_ptr<kestros::wlx::WLXPITimer> autoDismissTimer_;
    bool sirened_ = false;
    std::optional<double> lastSirened_;
    uint32_t animateInStyle_ = kWLXBulletinAnimateInStyleQuickLook;
    std::optional<double> lingerTimerLastStart_;
    std::shared_ptr<kestros::wlx::WLXPIDispatchTimer> lingerTimer_;
    bool dwellScheduled_ = false;
    uint64_t dwellGeneration_ = 0;
    double dwellTimerDuration_ = WUISBulletinLongLookDwellingTimeout;
    bool isEligibleForDND_ = true;
    uint32_t disappearance_ = kWLXBulletinDisappearanceNone;
    bool launchAppDeactivating_ = false;
    bool dismissRequestedBeforeTransitionIn_ = false;
    bool shouldAnimateOutPlain_ = false;
    uint32_t dismissReason_ = kWLXBulletinDismissReasonOther;
    WUISBulletinActionMenuPtr actionMenu_;
    uint32_t state_ = kWLXBulletinAlertStateNotShown;
    TextInputCompletion textInputCompletion_;
    VUKQuickboardMessageViewControllerPtr quickboardController_;
    std::vector<kestros::notify::ObserverToken> backlightObservers_;
    bool viewFullyAppeared_ = false;
};
using WLXBulletinAlertViewControllerPtr = std::shared_ptr<WLXBulletinAlertViewController>;

}  // namespace whirlex
