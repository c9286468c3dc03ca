#pragma once

// One metric of the in-session pages: the binding that formats its value, the metric type, the
// colours, the descriptions and the label view that shows it. The in-session page controller
// makes one per metric page, alternative metric and pro-setting slot, and places each option's
// view. The option owns its view; a binding may be shared by two options (a page and an
// alternative metric), and then feeds both views. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/fitness/MetricColors.h"
#include "Stridelo/InSession/SRLSessionClockInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionElapsedTimeInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionHeartRateInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionLabelDataBinding.h"
#include "Stridelo/InSession/SRLSessionMetricTypes.h"

namespace stridelo {

class SRLSessionInfoOption {
public:
    // initWithLabelDataBinding:metricType:metricColors:infoOptionType:. No view yet.
    SRLSessionInfoOption(SRLSessionLabelDataBindingPtr labelDataBinding, uint32_t metricType,
                         kestros::fitness::MetricColorsPtr metricColors, uint32_t infoOptionType);
    virtual ~SRLSessionInfoOption() = default;

    // The view, made on first use (frame zero, the option's colours) and configured: it gets the
    // descriptions and becomes a target of the binding.
    virtual std::shared_ptr<SRLSessionInfoLabelView> primaryView();
    // Stores a view and configures it.
    void setPrimaryView(std::shared_ptr<SRLSessionInfoLabelView> view);

    const SRLSessionLabelDataBindingPtr& labelDataBinding() const { return labelDataBinding_; }
    void setLabelDataBinding(SRLSessionLabelDataBindingPtr binding) { labelDataBinding_ = std::move(binding); }
    uint32_t metricType() const { return metricType_; }
    void setMetricType(uint32_t metricType) { metricType_ = metricType; }
    const kestros::fitness::MetricColorsPtr& metricColors() const { return metricColors_; }
    void setMetricColors(kestros::fitness::MetricColorsPtr colors) { metricColors_ = std::move(colors); }
    uint32_t infoOptionType() const { return infoOptionType_; }

    // None until set. A changed text (none always counts as changed) is stored and passed to
    // the view when the view exists; a view is not made for it.
    const std::optional<std::string>& longDescription() const { return longDescription_; }
    void setLongDescription(std::optional<std::string> text);
    const std::optional<std::string>& shortDescription() const { return shortDescription_; }
    void setShortDescription(std::optional<std::string> text);

protected:
    // The option's view if made, without making it.
    virtual std::shared_ptr<SRLSessionInfoLabelView> existingView() const { return primaryView_; }
    // Gives the view the long, then the short description, then registers it with the binding
    // (when there is one).
    void _configurePrimaryView(const std::shared_ptr<SRLSessionInfoLabelView>& view);
    // The descriptions only, for views that register with no binding.
    void _applyDescriptions(SRLSessionInfoLabelView& view) const;

private:
    std::shared_ptr<SRLSessionInfoLabelView> primaryView_;
    SRLSessionLabelDataBindingPtr labelDataBinding_;
    uint32_t metricType_;
    kestros::fitness::MetricColorsPtr metricColors_;
    std::optional<std::string> longDescription_;
    std::optional<std::string> shortDescription_;
    uint32_t infoOptionType_;
};

using SRLSessionInfoOptionPtr = std::shared_ptr<SRLSessionInfoOption>;

// The elapsed-time metric: its view shows the running clock with sub-seconds.
class SRLSessionElapsedTimeInfoOption : public SRLSessionInfoOption {
public:
    using SRLSessionInfoOption::SRLSessionInfoOption;

    // An elapsed-time label view, made on first use, described and registered with the binding.
    std::shared_ptr<SRLSessionInfoLabelView> primaryView() override;
    std::shared_ptr<SRLSessionElapsedTimeInfoLabelView> elapsedTimeInfoView();

protected:
    std::shared_ptr<SRLSessionInfoLabelView> existingView() const override { return elapsedTimeInfoView_; }

private:
    std::shared_ptr<SRLSessionElapsedTimeInfoLabelView> elapsedTimeInfoView_;
};

// The time of day: its view keeps its own time, so the option has no binding.
class SRLSessionClockInfoOption : public SRLSessionInfoOption {
public:
    using SRLSessionInfoOption::SRLSessionInfoOption;

    // A clock label view, made on first use and described.
    std::shared_ptr<SRLSessionInfoLabelView> primaryView() override;
    const std::shared_ptr<SRLSessionClockInfoLabelView>& clockInfoView() const { return clockInfoView_; }

protected:
    std::shared_ptr<SRLSessionInfoLabelView> existingView() const override { return clockInfoView_; }

private:
    std::shared_ptr<SRLSessionClockInfoLabelView> clockInfoView_;
};

// Heart rate: its view shows the live rate and re-measures when readings stop.
class SRLSessionHeartRateInfoOption : public SRLSessionInfoOption {
public:
    using SRLSessionInfoOption::SRLSessionInfoOption;

    // A heart-rate label view, made on first use and configured like any option view.
    std::shared_ptr<SRLSessionInfoLabelView> primaryView() override;
    const std::shared_ptr<SRLSessionHeartRateInfoLabelView>& heartRateInfoView() const { return heartRateInfoView_; }

    // Both pass on to the view; before the view exists they are dropped.
    void updateWithHeartRate(double heartRate);
    void setUpdatesSuspended(bool suspended);

private:
    std::shared_ptr<SRLSessionHeartRateInfoLabelView> heartRateInfoView_;
};

}  // namespace stridelo
