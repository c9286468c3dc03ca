#pragma once

// The one view controller that shows the clock face. The shell moves its view between windows
// and parents (the tile, the lock screen, the launcher's zoom), so it tracks the window its view
// is in; the clock window manager turns that window, and the alert presentation notices, into the
// clock assertions of the window nodes.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Whirlex/Glances/WLXClockDataProvider.h"
#include "Whirlex/Glances/WLXClockManager.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UI/Hexton/Views/PKCClockFaceKit.h"
#include "Whirlex/UITriggers/WLXVeloraServices.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace kestros::postrel {
struct PSTBulletin;
}
namespace kestros::dispatch {
class TimerSource;
}

namespace whirlex {

// The clock-face kit's notifications of the face's look changing enough to redraw what copies it.
inline constexpr const char* kPKCClockSignificantAppearanceChangeNotification = "PKCClockSignificantAppearanceChangeNotification";

class PKCClockWindowTrackingView;

// What normally holds the clock (the tile) and lends it to the lock screen.
class PKCClockContainerViewController {
public:
    virtual ~PKCClockContainerViewController() = default;
    // Gives the clock up and answers it.
    virtual kestros::ui::ViewControllerPtr detachClock() = 0;
    // Takes it back.
    virtual void restoreClock() = 0;
};

class PKCClockWindowTrackingViewDelegate {
public:
    virtual ~PKCClockWindowTrackingViewDelegate() = default;
    virtual void windowTrackingViewDidMoveToWindow(PKCClockWindowTrackingView& view, const kestros::ui::WindowPtr& window) = 0;
};

// A zero-sized view that reports every window its superview's tree moves into (or out of).
class PKCClockWindowTrackingView : public kestros::ui::View {
public:
    static std::shared_ptr<PKCClockWindowTrackingView> create();
    void setDelegate(std::weak_ptr<PKCClockWindowTrackingViewDelegate> d) { delegate_ = std::move(d); }
    void didMoveToWindow() override;
    std::string className() const override { return "PKCClockWindowTrackingView"; }

protected:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    PKCClockWindowTrackingView() : View(kestros::ui::Rect{}) {}

private:
    std::weak_ptr<PKCClockWindowTrackingViewDelegate> delegate_;
};

class PKCClockViewController : public kestros::ui::ViewController,
                               public WLXSharedComponent<PKCClockViewController>,
                               public WLXClockUpdating,
                               public WLXClockSlowModeClock,
                               public PKCClockWindowTrackingViewDelegate,
                               public WUISVeloraContextProvider {
public:
    static constexpr const char* kComponentName = "PKCClockViewController";
    static std::shared_ptr<PKCClockViewController> sharedClockViewController() { return sharedInstance(); }
    static constexpr const char* kMotionEffectsSuspensionReason = "BecauseClockIsTheOnlyParallaxClientInWhirlex";
    using StatusViewControllerFactory = std::function<kestros::ui::ViewControllerPtr()>;
    // A face whose status area is made by the factory (tests; the shared one uses the face status).
    static std::shared_ptr<PKCClockViewController> createWithStatusViewControllerFactory(StatusViewControllerFactory f);
    ~PKCClockViewController() override;

    void viewDidLoad() override;
    std::string className() const override { return "PKCClockViewController"; }
    const kestros::ui::ViewControllerPtr& statusViewController() const { return statusViewController_; }
    // The time the face draws: the device clock's local time, "HH:MM", kept current at every
    // minute's turn.
    static std::string timeText();
    const std::shared_ptr<kestros::ui::Label>& timeLabel() const { return timeLabel_; }

    // The kit's pause, then the shell's own bookkeeping: motion effects stay suspended while the
    // face is paused, and the face stays marked paused while the screen will be dark.
    void setPauseReasons(const std::set<std::string>& reasons) override;
    bool isClockPaused() const { return clockPaused_; }
    // The kit's state: paused while it was given a non-empty set.
    bool isPaused() const { return !kitPauseReasons_.empty(); }
    const std::set<std::string>& pauseReasons() const { return kitPauseReasons_; }
    // The toolkit's motion-effect suspensions held by the face.
    const std::multiset<std::string>& motionEffectSuspensions() const { return motionSuspensions_; }
    int motionEffectRecentres() const { return motionRecentres_; }

    void windowTrackingViewDidMoveToWindow(PKCClockWindowTrackingView& view, const kestros::ui::WindowPtr& window) override;

    // The voice assistant's context: only while the face appears, is in a window and at most one
    // alert is on screen.
    std::optional<std::string> createVeloraContext() override;

    // The applications behind the current face's complications, as the face reports them: the
    // active definitions of the platform's complication settings, read at each call (main queue).
    std::set<std::string> complicationApplicationBundleIdentifiers() const;

    std::shared_ptr<PKCClockContainerViewController> defaultContainer() const { return defaultContainer_.lock(); }
    void setDefaultContainer(std::weak_ptr<PKCClockContainerViewController> c) { defaultContainer_ = std::move(c); }
    // The lock screen borrows the face: it becomes the borrower's child, leaves its home container
    // and its view goes in at index of the borrower's view. Then back home (or nowhere, without one):
    // the face appears or disappears with its home, since the borrower's own appearance no longer
    // reaches it there.
    void moveToBorrower(const kestros::ui::ViewControllerPtr& borrower, size_t index);
    void returnToDefaultContainer(const std::function<void()>& afterRestore = {});

    // Draws the current face to the kit's active-face snapshot file before it returns, and tells
    // the kit's observers when the picture differs from the one already there.
    void updateSnapshotsSynchronously() { updateSnapshot(false); }
    int snapshotUpdates() const { return snapshotUpdates_; }
    // Seconds the face shows ahead of (or behind) the real time while the wearer travels in time.
    double timeOffset() const { return timeOffset_.load(); }
    void setTimeOffset(double seconds) { timeOffset_.store(seconds); }
    // The screen came on: by a raise of the wrist, or any other way.
    void handleWristRaiseScreenWake() { ++wristRaiseWakes_; }
    void handleOrdinaryScreenWake() { ++ordinaryWakes_; }
    int wristRaiseWakes() const { return wristRaiseWakes_; }
    int ordinaryWakes() const { return ordinaryWakes_; }

    // The face's state as its containers drive it.
    bool isLockScreenBorrowed() const { return lockScreenBorrowed_; }
    void setLockScreenBorrowed(bool b) { lockScreenBorrowed_ = b; }
    // The face's icon zoom controller, taken from the clock-face kit for a zoom between the face
    // and the clock icon, and given back when the zoom ends.
    kestros::ui::ViewControllerPtr borrowIconZoomViewController();
    kestros::ui::ViewControllerPtr iconZoomViewControllerIfBorrowed() const { return lentZoomViewController_; }
    bool isIconZoomControllerBorrowed() const { return lentZoomViewController_ != nullptr; }
    void restoreIconZoomController();
    // Empty when the face has none.
    const std::string& currentFaceDescription() const { return faceDescription_; }
    // A new face is a significant change of what the face looks like.
    void setCurrentFaceDescription(std::string d);
    // A press ends editing when the face is being edited; otherwise the face does not take it.
    bool handleCrownPressed();
    bool isEditing() const { return editing_; }
    void beginEditing();
    void endEditing();
    // The kit's slow mode (the slow-mode manager's verdict).
    void enableSlowMode() override { slowMode_ = true; }
    void disableSlowMode() override { slowMode_ = false; }
    bool isSlowModeEnabled() const { return slowMode_; }
    bool runsAtReducedRate() const { return slowMode_; }

private:
    friend class WLXSharedComponent<PKCClockViewController>;
    PKCClockViewController();
    void didCreate();
    void didPauseUpdatesWithReasons(const std::set<std::string>& reasons);
    void didResumeUpdates();
    void showTimeAndWaitForNextMinute();
    // A new face is news to the kit's observers even when it happens to look like the last one.
    void updateSnapshot(bool faceChanged);

    StatusViewControllerFactory statusFactory_;
    kestros::ui::ViewControllerPtr statusViewController_;
    std::shared_ptr<PKCClockWindowTrackingView> trackingView_;
    std::shared_ptr<kestros::ui::Label> timeLabel_;
    std::shared_ptr<kestros::dispatch::TimerSource> minuteTimer_;
    std::weak_ptr<PKCClockContainerViewController> defaultContainer_;
    bool clockPaused_ = false;
    std::set<std::string> kitPauseReasons_;
    std::multiset<std::string> motionSuspensions_;
    int motionRecentres_ = 0;
    std::atomic<double> timeOffset_{0};
    int snapshotUpdates_ = 0;
    bool lockScreenBorrowed_ = false, editing_ = false, slowMode_ = false;
    std::shared_ptr<PKCClockIconZoomViewController> kitZoomViewController_;
    kestros::ui::ViewControllerPtr lentZoomViewController_;
    std::string faceDescription_ = "Utility Face";
    int wristRaiseWakes_ = 0, ordinaryWakes_ = 0;
};

// Which of the three window nodes counts: the one of the window the clock view is in.
class WLXClockWindowManager : public std::enable_shared_from_this<WLXClockWindowManager> {
public:
    static std::shared_ptr<WLXClockWindowManager> create();
    ~WLXClockWindowManager();

    // Several windows may map to one node.
    void setMainWindow(const kestros::ui::WindowPtr& window);
    void setAlertWindow(const kestros::ui::WindowPtr& window);
    // The node of the window (the nil-window node for none; none for a window never registered)
    // is enabled, the other two disabled, in one update of the shared clock manager.
    void clockDidMoveToWindow(const kestros::ui::WindowPtr& window);

    const std::shared_ptr<WLXClockAssertion>& mainWindowAssertion() const { return mainWindowAssertion_; }
    const std::shared_ptr<WLXClockAssertion>& alertWindowAssertion() const { return alertWindowAssertion_; }
    const std::shared_ptr<WLXClockAssertion>& nilWindowAssertion() const { return nilWindowAssertion_; }

private:
    WLXClockWindowManager() = default;
    void registerForAlertNotifications();
    void unregisterForAlertNotifications();
    void setTypes(uint32_t alertWindow, uint32_t mainWindow);

    std::map<kestros::ui::WindowPtr, std::shared_ptr<WLXClockAssertion>> windowToAssertionMap_;
    std::set<std::shared_ptr<WLXClockAssertion>> allAssertions_;
    std::shared_ptr<WLXClockAssertion> alertWindowAssertion_, mainWindowAssertion_, nilWindowAssertion_;
    std::vector<kestros::notify::ObserverToken> observers_;
};

}  // namespace whirlex
