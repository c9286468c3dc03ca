#pragma once

// Zoom sequencers: what produces the launcher zoom level of one zoom over time. The standard
// sequencer springs from its start to its end, or follows the crown and springs to the nearest
// rest level (1, 0 or -1) when the crown lets go; the non-animated one jumps to the end at once
// (the screen is off). Levels below -1 are rubber-banded toward -2. Main thread only.

#include <memory>
#include <string>

#include "Whirlex/UI/Hexton/Controllers/WLXIconFieldZoomAnimator.h"
#include "kestros/runloop/Timer.h"
#include "kestros/ui/Input.h"

namespace whirlex {

class WLXLauncherZoomSequencer;

class WLXCrownInputEventHandler {
public:
    virtual ~WLXCrownInputEventHandler() = default;
    virtual void handleCrownInputEvent(const kestros::ui::CrownEvent& event) = 0;
};

class WLXLauncherZoomSequencerDelegate {
public:
    virtual ~WLXLauncherZoomSequencerDelegate() = default;
    virtual void zoomSequencerWillBegin(WLXLauncherZoomSequencer& sequencer, bool willBegin) = 0;
    virtual void zoomSequencerUpdateZoom(WLXLauncherZoomSequencer& sequencer, float zoom) = 0;
    virtual void zoomSequencerDidComplete(WLXLauncherZoomSequencer& sequencer, bool completed) = 0;
    virtual void zoomSequencerAddAuditHistory(WLXLauncherZoomSequencer& sequencer, const std::string& entry) = 0;
};

class WLXLauncherZoomSequencer : public WLXCrownInputEventHandler {
public:
    static std::shared_ptr<WLXLauncherZoomSequencer> standardZoomSequencer();

    virtual void begin() {}
    virtual void completeWithSnap() {}
    void handleCrownInputEvent(const kestros::ui::CrownEvent&) override {}

    virtual float zoom() const { return zoom_; }
    virtual bool interactive() const { return interactive_; }
    virtual void setInteractive(bool i) { interactive_ = i; }
    std::shared_ptr<WLXLauncherZoomSequencerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WLXLauncherZoomSequencerDelegate> d) { delegate_ = std::move(d); }
    float start() const { return start_; }
    void setStart(float s) { start_ = s; }
    float end() const { return end_; }
    void setEnd(float e) { end_ = e; }
    float initialSpringDelaySeconds() const { return initialSpringDelaySeconds_; }
    void setInitialSpringDelaySeconds(float s) { initialSpringDelaySeconds_ = s; }

protected:
    float zoom_ = 0;
    bool interactive_ = false;
    std::weak_ptr<WLXLauncherZoomSequencerDelegate> delegate_;
    float start_ = 0, end_ = 0;
    float initialSpringDelaySeconds_ = 0;
};

class WLXNonAnimatedZoomSequencer : public WLXLauncherZoomSequencer {
public:
    float zoom() const override { return hasBegun_ ? end_ : start_; }
    void begin() override;
    bool hasBegun() const { return hasBegun_; }

private:
    bool hasBegun_ = false;
};

// One of the three springs the standard sequencer targets.
struct WLXZoomSpring {
    float target;
    float naturalFrequency;
    float dampingRatio;
    float dampedFrequency;
};

class WLXLauncherStandardZoomSequencer : public WLXLauncherZoomSequencer,
                                         public kestros::ui::CrownInputSequencerDelegate,
                                         public std::enable_shared_from_this<WLXLauncherStandardZoomSequencer> {
public:
    static constexpr WLXZoomSpring kUpSpring{1, 13.5f, 1, 0};
    static constexpr WLXZoomSpring kDownSpring{-1, 13.5f, 1, 0};
    static constexpr WLXZoomSpring kRestSpring{0, 13.5f, 1, 0};
    // sqrt(500 / 3): the first spring of a zoom into an app, as stiff as the field's point springs.
    static constexpr float kFirstUpNaturalFrequency = 12.909944f;
    static constexpr float kFirstUpDelayedNaturalFrequency = 8.0f;
    static constexpr double kCrownOffsetPerRevolution = 3;
    static constexpr double kResistanceFactor = 0.125;
    static constexpr double kResistanceSeconds = 0.75;
    static constexpr float kRubberBand = 0.55f;

    static std::shared_ptr<WLXLauncherStandardZoomSequencer> create();
    ~WLXLauncherStandardZoomSequencer() override;

    // The one crown sequencer of the process (start -200, end 1, 3 per revolution, smoothed).
    static std::shared_ptr<kestros::ui::CrownInputSequencer> createSequencer();

    // The zoom level of a crown offset (rubber-banded below -1) and back.
    static double zoomForCrownOffset(double offset);
    static double crownOffsetForZoom(double zoom);

    bool interactive() const override { return standardInteractive_; }
    void setInteractive(bool i) override { standardInteractive_ = i; }

    void begin() override;
    void completeWithSnap() override;
    void handleCrownInputEvent(const kestros::ui::CrownEvent& event) override;
    void crownInputSequencerOffsetDidChange(kestros::ui::CrownInputSequencer& s) override;

    void setZoom(float zoom, bool updateCrownSequencer);
    bool updateCurrentSpringForZoom(float zoom);
    void animatorReachedTarget();
    void invalidateResistanceTimer();

    bool isRunning() const { return running_; }
    bool crownSequencerOffsetDirty() const { return crownSequencerOffsetDirty_; }
    bool startResistanceAfterCrossingLauncherDetent() const { return startResistance_; }
    const WLXZoomSpring* currentSpring() const { return currentSpring_; }
    const std::shared_ptr<WLXIconFieldZoomAnimator>& animator() const { return animator_; }
    const std::shared_ptr<kestros::ui::CrownInputSequencer>& crownSequencer() const { return crownSequencer_; }
    const kestros::runloop::TimerPtr& resistanceTimer() const { return resistanceTimer_; }

private:
    WLXLauncherStandardZoomSequencer() = default;
    void prepareToStart();
    void complete();
    void addAuditHistory(const std::string& entry);

    bool running_ = false;
    bool standardInteractive_ = false;
    bool crownSequencerOffsetDirty_ = true;
    bool startResistance_ = false;
    bool choseUpSpring_ = false;
    std::shared_ptr<WLXIconFieldZoomAnimator> animator_;
    std::shared_ptr<kestros::ui::CrownInputSequencer> crownSequencer_;
    kestros::runloop::TimerPtr resistanceTimer_;
    const WLXZoomSpring* currentSpring_ = nullptr;
};

}  // namespace whirlex
