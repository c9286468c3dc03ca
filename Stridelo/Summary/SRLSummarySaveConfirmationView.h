#pragma once

// The content of the notice that a workout was saved: a check mark above the text, over the
// presenter's blur of the app, with a short system sound as it appears. Its dismiss handler runs
// when the notice starts to fade out (the root controller then leaves the summary). Main thread
// only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Stridelo/App/SRLAlertController.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"

namespace stridelo {

// The sound of the confirmation.
inline constexpr uint32_t kSRLSaveConfirmationSoundID = 1518;
// The check mark's frames: "checkmark_01" to "checkmark_41" of the app's bundle.
inline constexpr int kSRLCheckmarkFrameCount = 41;

class SRLSummarySaveConfirmationView : public kestros::ui::View, public SRLAlertView {
public:
    // init: the zero rectangle (the presenter sizes it).
    static std::shared_ptr<SRLSummarySaveConfirmationView> create();
    // initWithFrame:
    static std::shared_ptr<SRLSummarySaveConfirmationView> createWithFrame(const kestros::ui::Rect& frame);

    // The name is spelled so; the handler is copied.
    const std::function<void()>& dissmissHandler() const { return dissmissHandler_; }
    void setDissmissHandler(std::function<void()> handler) { dissmissHandler_ = std::move(handler); }

    // The setters keep the view given; they do not add it to the view tree.
    const kestros::ui::ViewPtr& containerView() const { return containerView_; }
    void setContainerView(kestros::ui::ViewPtr v) { containerView_ = std::move(v); }
    const std::shared_ptr<kestros::ui::ImageView>& checkImageView() const { return checkImageView_; }
    void setCheckImageView(std::shared_ptr<kestros::ui::ImageView> v) { checkImageView_ = std::move(v); }
    const std::shared_ptr<kestros::ui::Label>& savedLabel() const { return savedLabel_; }
    void setSavedLabel(std::shared_ptr<kestros::ui::Label> v) { savedLabel_ = std::move(v); }
    const kestros::ui::ViewPtr& blurView() const { return blurView_; }
    void setBlurView(kestros::ui::ViewPtr v) { blurView_ = std::move(v); }

    // The check mark's frame animation as prepared (nothing starts it: the still last frame
    // shows).
    const std::vector<kestros::ui::ImagePtr>& checkAnimationImages() const { return checkAnimationImages_; }
    double checkAnimationDuration() const { return 1.0; }
    int checkAnimationRepeatCount() const { return 1; }

    // SRLAlertView: the sound as the notice appears; the dismiss handler as it goes.
    void alertViewWillPresent() override;
    void alertViewWillDismiss() override;

    void layoutSubviews() override;
    std::string className() const override { return "SRLSummarySaveConfirmationView"; }

    explicit SRLSummarySaveConfirmationView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    void build();

    std::function<void()> dissmissHandler_;
    kestros::ui::ViewPtr containerView_;
    std::shared_ptr<kestros::ui::ImageView> checkImageView_;
    std::shared_ptr<kestros::ui::Label> savedLabel_;
    kestros::ui::ViewPtr blurView_;
    std::vector<kestros::ui::ImagePtr> checkAnimationImages_;
};

}  // namespace stridelo
