#pragma once

// The display test screen: the wearer pages through the test's pictures with the crown, at full
// brightness, and marks every defect by tapping it or dragging a square around it; a last page
// ends the test. Pages are stacked vertically, one per picture plus the last page; only the page
// shown and its two neighbours hold their pictures. Main queue, except the picture reads (a
// global queue) and the brightness steps (a serial queue of the screen's on the low-priority
// global queue).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PeltoDiagnostics/TestScreens/DATestViewController.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/ScrollView.h"

namespace diagnostics {

class DADisplayTestImageView;
class DAShapeView;
class PLGContentUnavailableView;

// A parameter's number with its fraction, read as DATestParameterInteger reads its integer: a
// number (booleans 0 / 1), a text's leading number, anything else 0; fallback when absent. The
// sizes of the display and touch-accuracy screens are points, not whole numbers.
double DATestParameterFloat(const kestros::plist::Value& parameters, std::string_view key, double fallback = 0);

class DADisplayViewController : public DATestViewController, public kestros::ui::ScrollViewDelegate {
public:
    // The brightness a two-finger drag changes per point, and the flick speed (points per second)
    // past which it goes all the way.
    static constexpr double kBrightnessPointsPerUnit = 500;
    static constexpr double kBrightnessFlickVelocity = 1350;
    static constexpr float kBrightnessStep = 0.01f;
    static constexpr double kBrightnessStepInterval = 0.0002;
    // Missing "drawColor", "minimumSquareLength" or "randomizeImageOrder".
    static constexpr int64_t kStatusParameterMissing = -1;

    // The screen for the test and its pictures (local files, in the server's order). Saves the
    // brightness and turns it to full first; with a required parameter missing it ends the test
    // at once with -1 (brightness restored) and answers nullptr. Main queue.
    static std::shared_ptr<DADisplayViewController> initWithTest(std::shared_ptr<DATestViewOperation> test,
                                                                 bool fullScreen, std::vector<std::string> images);
    // Prefer initWithTest; a screen made here reads its parameters when its view loads.
    DADisplayViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen, std::vector<std::string> images);
    ~DADisplayViewController() override;
    std::string className() const override { return "DADisplayViewController"; }

    // Whether "drawColor", "minimumSquareLength" and "randomizeImageOrder" are all there; reads
    // them and the optional "brightnessAdjustable" and "resetBrightnessOnChange".
    bool parameterize(const kestros::plist::Value& parameters);
    void shuffleImageOrder();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void setupView();
    void addPanGesture();
    void addTapGesture();

    void scrollViewDidScroll(kestros::ui::ScrollView& scrollView) override;
    void scrollViewDidEndDecelerating(kestros::ui::ScrollView& scrollView) override;
    // The crown's paging settles through an animated snap to the page.
    void scrollViewDidEndScrollingAnimation(kestros::ui::ScrollView& scrollView) override;
    void loadImageViewAtPage(int page);
    void unloadImageViewAtPage(int page);

    void panOccurred(kestros::ui::PanGestureRecognizer& pan);
    void tapOccurred(kestros::ui::GestureRecognizer& tap);
    // The tap on a marked square: asks whether to remove it.
    void removeShape(const std::shared_ptr<DAShapeView>& shape);
    void updateSelectedRegionOnScreen();
    void addedRectangleView();
    void removeResultWithTag(int tag);

    void saveAndMaximizeBrightness();
    void resetBrightness();
    // Steps the brightness towards target by 0.01 every 0.2 ms on the low-priority queue and
    // lands on the target; a later animation or the ending stops the steps of an earlier one.
    void animateToBrightness(float target);
    void cleanUp();
    void cancelTest() override;
    void endTestWithStatusCode(int64_t status);
    void parseResults(int64_t status);

    // State, for the screen's own checks and the tests.
    const std::vector<std::string>& images() const { return testImages_; }
    const std::vector<std::string>& testImages() const { return testImages_; }
    kestros::ui::Color drawColor() const { return drawColor_; }
    double minimumSquareLength() const { return minimumSquareLength_; }
    bool randomizeImageOrder() const { return randomizeImageOrder_; }
    bool brightnessAdjustable() const { return brightnessAdjustable_; }
    bool resetBrightnessOnChange() const { return resetBrightnessOnChange_; }
    int currentTag() const { return currentTag_; }
    int page() const { return page_; }
    const std::vector<std::shared_ptr<DADisplayTestImageView>>& imageViews() const { return imageViews_; }
    const std::shared_ptr<DADisplayTestImageView>& currentImageView() const { return currentImageView_; }
    const std::shared_ptr<PLGContentUnavailableView>& confirmPageView() const { return confirmPageView_; }
    const std::vector<kestros::plist::Value>& allResults() const { return allResults_; }
    float originalScreenBrightness() const { return originalScreenBrightness_; }
    unsigned currentPanType() const { return currentPanType_; }
    const std::shared_ptr<kestros::ui::PanGestureRecognizer>& panGesture() const { return panGesture_; }
    const std::shared_ptr<kestros::ui::TapGestureRecognizer>& tapGesture() const { return tapGesture_; }
    const std::shared_ptr<kestros::ui::ScrollView>& scrollView() const { return scrollView_; }
    const kestros::ui::Rect& rectangle() const { return rectangle_; }
    // Picture views now in the scroll view.
    size_t loadedImageViewCount() const;
    // The last page's button, as the wearer's tap on it.
    void confirmPageButtonPressed();

private:
    void settle();
    bool onPicturePage() const { return page_ >= 0 && size_t(page_) < imageViews_.size(); }

    std::vector<std::string> testImages_;
    kestros::ui::Color drawColor_ = kestros::ui::Color::black();
    double minimumSquareLength_ = 0;
    bool randomizeImageOrder_ = false;
    bool brightnessAdjustable_ = false;
    bool resetBrightnessOnChange_ = false;
    bool parameterized_ = false;
    int currentTag_ = 1;
    int page_ = 0;
    std::vector<std::shared_ptr<DADisplayTestImageView>> imageViews_;
    // Bumped per page by every load and unload, so that a read that lands late is dropped.
    std::vector<uint64_t> pageGenerations_;
    std::shared_ptr<DADisplayTestImageView> currentImageView_;
    std::shared_ptr<PLGContentUnavailableView> confirmPageView_;
    std::vector<kestros::plist::Value> allResults_;
    float originalScreenBrightness_ = 0;
    bool brightnessSaved_ = false;
    unsigned currentPanType_ = 0;
    std::shared_ptr<kestros::ui::PanGestureRecognizer> panGesture_;
    std::shared_ptr<kestros::ui::TapGestureRecognizer> tapGesture_;
    std::shared_ptr<kestros::ui::ScrollView> scrollView_;
    kestros::ui::Point originPoint_;
    kestros::ui::Rect rectangle_;
    // The brightness animation running (its generation) and the serial queue of its steps; the
    // steps of any other stand down. Shared with the steps, which may outlive the screen.
    struct BrightnessSteps;
    std::shared_ptr<BrightnessSteps> brightnessSteps_;
};

}  // namespace diagnostics
