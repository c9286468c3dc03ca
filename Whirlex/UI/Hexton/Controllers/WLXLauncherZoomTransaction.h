#pragma once

// The shell transaction that carries the launcher through one zoom between the icon field and the
// controller behind an icon (an app, or the clock's tile): a sequencer produces the zoom level,
// the transaction pushes it into the launcher and, clamped to [0, 1], into the destination's
// coordinator. While it runs it keeps the screen on, slows the clock face, blocks the launcher's
// touches and completes at once when the screen goes dark. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherZoomSequencer.h"
#include "Whirlex/UI/TileNavigation/WLXTransitions.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/View.h"
#include "kestros/ui/ViewController.h"

namespace whirlex {

class WLXHexLayout;
class WLXLauncherZoomTransaction;

inline constexpr const char* kWLXSequencerMilestone = "SequencerMilestone";

struct WLXLauncherZoomOptions {
    // 0: from the launcher into the zoomed controller; 1: back to the launcher.
    uint32_t operation = 0;
    bool shouldBeginAsInteractive = false;
    bool shouldCenterClockThenZoom = false;
    std::optional<float> startZoom;
    std::optional<float> endZoom;
    std::shared_ptr<WLXLauncherZoomSequencer> zoomSequencer;
    std::shared_ptr<WLXHexLayout> universeLayoutOverride;
};
using WLXLauncherZoomOptionsPtr = std::shared_ptr<WLXLauncherZoomOptions>;

// The pace of the clock-centring step: a spring, a named cubic curve, or linear.
class WLXTimingFunction {
public:
    // A spring of stiffness 500, damping 500 and mass 3, settled within 0.005.
    WLXTimingFunction();
    WLXTimingFunction(float stiffness, float damping, float mass, float epsilon);
    explicit WLXTimingFunction(kestros::ui::Curve mediaTimingFunction);
    static WLXTimingFunction linear();

    float valueForPercentComplete(float x) const;
    std::optional<double> springDuration() const { return spring_ ? std::optional<double>(duration_) : std::nullopt; }

private:
    struct Linear {};
    explicit WLXTimingFunction(Linear) {}
    std::optional<kestros::ui::Spring> spring_;
    double duration_ = 0;
    std::optional<kestros::ui::TimingFunction> mediaTimingFn_;
};

struct WLXIconZoomCoordinationContext {
    float maximumZoomLevel = 1;
    float minimumZoomLevel = 0;
    float initialZoomLevel = 0;
    float targetZoomLevel = 0;
    WLXLauncherZoomOptionsPtr launcherOptions;
    kestros::ui::ViewPtr iconView;
    kestros::ui::ViewPtr animationContainerView;
};
using WLXIconZoomCoordinationContextPtr = std::shared_ptr<WLXIconZoomCoordinationContext>;

// The destination's side of a zoom, called in this order: bundleIdentifierForIcon, prepare once,
// a change for every level, end once.
class WLXIconZoomCoordination {
public:
    virtual ~WLXIconZoomCoordination() = default;
    virtual std::string bundleIdentifierForIcon() = 0;
    virtual void prepareToZoomWithContext(const WLXIconZoomCoordinationContextPtr& context,
                                          WLXLauncherZoomTransaction& transaction) = 0;
    virtual void zoomLevelDidChange(float iconZoomLevel, WLXLauncherZoomTransaction& transaction) = 0;
    virtual void endZoomingAtZoomLevel(float iconZoomLevel, WLXLauncherZoomTransaction& transaction,
                                       bool didChangeZoomLevels) = 0;
};

// Adopted by the controllers a launcher zoom reaches (next to their view controller class).
class WLXIconZoomCoordinatorProvider {
public:
    virtual ~WLXIconZoomCoordinatorProvider() = default;
    virtual std::shared_ptr<WLXIconZoomCoordination> zoomCoordinatorForZooming(bool zoomingUp) = 0;
};

// What the launcher view controller offers its zooms.
class WLXLauncherZoomHost {
public:
    virtual ~WLXLauncherZoomHost() = default;
    virtual kestros::ui::ViewPtr view() = 0;
    virtual float zoom() const = 0;
    virtual void setZoom(float zoom, bool animated) = 0;
    virtual void setTargetHexForBundleIdentifier(const std::string& bundle, bool shouldCenter,
                                                 bool shouldScrollIfDistant, bool animated) = 0;
    virtual void setUniverseLayoutOverride(std::shared_ptr<WLXHexLayout> layout) = 0;
    // Moves the field toward the centred clock with a progress from 0 to 1.
    virtual std::function<void(float)> createApplierToCenterClockAnimated() = 0;
    virtual kestros::ui::ViewPtr iconViewForBundleIdentifier(const std::string& bundle) = 0;
    // The field's target hex stays put while locked.
    virtual void lockTargetHex() = 0;
    virtual void unlockTargetHex() = 0;
    virtual void setCrownInputHandler(std::shared_ptr<WLXCrownInputEventHandler> handler) = 0;
};

// An empty base for the launcher's view changes.
class WLXLauncherViewChangeTransaction : public HDRSHLTransaction, public kestros::scene::TransactionObserver {
public:
    std::string className() const override { return "WLXLauncherViewChangeTransaction"; }
};

class WLXLauncherZoomTransaction : public WLXLauncherViewChangeTransaction,
                                   public WLXLauncherZoomSequencerDelegate,
                                   public WLXNavigationTransactionAnimator {
public:
    static constexpr int64_t kScreenOnAssertionReason = 3;
    static constexpr double kScreenOnSeconds = 30;
    static constexpr float kClockCentringDelay = 0.4f;
    static constexpr const char* kSlowModeName = "LauncherZoomTransaction";

    WLXLauncherZoomTransaction(std::shared_ptr<WLXLauncherZoomHost> launcher,
                               kestros::ui::ViewControllerPtr zoomedViewController, WLXLauncherZoomOptionsPtr options);
    ~WLXLauncherZoomTransaction() override;
    std::string className() const override { return "WLXLauncherZoomTransaction"; }

    void zoomSequencerWillBegin(WLXLauncherZoomSequencer& sequencer, bool willBegin) override;
    void zoomSequencerUpdateZoom(WLXLauncherZoomSequencer& sequencer, float zoom) override;
    void zoomSequencerDidComplete(WLXLauncherZoomSequencer& sequencer, bool completed) override;
    void zoomSequencerAddAuditHistory(WLXLauncherZoomSequencer& sequencer, const std::string& entry) override;

    float iconZoomLevelForZoomLevel(float zoom) const;
    void didChangeIconZoomLevel(float zoom);
    kestros::ui::ViewPtr containerView() const;
    bool shouldWatchdog(std::string* reason) override;
    void backlightDidTurnOff();

    const std::shared_ptr<WLXLauncherZoomHost>& launcherViewController() const { return launcher_; }
    const kestros::ui::ViewControllerPtr& zoomedViewController() const { return zoomed_; }
    const std::shared_ptr<WLXLauncherZoomSequencer>& sequencer() const { return sequencer_; }
    const std::shared_ptr<WLXIconZoomCoordination>& iconZoomCoordinator() const { return coordinator_; }
    const WLXIconZoomCoordinationContextPtr& iconZoomCoordinationContext() const { return context_; }
    const WLXLauncherZoomOptionsPtr& options() const { return options_; }
    bool hasStartedIconZoomCoordination() const { return hasStartedIconZoomCoordination_; }
    bool hasCenterClockApplier() const { return bool(centerClockApplier_); }
    float lastAppliedZoom() const { return zoom_; }
    double lastZoomChangeTime() const { return lastZoomChangeTime_; }

protected:
    void _begin() override;
    void _didComplete() override;
    std::map<std::string, std::string> _customizedDescriptionProperties() const override;

private:
    void prepareSequencer();
    void setupZoomValues();
    void setupLauncherForBundleIdentifier(const std::string& bundle);
    void beginIconZoomCoordination();
    void endIconZoomCoordination();
    // The launcher is the first responder while the zoom runs; a full zoom hands it on.
    void holdCrownForZoom();
    void releaseCrownToViewController(const kestros::ui::ViewControllerPtr& destination);
    void addAudit(const std::string& entry) { _addAuditHistory(entry); }

    std::shared_ptr<WLXLauncherZoomHost> launcher_;
    kestros::ui::ViewControllerPtr zoomed_;
    std::shared_ptr<WLXLauncherZoomSequencer> sequencer_;
    std::shared_ptr<WLXIconZoomCoordination> coordinator_;
    WLXIconZoomCoordinationContextPtr context_;
    WLXLauncherZoomOptionsPtr options_;
    bool hasStartedIconZoomCoordination_ = false;
    std::optional<WLXTimingFunction> timingFn_;
    std::function<void(float)> centerClockApplier_;
    float zoom_;
    float percentCompleted_;
    double animationStartTime_ = 0;
    double lastZoomChangeTime_ = 0;
    bool slowMode_ = false;
    kestros::notify::ObserverToken backlightOff_;
};

// With reduced motion: the launcher's zoom jumps to the end and the views crossfade for 0.3 s.
class WLXLauncherCrossfadeTransaction : public WLXCrossfadeTransaction {
public:
    WLXLauncherCrossfadeTransaction(std::shared_ptr<WLXLauncherZoomHost> launcher,
                                    kestros::ui::ViewControllerPtr launcherViewController,
                                    kestros::ui::ViewControllerPtr zoomedViewController,
                                    WLXLauncherZoomOptionsPtr options);
    std::string className() const override { return "WLXLauncherCrossfadeTransaction"; }

protected:
    void _begin() override;

private:
    std::shared_ptr<WLXLauncherZoomHost> launcher_;
    WLXLauncherZoomOptionsPtr options_;
};

}  // namespace whirlex
