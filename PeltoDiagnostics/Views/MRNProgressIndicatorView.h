#pragma once

// The app's spinner, played from sprite sheets: an indeterminate spinner that spins up and then
// rotates one revolution at a time, a transition into a determinate ring, and the ring winding
// forward to a percentage. A small phase machine moves on at the end of each animation; a request
// made while a sequence runs is kept as the next phase. Main thread.

#include <memory>
#include <optional>
#include <string>

#include "kestros/ui/Color.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/View.h"

namespace diagnostics {

class MRNProgressIndicatorView : public kestros::ui::View {
public:
    enum Phase : unsigned {
        kNotAnimating = 0,
        kBeginning = 1,
        kIndeterminateRotating = 2,
        kTransitioningToDeterminate = 3,
        kTransitioningToIndeterminate = 4,
        kDeterminateRotating = 5,
        kEnding = 6,
        kFadingAway = 7,
    };
    enum Style : int { kStyleLarge = 0, kStyleMedium = 1, kStyleSmall = 2 };

    // Style 0; the frame is not used.
    static std::shared_ptr<MRNProgressIndicatorView> create(const kestros::ui::Rect& frame = {});
    static std::shared_ptr<MRNProgressIndicatorView> createWithStyle(int style);

    void setAnimating(bool animating) { setAnimating(animating, false, false); }
    void setAnimating(bool animating, bool skipBeginOrEndAnimations, bool determinateState);
    bool isAnimating() const { return state_ != kNotAnimating && state_ != kEnding; }

    // Negative: back to the indeterminate spinner; otherwise clamped to 1...100.
    void setPercentComplete(int percent);
    int percentComplete() const { return percentComplete_; }
    int previousPercentComplete() const { return previousPercentComplete_; }

    void setColor(std::optional<kestros::ui::Color> color);
    const std::optional<kestros::ui::Color>& color() const { return color_; }
    void setActivityIndicatorViewStyle(int style);
    int activityIndicatorViewStyle() const { return style_; }
    void setHidesWhenStopped(bool h);
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setIgnoreViewHierarchyChange(bool i) { ignoreViewHierarchyChange_ = i; }
    bool ignoreViewHierarchyChange() const { return ignoreViewHierarchyChange_; }

    unsigned state() const { return state_; }
    unsigned nextState() const { return nextState_; }
    double spinUpProgress() const { return spinUpProgress_; }
    const kestros::ui::ViewPtr& content() const { return content_; }

    kestros::ui::Size sizeThatFits(kestros::ui::Size size) const override;
    kestros::ui::Size intrinsicContentSize() const;
    void layoutSubviews() override;
    void didMoveToWindow() override;
    // "<view> animating:<phase text>".
    std::string description() const;
    static std::string phaseText(unsigned phase);
    // The end of one of content's animations (finished: ran to its end).
    void animationDidStop(const kestros::ui::AnimationPtr& animation, bool finished);

    std::string className() const override { return "MRNProgressIndicatorView"; }

    // The sheet for a phase and style, and its frame count.
    static const char* sheetName(unsigned phase, int style);
    static int sheetFrameCount(unsigned phase);
    static kestros::ui::Size sizeForStyle(int style);
    // Where the sheets are read from: the app's own bundle unless set (tests).
    static void setResourceFolderForTesting(std::optional<std::string> folder);

protected:
    explicit MRNProgressIndicatorView(const kestros::ui::Rect& frame) : View(frame) {}
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);

private:
    void commonSetUp();
    void loadContentImage();
    void loadContentImage(unsigned phase);
    void showFrame(int n);
    kestros::ui::AnimationPtr frameSequence(int from, int to, int total, double rate, const std::string& title);
    void addSequence(const kestros::ui::AnimationPtr& a, const std::string& key);
    void spinUp();
    void spinNow();
    void dropQueuedSpin();
    void transitionToDeterminate();
    void transitionToIndeterminate();
    void firstDeterminateValue();
    void nextDeterminateValue();
    void spinDown();
    void fadeDeterminateRing();
    void stopNow();
    void stopped();
    kestros::ui::AnimationPtr fadeOut();
    bool spinsDown() const { return style_ == kStyleMedium || style_ == kStyleSmall; }

    kestros::ui::ViewPtr content_;
    unsigned state_ = kNotAnimating;
    unsigned nextState_ = kNotAnimating;
    double spinUpProgress_ = 0;
    int previousPercentComplete_ = -1;
    int percentComplete_ = -1;
    bool hidesWhenStopped_ = true;
    bool ignoreViewHierarchyChange_ = false;
    std::optional<kestros::ui::Color> color_;
    int style_ = kStyleLarge;
    const char* loadedSheet_ = "";
};

}  // namespace diagnostics
