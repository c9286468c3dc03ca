#pragma once

// The control page of the in-session pages: two round action buttons side by side, End on the
// left and Pause (Resume while paused) on the right. A press is reported as an action code
// through userActionHandler and nothing else happens here: the owner turns the codes into the
// session's end, pause and resume, and sets `paused` when the session's state changes. As a page
// view it passes the paging transition callbacks on to its animation proxy delegate, so that the
// owner's corner views can follow the page. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Stridelo/Setup/SRLPagingTransitionController.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"

namespace stridelo {

// The round action button: a round background platter with a template image in its middle and
// the title under it, tinted. Runs its actions on touch-up inside, like every button.
class SRLSessionActionImageButton : public kestros::ui::ButtonView {
public:
    static constexpr double kPlatterDiameter = 50;
    static constexpr double kTitleGap = 4;

    static std::shared_ptr<SRLSessionActionImageButton> create();

    void setImage(kestros::ui::ImagePtr image);
    const kestros::ui::ImagePtr& image() const { return image_; }
    void setBackgroundImage(kestros::ui::ImagePtr image);
    const kestros::ui::ImagePtr& backgroundImage() const { return backgroundImage_; }
    void setTintColor(kestros::ui::Color c);
    kestros::ui::Color tintColor() const { return tint_; }
    // The round platter of a colour, the size of the button's platter.
    kestros::ui::ImagePtr backgroundImageWithColor(kestros::ui::Color c) const;

    const std::shared_ptr<kestros::ui::ImageView>& platterView() const { return platterView_; }
    const std::shared_ptr<kestros::ui::ImageView>& imageView() const { return imageView_; }

    // The platter above the title: width the larger of the two, height platter + gap + title.
    kestros::ui::Size sizeThatFits(kestros::ui::Size size) const override;
    void layoutSubviews() override;
    std::string className() const override { return "SRLSessionActionImageButton"; }

protected:
    explicit SRLSessionActionImageButton(const kestros::ui::Rect& frame) : ButtonView(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    void setUpButton();

    kestros::ui::ImagePtr image_, backgroundImage_;
    kestros::ui::Color tint_ = kestros::ui::Color::whiteColor();
    std::shared_ptr<kestros::ui::ImageView> platterView_, imageView_;
};

class SRLSessionControlInfoView : public kestros::ui::View, public SRLPagingTransitionAnimationView {
public:
    enum Action : int64_t { kActionEnd = 1, kActionPause = 2, kActionResume = 3 };
    using UserActionHandler = std::function<void(int64_t action)>;

    // initWithFrame:paused:
    static std::shared_ptr<SRLSessionControlInfoView> initWithFrame(const kestros::ui::Rect& frame, bool paused);

    bool paused() const { return paused_; }
    // Re-renders the pause button for the state and asks for layout.
    void setPaused(bool paused);
    double preferredHeight() const { return preferredHeight_; }
    void setPreferredHeight(double h) { preferredHeight_ = h; }
    std::weak_ptr<SRLPagingTransitionAnimationView> animationProxyDelegate() const { return animationProxyDelegate_; }
    void setAnimationProxyDelegate(std::weak_ptr<SRLPagingTransitionAnimationView> d) { animationProxyDelegate_ = std::move(d); }
    const UserActionHandler& userActionHandler() const { return userActionHandler_; }
    void setUserActionHandler(UserActionHandler h) { userActionHandler_ = std::move(h); }

    const std::shared_ptr<SRLSessionActionImageButton>& endButton() const { return endButton_; }
    const std::shared_ptr<SRLSessionActionImageButton>& pauseButton() const { return pauseButton_; }
    // The name of the image the pause button shows now ("pause" or "resume").
    const std::string& pauseButtonImageName() const { return pauseImageName_; }

    // The width given and preferredHeight, whatever the buttons need.
    kestros::ui::Size sizeThatFits(kestros::ui::Size size) const override;
    void layoutSubviews() override;

    // Passed on unchanged to the animation proxy delegate (dropped when it is gone).
    void pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(
        SRLPagingTransitionController& controller, float percentComplete, bool isTransitioningOut) override;
    void pagingTransitionControllerDidFinishTransition(SRLPagingTransitionController& controller) override;

    // An image of the app's bundle, drawn as a template: looked up once per device variant; a
    // name the bundle lacks is drawn here ("stop", "pause", "resume").
    static kestros::ui::ImagePtr _imageNamed(const std::string& name);

    void _endButtonPressed();
    void _pauseButtonPressed();
    void _noteUserAction(int64_t action);

    std::string className() const override { return "SRLSessionControlInfoView"; }

protected:
    SRLSessionControlInfoView(const kestros::ui::Rect& frame, bool paused) : View(frame), paused_(paused) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    void setUp();
    kestros::ui::ImagePtr _backgroundImage();
    void _configurePauseButton(SRLSessionActionImageButton& button, bool paused);

    std::shared_ptr<SRLSessionActionImageButton> endButton_;
    std::shared_ptr<SRLSessionActionImageButton> pauseButton_;
    kestros::ui::ImagePtr backgroundImage_;
    bool paused_ = false;
    double preferredHeight_ = 0;
    std::weak_ptr<SRLPagingTransitionAnimationView> animationProxyDelegate_;
    UserActionHandler userActionHandler_;
    std::string pauseImageName_;
};

}  // namespace stridelo
