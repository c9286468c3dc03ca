/*
 * Builds the saved-workout notice and reacts to the presenter's calls. build() loads the check
 * mark's frames, shows the last one as a still picture and puts the label into the container.
 * layoutSubviews centres the picture and sets the label by its baseline. The two alert callbacks
 * play the sound and run the stored handler.
 */
#include "Stridelo/Summary/SRLSummarySaveConfirmationView.h"

#include <cstdio>

#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/Summary/SRLSummaryLayout.h"
#include "kestros/audio/SystemSoundPlayback.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/health/HealthLog.h"

namespace stridelo {

using kestros::ui::Color;

namespace {

// A picture of the bundle for this display: the variant's own ("<name>-compact" on the smaller
// display, "<name>-regular" on the larger) when the bundle has one, else the shared one.
kestros::ui::ImagePtr variantImageNamed(const std::string& name, const kestros::bundle::Bundle& bundle) {
    const char* suffix = summary::isLargerDisplay() ? "-regular" : "-compact";
    if (auto image = kestros::ui::Image::named(name + suffix, bundle)) return *image;
    if (auto image = kestros::ui::Image::named(name, bundle)) return *image;
    // Null tells build() to log the name and leave the frame out.
    return nullptr;
}

}  // namespace

std::shared_ptr<SRLSummarySaveConfirmationView> SRLSummarySaveConfirmationView::create() { return createWithFrame({}); }

std::shared_ptr<SRLSummarySaveConfirmationView> SRLSummarySaveConfirmationView::createWithFrame(
    const kestros::ui::Rect& frame) {
    // The subviews are made in build(), after construction, so a view made by the constructor
    // alone is empty.
    auto view = kestros::ui::makeView<SRLSummarySaveConfirmationView>(frame);
    view->build();
    return view;
}

void SRLSummarySaveConfirmationView::build() {
    containerView_ = kestros::ui::View::create();
    addSubview(containerView_);

    checkImageView_ = kestros::ui::ImageView::create();
    // The frames in number order, read from the bundle each time (not cached), in the display's
    // variant.
    if (auto bundle = kestros::bundle::Bundle::main()) {
        for (int i = 1; i <= kSRLCheckmarkFrameCount; ++i) {
            char name[32];
            // Two digits with a leading zero: 7 gives "checkmark_07", to which the display's
            // suffix is then added.
            std::snprintf(name, sizeof name, "checkmark_%02d", i);
            if (auto image = variantImageNamed(name, *bundle)) checkAnimationImages_.push_back(std::move(image));
            else kestros::health::healthLogf(kestros::health::kHealthLogLevelError, "[WRKT] Missing image %s", name);
        }
    }
    // Only with the full set is the last element sure to be the final frame. If one of the 41 is
    // missing, the list has 40 and the image view gets no picture.
    if (checkAnimationImages_.size() == size_t(kSRLCheckmarkFrameCount))
        checkImageView_->setImage(checkAnimationImages_.back());
    // Added to this view itself, after the container, so the check mark lies above it.
    addSubview(checkImageView_);

    savedLabel_ = kestros::ui::Label::create();
    savedLabel_->setFont(kestros::fitness::mediumFont(summary::pick(18, 19)));
    savedLabel_->setTextColor(Color::whiteColor());
    savedLabel_->setTextAlignment(kestros::ui::TextAlignment::Center);
    savedLabel_->setText(SRLLocalizedString("SAVE_CONFIRMATION_WORKOUT_SAVED"));
    savedLabel_->setBackgroundColor(Color::clear());
    savedLabel_->setNumberOfLines(0);
    containerView_->addSubview(savedLabel_);
}

void SRLSummarySaveConfirmationView::alertViewWillPresent() {
    AudioServicesPlaySystemSoundWithCompletion(kSRLSaveConfirmationSoundID, nullptr);
}

void SRLSummarySaveConfirmationView::alertViewWillDismiss() {
    // The handler is optional, and calling an empty std::function would throw. It is kept after
    // the call, so it runs at each dismissal.
    if (dissmissHandler_) dissmissHandler_();
}

void SRLSummarySaveConfirmationView::layoutSubviews() {
    View::layoutSubviews();
    const double W = bounds().width();
    const double H = bounds().height();
    // The setters can replace any of these views, even with null, so each is tested. The blur view
    // is not made here and exists only once setBlurView has been given one.
    if (containerView_) containerView_->setFrame(bounds());
    if (blurView_) blurView_->setFrame(bounds());
    if (checkImageView_) {
        const auto size = checkImageView_->sizeThatFits({W, H});
        checkImageView_->setFrame({(W - size.width) * 0.5, summary::pick(40.0, 49.0), size.width, size.height});
    }
    if (savedLabel_) {
        const double height = savedLabel_->sizeThatFits({W, H}).height;
        // The first frame gives the label its width and height, the second moves it so that its
        // first baseline lies at 119.5, or 135 on the larger display. The container fills this
        // view, so the label's coordinates match the check mark's.
        savedLabel_->setFrame({0, 0, W, height});
        savedLabel_->setFrame({0, summary::pick(119.5, 135.0) - savedLabel_->firstBaseline(), W, height});
    }
}

}  // namespace stridelo
