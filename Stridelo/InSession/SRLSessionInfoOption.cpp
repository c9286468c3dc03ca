/*
 * Makes each metric's label view on first request and keeps its descriptions in step. Texts set
 * before a view exists are held in the option and handed over when _configurePrimaryView runs;
 * later changes go straight to the view that existingView returns. The elapsed-time and clock
 * options keep their view in a field of their own and override existingView to match, while the
 * heart-rate option stores its view through the base as well.
 */
#include "Stridelo/InSession/SRLSessionInfoOption.h"

namespace stridelo {

SRLSessionInfoOption::SRLSessionInfoOption(SRLSessionLabelDataBindingPtr labelDataBinding, uint32_t metricType,
                                           kestros::fitness::MetricColorsPtr metricColors, uint32_t infoOptionType)
    : labelDataBinding_(std::move(labelDataBinding)),
      metricType_(metricType),
      metricColors_(std::move(metricColors)),
      infoOptionType_(infoOptionType) {}

std::shared_ptr<SRLSessionInfoLabelView> SRLSessionInfoOption::primaryView() {
    if (!primaryView_) setPrimaryView(SRLSessionInfoLabelView::create(kestros::ui::Rect{}, metricColors_));
    return primaryView_;
}

void SRLSessionInfoOption::setPrimaryView(std::shared_ptr<SRLSessionInfoLabelView> view) {
    primaryView_ = std::move(view);
    if (primaryView_) _configurePrimaryView(primaryView_);
}

// A text that was never set reaches the view as an empty string, since the label view has no form
// for a missing description.
void SRLSessionInfoOption::_applyDescriptions(SRLSessionInfoLabelView& view) const {
    view.setLongDescription(longDescription_.value_or(std::string()));
    view.setShortDescription(shortDescription_.value_or(std::string()));
}

void SRLSessionInfoOption::_configurePrimaryView(const std::shared_ptr<SRLSessionInfoLabelView>& view) {
    _applyDescriptions(*view);
    if (labelDataBinding_) labelDataBinding_->addTargetView(view);
}

void SRLSessionInfoOption::setLongDescription(std::optional<std::string> text) {
    if (text && longDescription_ == text) return;
    longDescription_ = std::move(text);
    if (auto view = existingView()) view->setLongDescription(longDescription_.value_or(std::string()));
}

void SRLSessionInfoOption::setShortDescription(std::optional<std::string> text) {
    if (text && shortDescription_ == text) return;
    shortDescription_ = std::move(text);
    if (auto view = existingView()) view->setShortDescription(shortDescription_.value_or(std::string()));
}

// Calls _configurePrimaryView directly instead of setPrimaryView, so the base's primaryView_ stays
// null. existingView must therefore return this class's field, or later description changes would
// not reach the view.
std::shared_ptr<SRLSessionInfoLabelView> SRLSessionElapsedTimeInfoOption::primaryView() {
    if (!elapsedTimeInfoView_) {
        elapsedTimeInfoView_ = SRLSessionElapsedTimeInfoLabelView::create(kestros::ui::Rect{}, metricColors());
        _configurePrimaryView(elapsedTimeInfoView_);
    }
    return elapsedTimeInfoView_;
}

std::shared_ptr<SRLSessionElapsedTimeInfoLabelView> SRLSessionElapsedTimeInfoOption::elapsedTimeInfoView() {
    // Called for its side effect: it fills the typed field that is returned next.
    primaryView();
    return elapsedTimeInfoView_;
}

std::shared_ptr<SRLSessionInfoLabelView> SRLSessionClockInfoOption::primaryView() {
    if (!clockInfoView_) {
        clockInfoView_ = SRLSessionClockInfoLabelView::create(kestros::ui::Rect{}, metricColors());
        _configurePrimaryView(clockInfoView_);
    }
    return clockInfoView_;
}

std::shared_ptr<SRLSessionInfoLabelView> SRLSessionHeartRateInfoOption::primaryView() {
    if (!heartRateInfoView_) {
        heartRateInfoView_ = SRLSessionHeartRateInfoLabelView::create(kestros::ui::Rect{}, metricColors());
        // Stores the view in the base too: existingView is not overridden here, so description
        // changes find the view only through the base's field.
        setPrimaryView(heartRateInfoView_);
    }
    return SRLSessionInfoOption::primaryView();
}

void SRLSessionHeartRateInfoOption::updateWithHeartRate(double heartRate) {
    if (heartRateInfoView_) heartRateInfoView_->updateWithLabelDataBinding(labelDataBinding(), heartRate);
}

void SRLSessionHeartRateInfoOption::setUpdatesSuspended(bool suspended) {
    if (heartRateInfoView_) heartRateInfoView_->setUpdatesSuspended(suspended);
}

}  // namespace stridelo
